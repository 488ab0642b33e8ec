#include "siphash.h"

#include <gtest/gtest.h>

#include <string>

namespace tersify {
namespace {

std::string counting_bytes(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

// Key bytes 00..0f, as in the reference paper and its vector table.
constexpr uint64_t kPaperK0 = 0x0706050403020100ULL;
constexpr uint64_t kPaperK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHashTest, SipHash24ReferenceVectors) {
  struct Case {
    size_t length;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0x726fdb47dd0e0e31ULL},
      {1, 0x74f839c593dc67fdULL},
      {15, 0xa129ca6149be45e5ULL},  // the worked example of the paper
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash24(kPaperK0, kPaperK1, counting_bytes(c.length)), c.expected)
        << "length " << c.length;
  }
}

// SipHash-1-3 under the zero key is CPython's bytes hash with PYTHONHASHSEED=0; the
// lengths cover every tail size and the block boundaries.
TEST(SipHashTest, SipHash13MatchesPythonBytesHash) {
  struct Case {
    std::string input;
    uint64_t expected;
  };
  const Case cases[] = {
      {"abc", 0xc03bc3a0042630f2ULL},
      {"a", 0x407448d2b89b1813ULL},
      {"hello", 0xe2e77b41cb4e1f9eULL},
      {counting_bytes(1), 0x68a914128e01e473ULL},
      {counting_bytes(2), 0x010bac45c41e3669ULL},
      {counting_bytes(3), 0x4d4c9a4a8ef6e0adULL},
      {counting_bytes(7), 0x2f098ab0c751325aULL},
      {counting_bytes(8), 0xead411e67ebe2eeaULL},
      {counting_bytes(9), 0x75927f9d95124362ULL},
      {counting_bytes(15), 0xf30eb725bb91c9eaULL},
      {counting_bytes(16), 0x8972188433a5c5b7ULL},
      {counting_bytes(17), 0x4883c49a2c009c1dULL},
      {counting_bytes(63), 0x385d3e39e5f37359ULL},
      {counting_bytes(64), 0x75e05fd5bbc870c6ULL},
      {counting_bytes(65), 0x9551550c825974c6ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(0, 0, c.input), c.expected) << "length " << c.input.size();
  }
}

TEST(SipHashTest, PiecewiseWritesEqualOneShot) {
  const std::string data = counting_bytes(40);
  const size_t splits[][2] = {{0, 0}, {1, 9}, {3, 3}, {7, 8}, {8, 16}, {13, 39}, {40, 40}};
  for (const auto& s : splits) {
    for (int variant = 0; variant < 2; ++variant) {
      const int c = variant == 0 ? 2 : 1, d = variant == 0 ? 4 : 3;
      SipHasher h(kPaperK0, kPaperK1, c, d);
      h.write(std::string_view(data).substr(0, s[0]));
      h.write(std::string_view(data).substr(s[0], s[1] - s[0]));
      for (size_t i = s[1]; i < data.size(); ++i) h.write_byte(static_cast<uint8_t>(data[i]));
      const uint64_t whole = variant == 0 ? siphash24(kPaperK0, kPaperK1, data)
                                          : siphash13(kPaperK0, kPaperK1, data);
      EXPECT_EQ(h.finish(), whole) << "split " << s[0] << "," << s[1] << " variant " << variant;
    }
  }
}

// The one-call form must hash exactly what a streaming hasher does: every tail length,
// and the seven-byte tail that the extra byte turns into a whole block.
TEST(SipHashTest, WithLastByteEqualsStreaming) {
  const std::string data = counting_bytes(41);
  const uint64_t keys[][2] = {{0, 0}, {1, 2}, {kPaperK0, kPaperK1}};
  for (const auto& k : keys) {
    for (const uint8_t last : {uint8_t{0x00}, uint8_t{0x1F}, uint8_t{0xFF}}) {
      for (size_t len = 0; len <= data.size(); ++len) {
        const std::string_view bytes = std::string_view(data).substr(0, len);
        SipHasher h(k[0], k[1], 2, 4);
        h.write(bytes);
        h.write_byte(last);
        EXPECT_EQ(siphash24_with_last_byte(k[0], k[1], bytes, last), h.finish())
            << "length " << len << " last " << int{last};
      }
    }
  }
}

}  // namespace
}  // namespace tersify
