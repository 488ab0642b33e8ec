#include "stages/long_fences.h"

#include <algorithm>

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

// Fence lines open with at least `min_backticks` backticks (or three tildes when
// `tildes`); a block without its closing line runs to the end of the text when
// `unclosed_to_end`, else it is no block and the scan goes on after its opening line.
std::vector<FenceSpan> find_fences(std::string_view text, size_t min_backticks, bool tildes,
                                   bool unclosed_to_end) {
  std::vector<FenceSpan> spans;
  // Without the run to the end, an opening looks for its closing line only when a line
  // of enough backticks follows: the longest bare run from each such line on.
  std::vector<size_t> closer_start;
  std::vector<size_t> longest_after;
  if (!unclosed_to_end) {
    std::vector<size_t> runs;
    for (size_t p = 0; p < text.size();) {
      size_t e = text.find('\n', p);
      if (e == std::string_view::npos) e = text.size();
      const std::string_view line = text.substr(p, e - p);
      const size_t k = skip_indent(line);
      const size_t run = run_of(line, k, '`');
      if (run >= 3 && blank_from(line, k + run)) {
        closer_start.push_back(p);
        runs.push_back(run);
      }
      p = e + 1;
    }
    longest_after.assign(runs.size() + 1, 0);
    for (size_t i = runs.size(); i-- > 0;) longest_after[i] = std::max(runs[i], longest_after[i + 1]);
  }
  size_t next_closer = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view line = text.substr(pos, nl - pos);
    const size_t k = skip_indent(line);
    const char c = k < line.size() ? line[k] : '\0';
    const size_t run = (c == '~' || c == '`') ? run_of(line, k, c) : 0;
    bool opens = (tildes && c == '~' && run >= 3) ||
                 (c == '`' && run >= min_backticks &&
                  line.find('`', k + run) == std::string_view::npos);
    if (opens && !unclosed_to_end) {
      while (next_closer < closer_start.size() && closer_start[next_closer] <= pos) ++next_closer;
      if (longest_after[next_closer] < run) opens = false;
    }
    if (!opens) {
      pos = nl + 1;
      continue;
    }
    size_t end = std::string_view::npos;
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
    if (end == std::string_view::npos) {
      if (!unclosed_to_end) {
        pos = nl + 1;
        continue;
      }
      end = text.size();
    }
    spans.push_back({pos, end});
    pos = end + 1;
  }
  return spans;
}

}  // namespace

std::vector<FenceSpan> find_long_fences(std::string_view text) {
  return find_fences(text, 4, true, true);
}

std::vector<FenceSpan> find_closed_line_fences(std::string_view text) {
  return find_fences(text, 3, false, false);
}

std::vector<FenceSpan> find_line_fences(std::string_view text) {
  return find_fences(text, 3, true, true);
}

std::vector<FenceSpan> find_backtick_line_fences(std::string_view text) {
  return find_fences(text, 3, false, true);
}

}  // namespace tersify
