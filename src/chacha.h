// ChaCha: the stream cipher core (Bernstein; block function as in RFC 8439) and a
// deterministic random generator on its keystream.
//
// ChaCha12Rng draws from the ChaCha keystream with 12 rounds under a 32-byte seed
// (the key), a zero nonce and a block counter starting at 0. Its output depends only
// on the seed: identical on every platform, in every process and on every call, which
// is what makes it usable for hash parameters that must never change. It is not meant
// for secrets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tersify {

// One 64-byte block of the ChaCha keystream, as 16 little-endian words: `rounds`
// rounds (8, 12 or 20; 20 is the RFC 8439 cipher) over the state built from the
// 8-word key, a 32-bit block counter and a 3-word nonce (RFC 8439 layout).
std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 8>& key, uint32_t counter,
                                      const std::array<uint32_t, 3>& nonce, int rounds);

class ChaCha12Rng {
 public:
  using Seed = std::array<uint8_t, 32>;

  explicit ChaCha12Rng(const Seed& seed);

  // The next keystream word (little-endian words in keystream order).
  uint32_t next_u32();
  // Two consecutive words, the first one as the low half.
  uint64_t next_u64();
  // Uniform in [low, high] (inclusive), without bias: a widening multiply with
  // rejection of the few draws that would favour some results. Requires low <= high.
  uint32_t uniform_u32(uint32_t low, uint32_t high);

 private:
  void refill();

  std::array<uint32_t, 8> key_{};
  // The 32-bit block counter and the first nonce word form a 64-bit counter, so the
  // stream does not repeat after 2^32 blocks.
  uint64_t block_ = 0;
  std::array<uint32_t, 16> buffer_{};
  size_t used_ = 16;
};

}  // namespace tersify
