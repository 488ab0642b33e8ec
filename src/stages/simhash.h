// simhash64: a 64-bit similarity hash of a list of words.
//
// Texts with mostly the same words get hashes at a small Hamming distance. Each word
// is hashed with SipHash-2-4 under the fixed key SIMHASH_KEY over its UTF-8 bytes
// followed by one 0xFF byte, so hashes are reproducible across calls and processes.
// Bit b of the result is 1 when more words have bit b of their hash clear than set
// (a tie gives 0); this is the complement of the usual convention, which leaves
// every distance unchanged. An empty list hashes to 0.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tersify {

struct SipKey {
  uint64_t k0;
  uint64_t k1;
};

inline constexpr SipKey SIMHASH_KEY{1, 2};

uint64_t simhash64(std::span<const std::string> words);
uint64_t simhash64(std::span<const std::string_view> words);

// Number of differing bits.
inline int hamming_distance(uint64_t a, uint64_t b) { return __builtin_popcountll(a ^ b); }

}  // namespace tersify
