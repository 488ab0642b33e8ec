// Character classes the prose stages test on UTF-8 text: Unicode White_Space,
// Alphabetic, and alphanumeric (Alphabetic or a number of category Nd, Nl or No).
// Invalid UTF-8 bytes decode one at a time as U+FFFD, which is none of these.
#pragma once

#include <cstddef>
#include <string_view>

namespace tersify::unicode {

// Decodes the character at s[i] and advances i past it (by one byte when invalid).
// ASCII, the common case, is decided inline; other bytes go through the decoder.
char32_t next_multibyte_char(std::string_view s, size_t& i);
inline char32_t next_char(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return next_multibyte_char(s, i);
}

bool is_non_ascii_white_space(char32_t c);
inline bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  return is_non_ascii_white_space(c);
}
bool is_alphabetic(char32_t c);
bool is_alphanumeric(char32_t c);
// A character that continues an identifier-like name: "_" or alphanumeric.
bool is_name_char(char32_t c);

// The character that ends just before byte `end` of `s` (end > 0); U+FFFD when the
// bytes there are no whole character (a stray continuation byte decodes alone).
char32_t char_ending_at(std::string_view s, size_t end);

// `s` without White_Space characters at both ends / at the end.
std::string_view trim_white_space(std::string_view s);
std::string_view trim_end_white_space(std::string_view s);

}  // namespace tersify::unicode
