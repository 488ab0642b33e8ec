/*
 * Splits tool output at line feeds into views, and counts lines the same way without building the
 * views.
 */
#include "stages/toolout/lines.h"

namespace tersify {

std::vector<std::string_view> tool_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    size_t end = nl;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
  return lines;
}

size_t tool_line_count(std::string_view text) {
  size_t feeds = 0;
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) ++feeds;
  // Each feed ends one line, and a final piece with no feed adds one more, so "a\nb" counts 2 and
  // "a\n" counts 1.
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace tersify
