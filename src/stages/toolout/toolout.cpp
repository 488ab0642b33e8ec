#include "stages/toolout/toolout.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "json_scan.h"
#include "pointer_cursor.h"
#include "quality_gate.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/grep.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/log.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/salience.h"
#include "stages/toolout/signals.h"
#include "stages/unicode_chars.h"

namespace tersify {

ToolOutputStage::ToolOutputStage(const DenseConfig& config)
    : max_lines_(config.toolout_max_lines),
      min_lines_(config.toolout_min_lines),
      mode_(parse_tool_output_mode(config.toolout_mode)),
      template_(config.toolout_template) {}

namespace {

struct Entry {
  size_t pointer = 0;  // into the editable pointers: deep bodies have long ones
  bool is_string = false;
  std::string_view raw;  // the string in the body, read until every result is known
  std::string cleaned;   // the text after normalize_tool_text when that changed it
  bool changed = false;
  ToolOutputKind kind = ToolOutputKind::Other;
  uint64_t lines = 0;
  bool json = false;  // one JSON object or array: never cut
  bool query = false;  // the user's own text in the last user turn: never replaced whole by a note
};

// A tool's result standing in a user-role turn (an Anthropic tool_result block, a Google
// functionResponse): machine output like any tool output, not the user's words. Both sit
// below the block or part that the first four segments of the pointer name.
bool in_tool_result(const Json& body, std::string_view pointer) {
  size_t end = 0;
  for (int segment = 0; segment < 4; ++segment) {
    end = pointer.find('/', end + 1);
    if (end == std::string_view::npos) return false;
  }
  if (pointer.substr(end).starts_with("/functionResponse/")) return true;
  const Json* block = body.at_pointer(pointer.substr(0, end));
  const Json* type = block ? block->get("type") : nullptr;
  return type != nullptr && type->is_string() && type->as_string() == "tool_result";
}

// A JSON text of the Other kind is only ever replaced whole, by the generated-file note.
std::optional<std::string> shorten_json_text(std::string_view text, ToolOutputKind kind,
                                             uint64_t lines) {
  if (kind != ToolOutputKind::Other) return std::nullopt;
  const uint64_t chars = char_count(text);
  if (chars < 800 || !is_generated_file(text)) return std::nullopt;
  return generated_file_note(lines, chars);
}

}  // namespace

Status ToolOutputStage::apply(Request& request, const ProviderAdapter& adapter,
                              std::vector<Json>& /*artifacts*/) {
  const std::vector<ContentPointer> content = adapter.content_pointers(request.body);
  // Without frozen texts every pointer is editable: no second copy of the list.
  std::vector<ContentPointer> unfrozen;
  const bool any_frozen = !frozen_pointers(request.body, content).empty();
  if (any_frozen) unfrozen = editable_pointers(request.body, content);
  const std::vector<ContentPointer>& editable = any_frozen ? unfrozen : content;

  // The turn whose question a whole-text note would swallow.
  const std::optional<uint64_t> query_turn = last_user_turn(request.body, content, adapter);

  std::vector<Entry> entries;
  entries.reserve(editable.size());
  ContextTerms terms;
  PointerCursor reader(request.body);
  for (size_t i = 0; i < editable.size(); ++i) {
    Entry e;
    e.pointer = i;
    e.query = in_query_turn(query_turn, editable[i]) && !in_tool_result(request.body, editable[i]);
    const Json* value = reader.resolve(editable[i]);
    if (value && value->is_string()) {
      e.is_string = true;
      e.raw = value->as_string();
      // Not even cleaned: dropping what a lone carriage return overwrites cuts JSON too.
      e.json = is_json_container_text(unicode::trim_white_space(e.raw));
      if (!e.json && needs_normalizing(e.raw)) {
        NormalizedToolText n = normalize_tool_text(e.raw);
        e.changed = n.changed;
        if (n.changed) e.cleaned = std::move(n.text);
      }
      const std::string_view text = e.changed ? std::string_view(e.cleaned) : e.raw;
      e.kind = detect_kind(text);
      e.lines = tool_line_count(text);
      if (e.lines < min_lines_) add_context_terms(text, terms);
    }
    entries.push_back(std::move(e));
  }
  const std::unordered_set<ContentPointer> repeated =
      repeated_shape_pointers(request.body, content, editable);

  // Every result is made before the first write: the unchanged texts are read in place.
  std::vector<std::pair<size_t, std::string>> results;
  for (Entry& e : entries) {
    if (!e.is_string) continue;
    const std::string_view text = e.changed ? std::string_view(e.cleaned) : e.raw;
    std::optional<std::string> result;
    const bool eligible = e.lines >= min_lines_ && !repeated.count(editable[e.pointer]);
    if (e.json) {
      if (eligible && !e.query) result = shorten_json_text(text, e.kind, e.lines);
    } else if (eligible) {
      switch (e.kind) {
        case ToolOutputKind::Log:
          result = shorten_log(text, max_lines_, mode_, template_, terms);
          break;
        case ToolOutputKind::Diff:
          result = shorten_diff(text, mode_, terms);
          break;
        case ToolOutputKind::Grep:
          result = shorten_grep(text, max_lines_, template_, terms);
          break;
        case ToolOutputKind::Other:
          result = shorten_other(text, max_lines_, terms, !e.query);
          break;
      }
    }
    if (!result && e.changed) result = std::move(e.cleaned);
    if (!result) continue;
    // The cleaned text is no longer needed once the result is made.
    std::string().swap(e.cleaned);
    results.emplace_back(e.pointer, std::move(*result));
  }
  EditablePointerCursor writer(request.body);
  for (auto& [pointer, result] : results) {
    if (Json* target = writer.resolve(editable[pointer])) *target = Json::string(std::move(result));
  }
  return std::nullopt;
}

}  // namespace tersify
