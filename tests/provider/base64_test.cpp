/*
 * Checks base64_encode and base64_decode against known pairs, strict rejection of every
 * non-canonical text, and round trips of random data at every length from 0 to 69. A rejected
 * input decodes to an empty value.
 */
#include "provider/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace tersify {
namespace {

// Copies the characters into bytes so that test strings can serve as binary input.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(base64_encode(bytes_of(plain)), encoded);
    EXPECT_EQ(base64_decode(encoded), bytes_of(plain));
  }
}

// Padding is required, only the standard alphabet is allowed, whitespace is allowed nowhere, and
// unused bits in the last group must be zero.
TEST(Base64, RejectsNonCanonicalText) {
  const std::pair<const char*, const char*> cases[] = {
      {"missing_padding", "Zm8"},
      {"missing_both_pads", "Zg"},
      {"inner_space", "Zm9v Yg=="},
      {"inner_line_break", "Zm9v\nYmFy"},
      {"trailing_newline", "Zm9v\n"},
      {"url_safe_minus", "-_8="},
      {"url_safe_underscore", "ab_d"},
      {"nonzero_bits_one_pad", "Zm9="},
      {"nonzero_bits_two_pads", "Zh=="},
      {"three_pads", "Z==="},
      {"pad_inside", "Zg==Zg=="},
      {"pad_then_data", "Zm=v"},
      {"lone_char", "Z"},
      {"high_byte", "Zm9\xC3"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
  // The explicit length keeps the embedded NUL inside the view, so decoding must reject it.
  EXPECT_FALSE(base64_decode(std::string_view("Zm9\0", 4)).has_value());
}

TEST(Base64, RoundTripsEveryLength) {
  // A fixed seed repeats the data on every run. Lengths 0..69 hit each remainder modulo 3 many
  // times, and every encoding length must be a multiple of 4.
  std::mt19937 rng(3);
  for (size_t n = 0; n < 70; ++n) {
    std::vector<uint8_t> data(n);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    const std::string text = base64_encode(data);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), data) << n;
  }
}

}  // namespace
}  // namespace tersify
