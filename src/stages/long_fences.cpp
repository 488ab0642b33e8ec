#include "stages/long_fences.h"

namespace tersify {
namespace {

struct Line {
  size_t start;
  size_t end;  // before "\n"
};

size_t skip_indent(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

size_t run_of(std::string_view line, size_t i, char c) {
  size_t j = i;
  while (j < line.size() && line[j] == c) ++j;
  return j - i;
}

bool blank_from(std::string_view line, size_t i) {
  for (; i < line.size(); ++i) {
    const char c = line[i];
    if (c != ' ' && c != '\t' && c != '\r') return false;
  }
  return true;
}

}  // namespace

std::vector<FenceSpan> find_long_fences(std::string_view text) {
  std::vector<FenceSpan> spans;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    const size_t k = skip_indent(line);
    const char c = k < line.size() ? line[k] : '\0';
    const size_t run = (c == '~' || c == '`') ? run_of(line, k, c) : 0;
    const bool opens = (c == '~' && run >= 3) ||
                       (c == '`' && run >= 4 && line.find('`', k + run) == std::string_view::npos);
    if (!opens) {
      pos = nl + 1;
      continue;
    }
    size_t end = text.size();
    size_t q = nl + 1;
    while (q < text.size()) {
      size_t qnl = text.find('\n', q);
      if (qnl == std::string_view::npos) qnl = text.size();
      const std::string_view inner = text.substr(q, qnl - q);
      const size_t j = skip_indent(inner);
      const size_t closing = run_of(inner, j, c);
      if (closing >= run && blank_from(inner, j + closing)) {
        end = qnl;
        break;
      }
      q = qnl + 1;
    }
    spans.push_back({pos, end});
    pos = end + 1;
  }
  return spans;
}

}  // namespace tersify
