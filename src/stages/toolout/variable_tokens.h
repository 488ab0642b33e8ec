// The variable tokens of one line (quoted strings, ISO date-times, UUIDs, hex literals,
// hex runs of 12 or more, dotted quads, numbers), found left to right exactly as
// variable_token_regex (template.h) finds them. Lines of ASCII characters, nearly all
// tool output, are scanned by hand; others go through the regex.
#pragma once

#include <cstddef>
#include <string_view>

#include "pattern.h"

namespace tersify {

// Calls f(start, end) for each token, as byte offsets into `line`.
template <class F>
void for_each_variable_token(std::string_view line, const Regex& regex, F&& f);

// The token starting at `pos` of an ASCII line, or 0 when none starts there: its length.
size_t ascii_variable_token_at(std::string_view line, size_t pos);

bool is_ascii(std::string_view text);

template <class F>
void for_each_variable_token(std::string_view line, const Regex& regex, F&& f) {
  if (!is_ascii(line)) {
    regex.for_each_match(line, [&](const RegexMatch& m) { f(m.start(), m.end()); });
    return;
  }
  for (size_t pos = 0; pos < line.size();) {
    const size_t len = ascii_variable_token_at(line, pos);
    if (len == 0) {
      ++pos;
      continue;
    }
    f(pos, pos + len);
    pos += len;
  }
}

}  // namespace tersify
