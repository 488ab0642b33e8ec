// SipHash: keyed 64-bit hashes of byte strings (Aumasson and Bernstein).
//
// SipHash-2-4 is the standard variant; SipHash-1-3 is the faster one with fewer
// rounds. The key is two 64-bit halves, k0 and k1 (the 16 key bytes read as two
// little-endian words). Results are identical on every platform and in every
// process, so they may be stored or compared across calls.
//
// SipHasher hashes data fed in pieces exactly as the concatenated bytes would be
// hashed in one go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tersify {

class SipHasher {
 public:
  // `c_rounds` per message word, `d_rounds` in finalisation: (2, 4) or (1, 3).
  SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

  void write(std::string_view bytes);
  void write_byte(uint8_t b);
  // The hash of everything written; the hasher may not be written to afterwards.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;     // pending bytes, little-endian
  size_t tail_len_ = 0;   // 0..7
  uint64_t length_ = 0;   // total bytes written
  int c_rounds_, d_rounds_;
};

uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view bytes);
uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes);

// SipHash-2-4 of `bytes` followed by the one byte `last`, the same as writing both to a
// SipHasher, in one call without the streaming bookkeeping (hashing many short words).
uint64_t siphash24_with_last_byte(uint64_t k0, uint64_t k1, std::string_view bytes, uint8_t last);

}  // namespace tersify
