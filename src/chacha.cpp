/*
 * Generates pseudo-random numbers from the ChaCha block function. chacha_block mixes four constant
 * words, an eight-word key, a counter and a three-word nonce over the given number of rounds, then
 * adds the input back in. ChaCha12Rng reads its key little-endian from the seed and fills a
 * sixteen-word buffer with 12-round blocks when it runs out. It then hands those words out in
 * order.
 */
#include "chacha.h"

namespace tersify {
namespace {

inline uint32_t rotl32(uint32_t x, int b) { return (x << b) | (x >> (32 - b)); }

inline void quarter_round(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b; d ^= a; d = rotl32(d, 16);
  c += d; b ^= c; b = rotl32(b, 12);
  a += b; d ^= a; d = rotl32(d, 8);
  c += d; b ^= c; b = rotl32(b, 7);
}

}  // namespace

std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 8>& key, uint32_t counter,
                                      const std::array<uint32_t, 3>& nonce, int rounds) {
  std::array<uint32_t, 16> input{0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u,
                                 key[0],      key[1],      key[2],      key[3],
                                 key[4],      key[5],      key[6],      key[7],
                                 counter,     nonce[0],    nonce[1],    nonce[2]};
  std::array<uint32_t, 16> x = input;
  // Each pass does four column rounds and four diagonal rounds, so it counts as two rounds; 12
  // rounds take six passes.
  for (int r = 0; r < rounds; r += 2) {
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
  for (size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

ChaCha12Rng::ChaCha12Rng(const Seed& seed) {
  for (size_t i = 0; i < 8; ++i) {
    key_[i] = static_cast<uint32_t>(seed[4 * i]) | static_cast<uint32_t>(seed[4 * i + 1]) << 8 |
              static_cast<uint32_t>(seed[4 * i + 2]) << 16 |
              static_cast<uint32_t>(seed[4 * i + 3]) << 24;
  }
}

void ChaCha12Rng::refill() {
  // The low half of block_ is the counter word and the high half goes in the first nonce word, so
  // blocks keep counting past 2^32.
  const std::array<uint32_t, 3> nonce{static_cast<uint32_t>(block_ >> 32), 0, 0};
  buffer_ = chacha_block(key_, static_cast<uint32_t>(block_), nonce, 12);
  ++block_;
  used_ = 0;
}

uint32_t ChaCha12Rng::next_u32() {
  if (used_ == buffer_.size()) refill();
  return buffer_[used_++];
}

uint64_t ChaCha12Rng::next_u64() {
  // The first word drawn becomes the low half.
  const uint64_t lo = next_u32();
  const uint64_t hi = next_u32();
  return lo | hi << 32;
}

uint32_t ChaCha12Rng::uniform_u32(uint32_t low, uint32_t high) {
  const uint32_t span = high - low + 1;  // 0 means the full 32-bit range
  if (span == 0) return next_u32();
  // Lemire: the high word of x * span is uniform once draws whose low word falls
  // below 2^32 mod span are rejected.
  const uint32_t threshold = static_cast<uint32_t>(-span) % span;
  // For low 0 and high 9, span is 10 and threshold is 2^32 mod 10 = 6, so a draw is retried only
  // when its low word is below 6.
  for (;;) {
    const uint64_t product = static_cast<uint64_t>(next_u32()) * span;
    if (static_cast<uint32_t>(product) >= threshold) {
      return low + static_cast<uint32_t>(product >> 32);
    }
  }
}

}  // namespace tersify
