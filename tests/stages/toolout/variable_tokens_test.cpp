/*
 * Checks that for_each_variable_token, a hand-written scanner, reports the same token spans as the
 * matches of variable_token_regex. Each side collects (start, end) byte offsets into a vector, and
 * the two vectors must be equal. The inputs are hand-picked boundary lines, 200000 random lines
 * drawn from an alphabet built to start, continue or break every token kind, and lines with
 * non-ASCII characters.
 */
#include "stages/toolout/variable_tokens.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "stages/toolout/template.h"

namespace tersify {
namespace {

using Spans = std::vector<std::pair<size_t, size_t>>;

// The reference spans: every match of variable_token_regex, in the order the regex yields them.
Spans by_regex(std::string_view line) {
  Spans out;
  variable_token_regex().for_each_match(line, [&](const RegexMatch& m) { out.emplace_back(m.start(), m.end()); });
  return out;
}

// The spans under test, reported through the scanner's callback.
Spans by_scan(std::string_view line) {
  Spans out;
  for_each_variable_token(line, variable_token_regex(), [&](size_t a, size_t b) { out.emplace_back(a, b); });
  return out;
}

TEST(VariableTokensTest, SameTokensAsTheRegex) {
  // Lines near each token kind's edges: timestamps with partial or malformed offsets, UUIDs
  // touching other characters, 0x forms with no digits or bad ones, hex runs of several lengths,
  // IPs with too many parts, unterminated quotes, and empty or blank lines.
  const char* const lines[] = {
      "-rw-r--r--  1 dev staff  123456 Mar  3 10:22 lexer_42.cc",
      "2024-05-01T12:10:10Z INFO worker-3 processed batch 17 in 305ms",
      "2024-05-01 12:10:10.123+02:00 x", "2024-05-01T12:10:10.5-0130", "2024-05-01T12:10:10+02:",
      "2024-05-01T12:10:1", "12024-05-01T12:10:10Z", "id=550e8400-e29b-41d4-a716-446655440000.",
      "550e8400-e29b-41d4-a716-446655440000a", "x550e8400-e29b-41d4-a716-446655440000",
      "ptr 0xdeadBEEF, 0x, 0x1fg, a0x12 _0x12", "sha deadbeefcafe1234 deadbeefcafe deadbeefcaf",
      "abcdefabcdef_ abcdefabcdefg", "ip 10.0.0.1 and 10.0.0.1.5 and 1000.1.1.1 and 1.2.3.4a 1.2.3",
      "v1.2 3.14.15 7. .5 1..2", "say \"hello 12\" and \"unterminated 5", "\"\"", "_12 a12 12a",
      "", "   ", "abc", "\"", "9", "0x", "T 1999-12-31 23:59:59Z",
  };
  for (const char* line : lines) EXPECT_EQ(by_scan(line), by_regex(line)) << line;
}

TEST(VariableTokensTest, SameTokensAsTheRegexOnGeneratedLines) {
  // Characters that start, continue or break every kind of token.
  const std::string alphabet = "0123456789012345abcdefABCxXTZz_-+:. \"/g";
  // A fixed seed makes a failing line reproducible; lengths run from 0 to 47.
  std::mt19937 rng(42);
  size_t mismatches = 0;
  std::string first_bad;
  for (int i = 0; i < 200000; ++i) {
    std::string line;
    const size_t len = rng() % 48;
    for (size_t k = 0; k < len; ++k) line.push_back(alphabet[rng() % alphabet.size()]);
    // Every mismatch is counted, but only the first bad line is kept for the message.
    if (by_scan(line) != by_regex(line)) {
      if (mismatches++ == 0) first_bad = line;
    }
  }
  EXPECT_EQ(mismatches, 0u) << first_bad;
}

TEST(VariableTokensTest, NonAsciiLinesKeepTheRegexMeaning) {
  // Arabic-Indic digits are digits, and "é" is a word character, for the regex.
  const char* const lines[] = {"\xD9\xA1\xD9\xA2 items", "caf\xC3\xA9" "deadbeefcafe12 x", "\xC3\xA9" "0x12"};
  for (const char* line : lines) EXPECT_EQ(by_scan(line), by_regex(line)) << line;
}

}  // namespace
}  // namespace tersify
