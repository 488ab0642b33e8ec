// A backtick fence left open at the end of a text: a reply cut off at its token limit
// stops inside its code block, and the block has no closing line. Its code runs to the
// end of the text, as the code of an unclosed tilde or four-backtick fence does.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tersify {

// Where the open block starts (its opening backticks, or the first byte of its
// opening line), or none when every fence of the text is closed. It is the earlier of:
// - an opening of the three-backtick scan (find_fence_spans) that no later "```"
//   closes, outside the blocks read line by line (find_closed_line_fences,
//   find_long_fences), where it is code or a closing line;
// - a fence line of three or more backticks that no later fence line closes
//   (find_backtick_line_fences), unless it is a bare line of backticks that closes a block of
//   the three-backtick scan ("Run it: ```sh" ... "```").
std::optional<size_t> find_open_fence(std::string_view text);

}  // namespace tersify
