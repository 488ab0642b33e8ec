/*
 * Reads the leading fence run of a line and pairs openings with closings to list fenced blocks.
 * fence_blocks scans forward from each opening until closes accepts a line, then resumes after
 * that closing, so fence lines inside a block never open another.
 */
#include "stages/toolout/fences.h"

namespace tersify {
namespace {

struct FenceRun {
  char c = 0;
  size_t run = 0;  // zero: no fence line
  size_t indent = 0;  // columns, a tab to the next multiple of four
  bool bare = false;  // only white space after the run: it may close a block
};

FenceRun read_fence(std::string_view line) {
  size_t i = 0;
  size_t indent = 0;
  for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) {
    // A tab moves to the next multiple of four: indent 2 then a tab gives 4, and indent 4 then a
    // tab gives 8.
    indent = line[i] == '\t' ? indent + 4 - indent % 4 : indent + 1;
  }
  if (i == line.size() || (line[i] != '`' && line[i] != '~')) return {};
  const char c = line[i];
  const size_t start = i;
  while (i < line.size() && line[i] == c) ++i;
  if (i - start < 3) return {};
  const std::string_view rest = line.substr(i);
  if (c == '`' && rest.find('`') != std::string_view::npos) return {};
  return {c, i - start, indent, rest.find_first_not_of(" \t\r\f\v") == std::string_view::npos};
}

bool closes(const FenceRun& open, const FenceRun& f) {
  return f.run >= open.run && f.c == open.c && f.bare &&
         f.indent <= (open.indent > 3 ? open.indent : 3);
}

}  // namespace

bool is_fence_line(std::string_view line) { return read_fence(line).run != 0; }

std::vector<FenceBlock> fence_blocks(const std::vector<std::string_view>& lines) {
  std::vector<FenceBlock> blocks;
  const size_t n = lines.size();
  for (size_t i = 0; i < n; ++i) {
    const FenceRun open = read_fence(lines[i]);
    if (!open.run) continue;
    size_t j = i + 1;
    while (j < n && !closes(open, read_fence(lines[j]))) ++j;
    // An opening that nothing closes takes every remaining line, so no later block can start and
    // the scan ends here.
    if (j == n) {
      blocks.push_back({i, n - 1, false});
      break;
    }
    blocks.push_back({i, j, true});
    i = j;
  }
  return blocks;
}

}  // namespace tersify
