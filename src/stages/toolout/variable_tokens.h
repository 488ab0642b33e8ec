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
    // Most bytes start no token: a token starts with a quote or a digit, or with a hex
    // letter that follows no letter, digit or "_" (the other alternatives need a word
    // boundary there). Those are skipped without the call.
    const char c = line[pos];
    const bool digit = c >= '0' && c <= '9';
    const char lower = static_cast<char>(c | 0x20);
    const bool hex_letter = lower >= 'a' && lower <= 'f';
    bool may_start = c == '"' || digit;
    if (hex_letter && pos > 0) {
      const char b = line[pos - 1];
      const char bl = static_cast<char>(b | 0x20);
      may_start = !((b >= '0' && b <= '9') || (bl >= 'a' && bl <= 'z') || b == '_');
    } else if (hex_letter) {
      may_start = true;
    }
    if (!may_start) {
      ++pos;
      continue;
    }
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
