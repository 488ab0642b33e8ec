/*
 * Cleans terminal output in three passes, each working on the previous pass's result. Escape
 * sequences are stripped first. CR LF pairs are collapsed next. Finally, each line's
 * carriage-return overwrites are resolved.
 */
#include "stages/toolout/normalize.h"

#include <algorithm>

namespace tersify {

const Regex& ansi_escape_regex() {
  static const Regex re = Regex::must_compile(
      R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[@-Z\\-_])");
  return re;
}

bool needs_normalizing(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\x1b' || c == '\r'; });
}

NormalizedToolText normalize_tool_text(std::string_view text) {
  if (!needs_normalizing(text)) return {std::string(text), false};
  // The regex runs only when an ESC is present; a text with only CRs is copied as is.
  std::string stripped = text.find('\x1b') == std::string_view::npos
                             ? std::string(text)
                             : ansi_escape_regex().replace_all(text, [](const RegexMatch&) {
                                 return std::string();
                               });
  std::string unified;
  unified.reserve(stripped.size());
  for (size_t i = 0; i < stripped.size(); ++i) {
    // CR LF is collapsed before lines are split at CRs; otherwise every CR LF line would lose
    // everything before its final CR and come out empty.
    if (stripped[i] == '\r' && i + 1 < stripped.size() && stripped[i + 1] == '\n') continue;
    unified.push_back(stripped[i]);
  }
  std::string out;
  out.reserve(unified.size());
  size_t pos = 0;
  while (true) {
    size_t nl = unified.find('\n', pos);
    std::string_view piece = std::string_view(unified).substr(
        pos, nl == std::string::npos ? std::string::npos : nl - pos);
    // Only what follows the last CR survives. For example, "10%\r50%\r100%" becomes "100%", and a
    // line ending in a bare CR becomes empty.
    size_t cr = piece.rfind('\r');
    if (cr != std::string_view::npos) piece.remove_prefix(cr + 1);
    out.append(piece);
    if (nl == std::string::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  // This is compared rather than assumed, because an ESC that starts no recognised sequence is
  // left in place.
  const bool changed = out != text;
  return {std::move(out), changed};
}

}  // namespace tersify
