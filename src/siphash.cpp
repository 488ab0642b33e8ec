/*
 * Implements SipHash as a streaming SipHasher plus one-shot helpers. SipHasher buffers up to seven
 * bytes in tail_ and compresses each full little-endian 64-bit word. finish works on copies of the
 * state, so calling it changes nothing. siphash24_with_last_byte repeats the 2-4 schedule inline
 * for a string plus one byte.
 */
#include "siphash.h"

namespace tersify {
namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t r = 0;
  // Byte 0 becomes the lowest byte whatever the host byte order, which keeps results equal across
  // platforms.
  for (int i = 7; i >= 0; --i) r = (r << 8) | p[i];
  return r;
}

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(c_rounds),
      d_rounds_(d_rounds) {}

void SipHasher::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write_byte(uint8_t b) {
  // Byte k of the pending word sits at bits 8k to 8k+7.
  tail_ |= static_cast<uint64_t>(b) << (8 * tail_len_);
  ++length_;
  if (++tail_len_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
}

void SipHasher::write(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  // Single bytes only until a partial tail is completed, so the blocks below start on a word
  // boundary of the stream.
  while (n > 0 && tail_len_ != 0) {
    write_byte(*p++);
    --n;
  }
  // Blocks compressed directly skip write_byte, so their bytes are counted here.
  length_ += n - n % 8;
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  while (n > 0) {
    write_byte(*p++);
    --n;
  }
}

uint64_t SipHasher::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the length modulo 256 fits in the top byte.
  const uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < c_rounds_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash24(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipHasher h(k0, k1, 2, 4);
  h.write(bytes);
  return h.finish();
}

uint64_t siphash13(uint64_t k0, uint64_t k1, std::string_view bytes) {
  SipHasher h(k0, k1, 1, 3);
  h.write(bytes);
  return h.finish();
}

uint64_t siphash24_with_last_byte(uint64_t k0, uint64_t k1, std::string_view bytes, uint8_t last) {
  uint64_t v0 = k0 ^ 0x736f6d6570736575ULL, v1 = k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = k0 ^ 0x6c7967656e657261ULL, v3 = k1 ^ 0x7465646279746573ULL;
  auto compress = [&](uint64_t m) {
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) compress(load_le64(p));
  // The rest and `last` make the tail, or one more whole block when seven bytes remain.
  uint64_t tail = 0;
  for (size_t i = 0; i < n; ++i) tail |= static_cast<uint64_t>(p[i]) << (8 * i);
  tail |= static_cast<uint64_t>(last) << (8 * n);
  // With seven bytes left, `last` fills the eighth, so that word is compressed as a block and the
  // final word carries only the length.
  if (n == 7) {
    compress(tail);
    tail = 0;
  }
  // The length counts `last` too: a 3-byte string gives 4 in the top byte.
  const uint64_t b = (static_cast<uint64_t>(bytes.size() + 1) << 56) | tail;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 4; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace tersify
