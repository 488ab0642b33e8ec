// Fenced code blocks among the lines of a tool output: a README or a page of docs, a log
// or an issue thread that quotes a snippet. A cut that keeps one fence line of a block
// and drops the other turns the rest of the text into code, or the code into prose.
//
// A fence line: after any run of blanks and tabs, three or more "`" or "~"; after a run
// of backticks no further backtick on the line (that is inline code). A block opens at a
// fence line met outside any block and closes at the first later fence line of the same
// character, a run at least as long, nothing but white space after it, and indented no
// deeper than the opening line or three columns, whichever is more. Without such a line
// the block runs to the end of the text and is unclosed.
//
// Openings indented four columns or more count too: a fence inside a list item is
// indented that far, and reading a fence where there is none only keeps lines together.
// Diff and search results prefix their lines, so the fences they quote are no fence lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tersify {

struct FenceBlock {
  size_t open = 0;      // the opening fence line
  size_t last = 0;      // the closing fence line; the last line of the text when unclosed
  bool closed = false;

  size_t size() const { return last - open + 1; }
};

// True for a line that could open a fence (see above).
bool is_fence_line(std::string_view line);

// The blocks of `lines`, in order and without overlap; linear in the lines. Fence lines
// inside a block are part of its code.
std::vector<FenceBlock> fence_blocks(const std::vector<std::string_view>& lines);

}  // namespace tersify
