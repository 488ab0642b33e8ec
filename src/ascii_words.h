// UAX #29 words of an all-ASCII text without ICU, for callers that want the loop
// inlined (one call per word through a function pointer costs more than the scan).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tersify {
namespace ascii_words_detail {

// ASCII word-break classes.
enum : uint8_t { kOther, kLetter, kDigit, kExtendNumLet, kMidLetter, kMidNumLet, kMidNum, kSingleQuote };

constexpr std::array<uint8_t, 128> make_classes() {
  std::array<uint8_t, 128> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t['_'] = kExtendNumLet;
  t[':'] = kMidLetter;
  t['.'] = kMidNumLet;
  t[','] = kMidNum;
  t[';'] = kMidNum;
  t['\''] = kSingleQuote;
  return t;
}
inline constexpr std::array<uint8_t, 128> kClass = make_classes();

}  // namespace ascii_words_detail

// True when every byte of `text` is below 0x80.
inline bool is_all_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Calls f(word) for each word of `text`, which must be all ASCII: the words ICU's
// segmentation gives (segments holding a letter or digit), as views into `text`.
template <class F>
void for_each_ascii_word(std::string_view text, F&& f) {
  using namespace ascii_words_detail;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    uint8_t c = kClass[p[i] & 0x7F];
    if (c < kLetter || c > kExtendNumLet) {
      ++i;
      continue;
    }
    // Letters, digits and "_" always join each other (WB5, WB8-10, WB13a/b); a middle
    // character joins two letters (WB6/7) or two digits (WB11/12).
    const size_t start = i;
    bool alnum = c != kExtendNumLet;
    uint8_t prev = c;
    ++i;
    while (i < n) {
      uint8_t d = kClass[p[i] & 0x7F];
      if (d >= kLetter && d <= kExtendNumLet) {
        alnum |= d != kExtendNumLet;
        prev = d;
        ++i;
        continue;
      }
      if (d >= kMidLetter && i + 1 < n) {
        uint8_t after = kClass[p[i + 1] & 0x7F];
        bool join = (prev == kLetter && after == kLetter && d != kMidNum) ||
                    (prev == kDigit && after == kDigit && d != kMidLetter);
        if (join) {
          prev = after;
          i += 2;
          continue;
        }
      }
      break;
    }
    if (alnum) f(text.substr(start, i - start));
  }
}

}  // namespace tersify
