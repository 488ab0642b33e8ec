/*
 * Checks that simhash64 sets each output bit where more word hashes have that bit clear than set,
 * with a tie giving 0. The reference word hash is siphash24 over the word followed by one 0xFF
 * byte. The first table checks small lists against hand-built bit formulas. The second test
 * compares long lists with a per-bit counter, and the third checks that word order is ignored and
 * that a one-word change stays closer in Hamming distance than unrelated text.
 */
#include "stages/simhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siphash.h"

namespace tersify {
namespace {

// Appending the 0xFF byte means even an empty word hashes a non-empty input.
uint64_t word_hash(const std::string& w) { return siphash24(1, 2, w + "\xFF"); }

TEST(SimHashTest, MajorityOfClearBits) {
  const std::string a = "alpha", b = "beta", c = "gamma";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint64_t expected;
  };
  // With one word each bit is the inverse of its hash. With two words, a bit survives only where
  // both hashes are clear, since a one-to-one tie gives 0. With three, a bit is set where at least
  // two of the three hashes are clear, which is the OR of the pairwise ANDs. In {a, a, b}, a votes
  // twice against b once, so a's pattern wins every bit.
  const Case cases[] = {
      {"empty list", {}, 0},
      {"one word is the complement of its hash", {a}, ~word_hash(a)},
      {"two words tie where they differ", {a, b}, ~word_hash(a) & ~word_hash(b)},
      {"repeated words count each time", {a, a, b}, ~word_hash(a)},
      {"three words vote", {a, b, c},
       (~word_hash(a) & ~word_hash(b)) | (~word_hash(a) & ~word_hash(c)) |
           (~word_hash(b) & ~word_hash(c))},
      {"empty word still hashes its terminator", {""}, ~siphash24(1, 2, "\xFF")},
      {"UTF-8 bytes", {"größe"}, ~word_hash("größe")},
  };
  for (const auto& t : cases) EXPECT_EQ(simhash64(t.words), t.expected) << t.name;
}

// Long lists, where bit counts pass 255: the vote must still be counted in full.
TEST(SimHashTest, LongListsVoteLikeACountPerBit) {
  auto vote = [](const std::vector<std::string>& words) {
    int64_t clear_minus_set[64] = {};
    for (const std::string& w : words) {
      const uint64_t h = word_hash(w);
      // A clear bit adds one and a set bit subtracts one. A positive total means clear bits are a
      // strict majority, and a zero total from a tie leaves the bit 0.
      for (int b = 0; b < 64; ++b) clear_minus_set[b] += ((h >> b) & 1) ? -1 : 1;
    }
    uint64_t out = 0;
    for (int b = 0; b < 64; ++b) {
      if (clear_minus_set[b] > 0) out |= uint64_t{1} << b;
    }
    return out;
  };
  // The sizes sit on both sides of 255, 256 and 511, where a byte-wide tally would wrap.
  for (size_t n : {254u, 255u, 256u, 511u, 600u, 2000u}) {
    std::vector<std::string> same(n, "alpha"), mixed;
    // An i divisible by 3 gives "beta" and the rest cycle through "w" plus i % 17: for example, i
    // = 1 gives "w1", i = 3 gives "beta" and i = 17 gives "w0".
    for (size_t i = 0; i < n; ++i) mixed.push_back(i % 3 == 0 ? "beta" : "w" + std::to_string(i % 17));
    EXPECT_EQ(simhash64(same), vote(same)) << n;
    EXPECT_EQ(simhash64(mixed), vote(mixed)) << n;
  }
}

TEST(SimHashTest, OrderDoesNotMatterAndSimilarTextsAreClose) {
  const std::vector<std::string> one = {"the", "quick", "brown", "fox", "jumps", "over", "the",
                                        "lazy", "dog", "today"};
  std::vector<std::string> reversed(one.rbegin(), one.rend());
  // The reversed list holds the same words, including both copies of "the", so only the counts can
  // affect the result.
  EXPECT_EQ(simhash64(one), simhash64(reversed));

  std::vector<std::string> changed = one;
  changed.back() = "yesterday";
  std::vector<std::string> other = {"completely", "unrelated", "words", "about", "compilers",
                                    "and", "linkers", "with", "symbols", "everywhere"};
  // The changed list differs from one in a single word out of ten, while the other list shares no
  // word with one.
  EXPECT_LT(hamming_distance(simhash64(one), simhash64(changed)),
            hamming_distance(simhash64(one), simhash64(other)));
}

}  // namespace
}  // namespace tersify
