// Tool-description shortening: cuts one description to a character budget (Unicode
// scalar values), keeping its first segment and then the segments densest in
// identifier-like words; labelled lists are summarised by their labels, list items cut
// to their first line, and fenced code, tag blocks and indented blocks go first.
// Dropped material is marked with "…". When even the first segment does not fit, the
// text is cut at a line, word or character boundary. A code or tag block that the text
// closes is never left open: a cut inside one gets its closing lines, within the
// budget or not at all. A kept block opens its own line, "…" ending the line before.
#pragma once

#include <cstdint>
#include <string>

namespace tersify {

// Shortens `text` in place to about `max_chars` characters; a text within the budget
// is left untouched. Separators and the final "…" may take the result a few
// characters past the budget. Never fails; the result is always valid UTF-8 (invalid
// input bytes become U+FFFD when the text has to be cut). Thread-safe.
void shorten_description(std::string& text, uint64_t max_chars);

}  // namespace tersify
