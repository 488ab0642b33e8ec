/*
 * Decodes UTF-8 one character at a time, using an inline ASCII path and ICU's U8_NEXT for other
 * bytes. It classifies characters through ICU properties, with ASCII shortcuts. Both trims decode
 * forward from a candidate start byte, so a character is stripped only when it is whole, valid
 * White_Space.
 */
#include "stages/unicode_chars.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tersify::unicode {

char32_t next_multibyte_char(std::string_view s, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, pos, n, c);
  // On an invalid sequence ICU's position is discarded and i moves one byte, so each bad byte
  // yields its own U+FFFD.
  if (c < 0) {
    i += 1;
    return 0xFFFD;
  }
  i = static_cast<size_t>(pos);
  return static_cast<char32_t>(c);
}

bool is_non_ascii_white_space(char32_t c) {
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
  // OR-ing 0x20 folds ASCII capitals to lowercase, so 'A' and 'a' pass the same range test.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9');
  if (is_alphabetic(c)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::string_view trim_end_white_space(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    // Step back to the start of the last UTF-8 sequence.
    size_t start = end - 1;
    // At most three continuation bytes are stepped over, which is the most a valid four-byte
    // character has.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t j = start;
    const char32_t c = next_char(s, j);
    // A sequence that does not end exactly at `end` is invalid: not white space.
    if (j != end || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t j = i;
    if (!is_white_space(next_char(s, j))) break;
    i = j;
  }
  return trim_end_white_space(s.substr(i));
}

bool is_name_char(char32_t c) { return c == U'_' || is_alphanumeric(c); }

char32_t char_ending_at(std::string_view s, size_t end) {
  size_t start = end - 1;
  for (int back = 0; back < 3 && start > 0 &&
                     (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
       ++back)
    --start;
  size_t i = start;
  const char32_t c = next_char(s, i);
  return i == end ? c : U'\uFFFD';
}

}  // namespace tersify::unicode
