#include "stages/simhash.h"

#include <array>

#include "siphash.h"

namespace tersify {

namespace {

// kSpread[x] holds bit i of x in byte i: adding it counts eight bits at once.
constexpr std::array<uint64_t, 256> make_spread() {
  std::array<uint64_t, 256> t{};
  for (unsigned x = 0; x < 256; ++x) {
    for (unsigned i = 0; i < 8; ++i) t[x] |= static_cast<uint64_t>((x >> i) & 1) << (8 * i);
  }
  return t;
}
constexpr std::array<uint64_t, 256> kSpread = make_spread();

template <class Word>
uint64_t simhash_of(std::span<const Word> words) {
  // Bit b is set when fewer than half the words have it set: the clear-minus-set
  // count is the word count minus twice the set count. The set counts gather in byte
  // lanes (lane i of lanes[j] counts bit 8j + i), emptied before a lane can overflow.
  std::array<uint64_t, 64> set{};
  std::array<uint64_t, 8> lanes{};
  unsigned pending = 0;
  auto flush = [&] {
    for (int j = 0; j < 8; ++j) {
      for (int i = 0; i < 8; ++i) set[8 * j + i] += (lanes[j] >> (8 * i)) & 0xFF;
      lanes[j] = 0;
    }
    pending = 0;
  };
  for (const auto& word : words) {
    const uint64_t h = siphash24_with_last_byte(SIMHASH_KEY.k0, SIMHASH_KEY.k1, word, 0xFF);
    for (int j = 0; j < 8; ++j) lanes[j] += kSpread[(h >> (8 * j)) & 0xFF];
    if (++pending == 255) flush();
  }
  flush();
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
