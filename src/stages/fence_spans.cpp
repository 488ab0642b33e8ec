#include "stages/fence_spans.h"

namespace tersify {
namespace {

bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '#' || c == '-';
}

}  // namespace

std::vector<FenceSpan> find_fence_spans(std::string_view text) {
  std::vector<FenceSpan> spans;
  // An opening line whose rest ran into a line break other than "\n" or "\r\n" fails,
  // and so does every later attempt that reaches the same break through an info text.
  size_t dead_break = std::string_view::npos;
  size_t pos = text.find("```");
  while (pos != std::string_view::npos) {
    size_t i = pos + 3;
    while (i < text.size() && is_tag_char(text[i])) ++i;
    bool opened = false;
    if (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
      if (dead_break == std::string_view::npos || dead_break < i) {
        size_t brk = text.find_first_of("\r\n", i);
        if (brk == std::string_view::npos) break;  // no line break: nothing later opens
        if (text[brk] == '\n') {
          i = brk + 1;
          opened = true;
        } else if (brk + 1 < text.size() && text[brk + 1] == '\n') {
          i = brk + 2;
          opened = true;
        } else {
          dead_break = brk;
        }
      }
    } else if (i < text.size() && text[i] == '\n') {
      i += 1;
      opened = true;
    } else if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
      i += 2;
      opened = true;
    }
    if (!opened) {
      pos = text.find("```", pos + 1);
      continue;
    }
    const size_t close = text.find("```", i);
    if (close == std::string_view::npos) break;  // later openings cannot close either
    spans.push_back({pos, close + 3});
    pos = text.find("```", close + 3);
  }
  return spans;
}

}  // namespace tersify
