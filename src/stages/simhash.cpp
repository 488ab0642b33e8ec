#include "stages/simhash.h"

#include <array>

#include "siphash.h"

namespace tersify {

namespace {

template <class Word>
uint64_t simhash_of(std::span<const Word> words) {
  // Bit b is set when fewer than half the words have it set: the clear-minus-set
  // count is the word count minus twice the set count.
  std::array<uint64_t, 64> set{};
  for (const auto& word : words) {
    const uint64_t h = siphash24_with_last_byte(SIMHASH_KEY.k0, SIMHASH_KEY.k1, word, 0xFF);
    for (int b = 0; b < 64; ++b) set[b] += (h >> b) & 1;
  }
  const uint64_t n = words.size();
  uint64_t result = 0;
  for (int b = 0; b < 64; ++b) {
    if (2 * set[b] < n) result |= uint64_t{1} << b;
  }
  return result;
}

}  // namespace

uint64_t simhash64(std::span<const std::string> words) { return simhash_of(words); }
uint64_t simhash64(std::span<const std::string_view> words) { return simhash_of(words); }

}  // namespace tersify
