/*
 * Shortens a request's long texts to the chunks that best match a query built from its last user
 * turn and its short texts. apply first reads every editable string with its turn and role. It
 * then finds the last user turn and decides whether that turn is shortened or only used as the
 * query. Finally it rewrites each candidate text: the passages between kept spans are compressed
 * one at a time through compress_segment, and the spans themselves are copied byte for byte.
 */
#include "stages/retrieve.h"

#include <algorithm>
#include <optional>

#include "json_scan.h"
#include "provider/shorten_segments.h"
#include "words.h"

namespace tersify {

namespace {

// A text's place in the request, read before any rewrite; the query is built from `text` before
// any string is replaced.
struct LocatedText {
  std::optional<uint64_t> turn;
  ContentPointer pointer;
  const std::string* text = nullptr;  // the string the pointer names, if any
  uint64_t chars = 0;
  std::optional<Role> role;
};

// At any depth: a document deeper than the parser takes is JSON all the same.
bool is_json_container(std::string_view text) {
  return is_json_container_text(trim(text));
}

}  // namespace

const Regex& protected_block_regex() {
  static const Regex re = Regex::must_compile(
      "(?is)<(?:system-reminder|system|instructions|important[_-]?instructions|directive)\\b"
      "[^>]*>.*?</(?:system-reminder|system|instructions|important[_-]?instructions|directive)>");
  return re;
}

bool compress_segment(std::string_view segment, RetrieveQuery& query,
                      const RetrieveSettings& settings, std::string& out) {
  // An empty segment appends nothing. Any other segment is always appended, shortened or as it
  // stands.
  if (segment.empty()) return false;
  if (segment.size() >= settings.min_segment_chars) {
    if (std::optional<std::string> shorter = compress_text(segment, query, settings)) {
      out += *shorter;
      return true;
    }
  }
  out += segment;
  return false;
}

bool compress_segment(std::string_view segment, const std::vector<std::string>& query_words,
                      const RetrieveSettings& settings, std::string& out) {
  // Wraps the words in a RetrieveQuery used for this one segment only.
  RetrieveQuery query(query_words);
  return compress_segment(segment, query, settings, out);
}

RetrieveStage::RetrieveStage(const DenseConfig& config)
    : settings_{config.retrieve_keep_ratio, config.retrieve_min_segment_chars,
                config.retrieve_reorder,    config.retrieve_mmr,
                config.retrieve_mmr_lambda, config.retrieve_sentence} {}

Status RetrieveStage::apply(Request& request, const ProviderAdapter& adapter,
                            std::vector<Json>& /*artifacts*/) {
  const std::vector<ContentPointer> pointers = editable_pointers(request, adapter);
  std::vector<LocatedText> located;
  located.reserve(pointers.size());
  for (const ContentPointer& p : pointers) {
    LocatedText t;
    t.turn = turn_index(p);
    t.pointer = p;
    t.role = adapter.role_at(request.body, p);
    if (const Json* v = request.body.at_pointer(p); v != nullptr && v->is_string()) {
      t.text = &v->as_string();
      t.chars = count_chars(*t.text);
    }
    located.push_back(std::move(t));
  }

  const uint64_t min_chars = settings_.min_segment_chars;
  // The highest turn index among user texts. With no user text, no text counts as part of the last
  // user turn.
  std::optional<uint64_t> last_user;
  for (const LocatedText& t : located) {
    if (t.role == Role::User && t.turn && (!last_user || *t.turn > *last_user)) last_user = t.turn;
  }
  const auto in_last_user = [&](const LocatedText& t) {
    return t.turn && last_user && *t.turn == *last_user;
  };
  // Set when a long user, assistant or tool text exists outside the last user turn; only then is
  // that turn left whole and used just as the query.
  bool other_long = false;
  for (const LocatedText& t : located) {
    const bool editable_role =
        t.role == Role::User || t.role == Role::Assistant || t.role == Role::Tool;
    if (t.chars >= min_chars && editable_role && !in_last_user(t)) other_long = true;
  }

  // The query joins, with spaces, every text of the last user turn and every text shorter than
  // min_chars, whatever its role.
  std::string query_text;
  bool first = true;
  for (const LocatedText& t : located) {
    if (t.text == nullptr || !(in_last_user(t) || t.chars < min_chars)) continue;
    if (!first) query_text += ' ';
    query_text += *t.text;
    first = false;
  }
  const std::vector<std::string> query_words = lowercase_words(query_text);
  query_text.clear();
  RetrieveQuery query(query_words);

  for (const LocatedText& t : located) {
    if (!t.role || *t.role == Role::System) continue;
    if (in_last_user(t) && other_long) continue;
    if (t.text == nullptr || t.chars < min_chars) continue;
    // Work on a copy: earlier writes may have moved the body's strings.
    const Json* v = request.body.at_pointer(t.pointer);
    if (v == nullptr || !v->is_string()) continue;
    const std::string text = v->as_string();
    // JSON objects and arrays are left whole.
    if (is_json_container(text)) continue;

    std::string out;
    bool shortened = false;
    size_t pos = 0;
    bool any_block = false;
    bool after_fence = false;
    // A passage next to a fence keeps its white space on that side: the chunks of a
    // shortened passage are trimmed, and a fence line glued to prose stops closing.
    const auto compress_gap = [&](std::string_view gap, bool before_fence) {
      // Example: the gap "\n\nSome prose\n", after one fence and before another, keeps lead 2 and
      // trail 1; only "Some prose" is compressed. An all-blank gap after a fence gets lead equal
      // to its size and trail 0.
      size_t lead = 0;
      size_t trail = 0;
      if (after_fence) lead = std::min(gap.size(), gap.find_first_not_of(" \t\r\n"));
      if (before_fence) {
        const size_t last = gap.find_last_not_of(" \t\r\n");
        trail = last == std::string_view::npos ? gap.size() - lead : gap.size() - 1 - last;
      }
      out.append(gap.substr(0, lead));
      shortened = compress_segment(gap.substr(lead, gap.size() - lead - trail), query, settings_,
                                   out) ||
                  shortened;
      out.append(gap.substr(gap.size() - trail));
    };
    // The spans come in text order without overlap, so pos only moves forward.
    for (const ProtectedSpan& block : kept_spans(text)) {
      any_block = true;
      compress_gap(std::string_view(text.data() + pos, block.start - pos), block.fence);
      out.append(text, block.start, block.end - block.start);
      pos = block.end;
      after_fence = block.fence;
    }
    std::optional<std::string> result;
    // Without kept spans, the whole text goes to compress_text. Otherwise the rebuilt text is used
    // only when at least one gap got shorter.
    if (!any_block) {
      result = compress_text(text, query, settings_);
    } else {
      compress_gap(std::string_view(text).substr(pos), false);
      if (shortened) result = std::move(out);
    }
    if (result) request.body.replace_at(t.pointer, Json::string(std::move(*result)));
  }
  // Texts that cannot be shortened stay unchanged; the stage returns an empty status.
  return std::nullopt;
}

}  // namespace tersify
