// Lines of tool output: the pieces between line feeds. One carriage return directly
// before a line feed belongs to the line break; a line feed at the very end of the text
// does not start a further, empty line; the empty text has no lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tersify {

// The lines of `text`, as views into it.
std::vector<std::string_view> tool_lines(std::string_view text);

// tool_lines(text).size(), without the views.
size_t tool_line_count(std::string_view text);

}  // namespace tersify
