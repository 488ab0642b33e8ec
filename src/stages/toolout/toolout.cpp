#include "stages/toolout/toolout.h"

#include <optional>
#include <string>
#include <unordered_set>

#include "pointer_cursor.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/grep.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/log.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/salience.h"
#include "stages/toolout/signals.h"

namespace tersify {

ToolOutputStage::ToolOutputStage(const DenseConfig& config)
    : max_lines_(config.toolout_max_lines),
      min_lines_(config.toolout_min_lines),
      mode_(parse_tool_output_mode(config.toolout_mode)),
      template_(config.toolout_template) {}

namespace {

struct Entry {
  size_t pointer = 0;  // into the editable pointers: deep bodies have long ones
  std::optional<std::string> text;
  bool changed = false;
  ToolOutputKind kind = ToolOutputKind::Other;
  uint64_t lines = 0;
};

}  // namespace

Status ToolOutputStage::apply(Request& request, const ProviderAdapter& adapter,
                              std::vector<Json>& /*artifacts*/) {
  const std::vector<ContentPointer> content = adapter.content_pointers(request.body);
  // Without frozen texts every pointer is editable: no second copy of the list.
  std::vector<ContentPointer> unfrozen;
  const bool any_frozen = !frozen_pointers(request.body, content).empty();
  if (any_frozen) unfrozen = editable_pointers(request.body, content);
  const std::vector<ContentPointer>& editable = any_frozen ? unfrozen : content;

  std::vector<Entry> entries;
  entries.reserve(editable.size());
  ContextTerms terms;
  PointerCursor reader(request.body);
  for (size_t i = 0; i < editable.size(); ++i) {
    Entry e;
    e.pointer = i;
    const Json* value = reader.resolve(editable[i]);
    if (value && value->is_string()) {
      NormalizedToolText n = normalize_tool_text(value->as_string());
      e.changed = n.changed;
      e.kind = detect_kind(n.text);
      e.lines = tool_lines(n.text).size();
      if (e.lines < min_lines_) add_context_terms(n.text, terms);
      e.text = std::move(n.text);
    }
    entries.push_back(std::move(e));
  }
  const std::unordered_set<ContentPointer> repeated =
      repeated_shape_pointers(request.body, content, editable);

  EditablePointerCursor writer(request.body);
  for (Entry& e : entries) {
    if (!e.text) continue;
    std::optional<std::string> result;
    if (e.lines >= min_lines_ && !repeated.count(editable[e.pointer])) {
      switch (e.kind) {
        case ToolOutputKind::Log:
          result = shorten_log(*e.text, max_lines_, mode_, template_, terms);
          break;
        case ToolOutputKind::Diff:
          result = shorten_diff(*e.text, mode_, terms);
          break;
        case ToolOutputKind::Grep:
          result = shorten_grep(*e.text, max_lines_, template_, terms);
          break;
        case ToolOutputKind::Other:
          result = shorten_other(*e.text, max_lines_, terms);
          break;
      }
    }
    if (!result && e.changed) result = std::move(e.text);
    if (!result) continue;
    if (Json* target = writer.resolve(editable[e.pointer])) *target = Json::string(std::move(*result));
  }
  return std::nullopt;
}

}  // namespace tersify
