// Fenced code blocks outside the reach of the three-backtick rules: fences of tildes,
// and fences of four or more backticks (which may quote a three-backtick fence whole).
//
// A fence line is a run of at least three "~" or at least four "`" after any indentation;
// a backtick fence's info text holds no backtick. The block runs to the first later
// line that holds, apart from white space, a run of the same character at least as
// long, or to the end of the text. Linear in the text.
#pragma once

#include <string_view>
#include <vector>

#include "stages/fence_spans.h"

namespace tersify {

// The blocks, in text order and without overlap; `start` is the opening line's first
// byte, `end` one past the closing line (its line break excluded).
std::vector<FenceSpan> find_long_fences(std::string_view text);

// Backtick blocks of three or more read line by line: an opening fence line up to the
// first later line of at least as many backticks and white space only. Code that
// writes "```" inside a string ends a block for the three-backtick scan
// (find_fence_spans), not here. Blocks without a closing line are left out.
std::vector<FenceSpan> find_closed_line_fences(std::string_view text);

// Markdown fences read line by line: an opening line of three or more backticks (no
// backtick after them on the line) or of three or more tildes, up to the first later
// line of at least as many of the same character and white space only, or to the end
// of the text. Three backticks inside a line neither open nor close a block.
std::vector<FenceSpan> find_line_fences(std::string_view text);

// The backtick blocks of find_closed_line_fences, except that the first one without a
// closing line runs to the end of the text, as a tilde or four-backtick block does.
std::vector<FenceSpan> find_backtick_line_fences(std::string_view text);

}  // namespace tersify
