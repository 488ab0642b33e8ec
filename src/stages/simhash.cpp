#include "stages/simhash.h"

#include <array>

#include "siphash.h"

namespace tersify {

namespace {

template <class Word>
uint64_t simhash_of(std::span<const Word> words) {
  std::array<int64_t, 64> counters{};
  for (const auto& word : words) {
    SipHasher hasher(SIMHASH_KEY.k0, SIMHASH_KEY.k1, 2, 4);
    hasher.write(word);
    hasher.write_byte(0xFF);
    const uint64_t h = hasher.finish();
    for (int b = 0; b < 64; ++b) counters[b] += ((h >> b) & 1) ? -1 : 1;
  }
  uint64_t result = 0;
  for (int b = 0; b < 64; ++b) {
    if (counters[b] > 0) result |= uint64_t{1} << b;
  }
  return result;
}

}  // namespace

uint64_t simhash64(std::span<const std::string> words) { return simhash_of(words); }
uint64_t simhash64(std::span<const std::string_view> words) { return simhash_of(words); }

}  // namespace tersify
