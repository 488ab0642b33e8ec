#include "stages/open_fence.h"

#include <algorithm>
#include <vector>

#include "stages/fence_spans.h"
#include "stages/long_fences.h"

namespace tersify {
namespace {

constexpr size_t npos = std::string_view::npos;

// The first opening after the last block of the scan that no line block holds: nothing
// closes it, or the scan would have made it a block. One inside a line block is that
// block's code or closing line.
std::optional<size_t> open_after_scan(std::string_view text, const std::vector<FenceSpan>& scanned,
                                      const std::vector<FenceSpan>& line_blocks) {
  FenceOpeningScan scan;
  size_t block = 0;
  size_t pos = text.find("```", scanned.empty() ? 0 : scanned.back().end);
  while (pos != npos) {
    while (block < line_blocks.size() && line_blocks[block].end <= pos) ++block;
    if (block < line_blocks.size() && line_blocks[block].start <= pos) {
      pos = text.find("```", line_blocks[block].end);
      continue;
    }
    if (read_fence_opening(text, pos, scan)) return pos;
    if (scan.exhausted) break;
    pos = text.find("```", pos + 1);
  }
  return std::nullopt;
}

// Only blanks, tabs and carriage returns besides the backticks at `backticks`.
bool is_bare_fence_line(std::string_view text, size_t line_start, size_t backticks) {
  size_t end = text.find('\n', line_start);
  if (end == npos) end = text.size();
  size_t j = backticks;
  while (j < end && text[j] == '`') ++j;
  for (; j < end; ++j) {
    if (text[j] != ' ' && text[j] != '\t' && text[j] != '\r') return false;
  }
  return true;
}

}  // namespace

std::optional<size_t> find_open_fence(std::string_view text) {
  if (text.find("```") == npos) return std::nullopt;
  const std::vector<FenceSpan> scanned = find_fence_spans(text);
  const std::vector<FenceSpan> closed = find_closed_line_fences(text);
  std::vector<FenceSpan> line_blocks = find_long_fences(text);
  line_blocks.insert(line_blocks.end(), closed.begin(), closed.end());
  std::sort(line_blocks.begin(), line_blocks.end(),
            [](const FenceSpan& a, const FenceSpan& b) { return a.start < b.start; });
  const std::optional<size_t> open = open_after_scan(text, scanned, line_blocks);

  // A block of find_backtick_line_fences that find_closed_line_fences lacks is the open
  // one; it is the last, since it runs to the end.
  const std::vector<FenceSpan> line_fences = find_backtick_line_fences(text);
  if (line_fences.empty() || line_fences.back().end != text.size()) return open;
  const size_t start = line_fences.back().start;
  if (!closed.empty() && closed.back().start == start) return open;  // closed by the last line
  const size_t backticks = text.find('`', start);
  const bool closes_scanned = std::any_of(scanned.begin(), scanned.end(), [&](const FenceSpan& f) {
    return f.start < backticks && backticks < f.end;
  });
  if (closes_scanned && is_bare_fence_line(text, start, backticks)) return open;
  return open ? std::min(*open, start) : start;
}

}  // namespace tersify
