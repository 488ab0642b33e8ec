/*
 * Walks the text line by line. At each hunk header it stretches a span over the body lines that
 * follow it, then resumes the search on the line after the span.
 */
#include "stages/diff_hunks.h"

namespace tersify {
namespace {

bool is_hunk_header(std::string_view line) {
  return line.starts_with("@@ -") && line.find("@@", 4) != std::string_view::npos;
}

bool is_body_line(std::string_view line) {
  if (line.empty()) return false;
  const char c = line.front();
  return c == ' ' || c == '+' || c == '-' || c == '\\';
}

}  // namespace

std::vector<FenceSpan> find_diff_hunks(std::string_view text) {
  std::vector<FenceSpan> spans;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    if (!is_hunk_header(text.substr(pos, nl - pos))) {
      pos = nl + 1;
      continue;
    }
    size_t end = nl;
    size_t q = nl + 1;
    // The first line that is not a body line ends the hunk; an empty line counts as one. With no
    // body lines the span is the header alone.
    while (q < text.size()) {
      size_t qnl = text.find('\n', q);
      if (qnl == std::string_view::npos) qnl = text.size();
      if (!is_body_line(text.substr(q, qnl - q))) break;
      end = qnl;
      q = qnl + 1;
    }
    // A following header belongs to the next hunk and starts its own span.
    spans.push_back({pos, end});
    // Skipping past the break means the line that stopped the hunk is checked again as a possible
    // header.
    pos = end + 1;
  }
  return spans;
}

}  // namespace tersify
