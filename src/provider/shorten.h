// Tool-description shortening: cuts one description to a character budget (Unicode
// scalar values), keeping its first segment and then the segments densest in
// identifier-like words; fenced code, tag blocks and indented blocks go first.
#pragma once

#include <cstdint>
#include <string>

namespace tersify {

// Shortens `text` in place to at most `max_chars` characters. Always valid UTF-8 out.
void shorten_description(std::string& text, uint64_t max_chars);

}  // namespace tersify
