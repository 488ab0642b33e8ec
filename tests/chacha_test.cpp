/*
 * Checks chacha_block against fixed hex keystreams for several keys, counters, nonces and round
 * counts. It then checks ChaCha12Rng. Its words must equal 12-round blocks under a key packed
 * little-endian from the seed, with counter 0 and a zero nonce, and must run on into the next
 * block. Equal seeds must repeat, and uniform_u32 must stay in bounds and spread evenly.
 */
#include "chacha.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace tersify {
namespace {

// Writes the first bytes bytes of the block as lowercase hex, taking each word's lowest byte
// first, so a word 0x0A0B0C0D yields "0d0c0b0a". Byte i comes from word i / 4, so bytes must not
// exceed 64.
std::string block_hex(const std::array<uint32_t, 16>& block, size_t bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    const uint8_t b = static_cast<uint8_t>(block[i / 4] >> (8 * (i % 4)));
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(ChaChaBlockTest, PublishedKeystreams) {
  std::array<uint32_t, 8> sequential_key{};
  for (uint32_t i = 0; i < 8; ++i) {
    // Packs bytes 4i..4i+3 little-endian into word i, so word 0 becomes 0x03020100.
    sequential_key[i] = (4 * i) | (4 * i + 1) << 8 | (4 * i + 2) << 16 | (4 * i + 3) << 24;
  }
  struct Case {
    const char* name;
    std::array<uint32_t, 8> key;
    uint32_t counter;
    std::array<uint32_t, 3> nonce;
    int rounds;
    const char* hex;
  };
  const Case cases[] = {
      // All-zero key and nonce, block 0, for each round count.
      {"zero 8", {}, 0, {}, 8, "3e00ef2f895f40d67f5bb8e81f09a5a1"},
      {"zero 12", {}, 0, {}, 12,
       "9bf49a6a0755f953811fce125f2683d50429c3bb49e074147e0089a52eae155f"
       "0564f879d27ae3c02ce82834acfa8c793a629f2ca0de6919610be82f411326be"},
      {"zero 20", {}, 0, {}, 20,
       "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
       "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586"},
      // The block function example of RFC 8439 (key 00..1f, counter 1).
      {"rfc block", sequential_key, 1, {0x09000000u, 0x4a000000u, 0}, 20,
       "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4e"
       "d2826446079faa0914c2d705d98b02a2b5129cd1de164eb9cbd083e8a2503c4e"},
  };
  for (const Case& c : cases) {
    const std::string expected = c.hex;
    // Only expected.size() / 2 bytes are compared, so the short 8-round string checks the first 16
    // bytes of the block and the others check all 64.
    EXPECT_EQ(block_hex(chacha_block(c.key, c.counter, c.nonce, c.rounds), expected.size() / 2),
              expected)
        << c.name;
  }
}

TEST(ChaCha12RngTest, WordsFollowTheKeystreamAcrossBlocks) {
  ChaCha12Rng::Seed seed{};
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
  std::array<uint32_t, 8> key{};
  for (size_t i = 0; i < 8; ++i) {
    key[i] = seed[4 * i] | seed[4 * i + 1] << 8 | seed[4 * i + 2] << 16 |
             static_cast<uint32_t>(seed[4 * i + 3]) << 24;
  }
  const auto block0 = chacha_block(key, 0, {}, 12);
  const auto block1 = chacha_block(key, 1, {}, 12);
  ChaCha12Rng rng(seed);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(rng.next_u32(), block0[i]) << i;
  // The seventeenth word must come from the next block, so the generator moves to counter 1 once
  // block 0's 16 words are used.
  EXPECT_EQ(rng.next_u32(), block1[0]);
  const uint64_t wide = rng.next_u64();
  // next_u64 takes the next two words, with the earlier one as the low half.
  EXPECT_EQ(wide, static_cast<uint64_t>(block1[1]) | static_cast<uint64_t>(block1[2]) << 32);
}

TEST(ChaCha12RngTest, SameSeedSameSequenceOtherSeedOtherSequence) {
  ChaCha12Rng::Seed a{}, b{};
  b[31] = 1;
  ChaCha12Rng x(a), y(a), z(b);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const uint32_t vx = x.next_u32();
    EXPECT_EQ(vx, y.next_u32());
    differs |= vx != z.next_u32();
  }
  EXPECT_TRUE(differs);
}

TEST(ChaCha12RngTest, UniformStaysInRange) {
  struct Case {
    uint32_t low, high;
  };
  // Covers single-value ranges, the full 32-bit range (where high - low + 1 does not fit in
  // uint32_t) and a range at the top edge.
  const Case cases[] = {{0, 0},         {5, 5},          {10, 12},
                        {1, 0x7FFFFFFE}, {0, 0x7FFFFFFE}, {0, UINT32_MAX},
                        {UINT32_MAX - 1, UINT32_MAX}};
  ChaCha12Rng rng(ChaCha12Rng::Seed{});
  for (const Case& c : cases) {
    for (int i = 0; i < 2000; ++i) {
      const uint32_t v = rng.uniform_u32(c.low, c.high);
      ASSERT_GE(v, c.low) << c.low << ".." << c.high;
      ASSERT_LE(v, c.high) << c.low << ".." << c.high;
    }
  }
}

TEST(ChaCha12RngTest, UniformReachesEveryValueEvenly) {
  // A biased reduction (x % 3 of a small range, or dropping the rejection) shows up
  // as lopsided counts; the bounds are wide enough never to fail by chance.
  ChaCha12Rng rng(ChaCha12Rng::Seed{});
  std::array<int, 3> counts{};
  // Counts land at index value - 7; about 10000 per value is expected, and the checks below allow
  // 1000 either way.
  for (int i = 0; i < 30000; ++i) ++counts[rng.uniform_u32(7, 9) - 7];
  for (int c : counts) {
    EXPECT_GT(c, 9000);
    EXPECT_LT(c, 11000);
  }
}

}  // namespace
}  // namespace tersify
