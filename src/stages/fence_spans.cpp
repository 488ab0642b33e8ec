/*
 * Finds each ``` opening and uses read_fence_opening to check its line, then pairs it with the
 * next ``` after the code start. FenceOpeningScan carries state across calls, so failed openings
 * never scan the same line end twice.
 */
#include "stages/fence_spans.h"

namespace tersify {
namespace {

bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '#' || c == '-';
}

}  // namespace

// The tag runs from just after the backticks, and tag_end and info_end both start at its end.
std::optional<FenceOpening> read_fence_opening(std::string_view text, size_t pos, FenceOpeningScan& scan) {
  size_t i = pos + 3;
  while (i < text.size() && is_tag_char(text[i])) ++i;
  FenceOpening open;
  open.tag_end = open.info_end = i;
  if (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
    // A lone CR recorded at or after i is still the first break from here, so this opening would
    // fail the same way.
    if (scan.dead_break != std::string_view::npos && scan.dead_break >= i) return std::nullopt;
    const size_t brk = text.find_first_of("\r\n", i);
    if (brk == std::string_view::npos) {
      scan.exhausted = true;
      return std::nullopt;
    }
    open.info_end = brk;
    if (text[brk] == '\n') {
      open.code_start = brk + 1;
    } else if (brk + 1 < text.size() && text[brk + 1] == '\n') {
      open.code_start = brk + 2;
    } else {
      // A CR not followed by LF ends no line, so this opening fails and the position is recorded
      // for later calls.
      scan.dead_break = brk;
      return std::nullopt;
    }
    return open;
  }
  // An opening with no info must end with LF or CRLF right after its tag.
  if (i < text.size() && text[i] == '\n') {
    open.code_start = i + 1;
    return open;
  }
  if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') {
    open.code_start = i + 2;
    return open;
  }
  return std::nullopt;
}

std::vector<FenceSpan> find_fence_spans(std::string_view text) {
  std::vector<FenceSpan> spans;
  FenceOpeningScan scan;
  size_t pos = text.find("```");
  while (pos != std::string_view::npos) {
    const std::optional<FenceOpening> open = read_fence_opening(text, pos, scan);
    if (scan.exhausted) break;  // no line break: nothing later opens
    if (!open) {
      // Searching again from pos + 1 tries each offset of a longer backtick run.
      pos = text.find("```", pos + 1);
      continue;
    }
    // The closing ``` can stand anywhere after the code start, and the span ends just past its
    // backticks.
    const size_t close = text.find("```", open->code_start);
    if (close == std::string_view::npos) break;  // later openings cannot close either
    spans.push_back({pos, close + 3});
    pos = text.find("```", close + 3);
  }
  return spans;
}

}  // namespace tersify
