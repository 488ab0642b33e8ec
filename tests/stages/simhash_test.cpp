#include "stages/simhash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "siphash.h"

namespace tersify {
namespace {

uint64_t word_hash(const std::string& w) { return siphash24(1, 2, w + "\xFF"); }

TEST(SimHashTest, MajorityOfClearBits) {
  const std::string a = "alpha", b = "beta", c = "gamma";
  struct Case {
    const char* name;
    std::vector<std::string> words;
    uint64_t expected;
  };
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

TEST(SimHashTest, OrderDoesNotMatterAndSimilarTextsAreClose) {
  const std::vector<std::string> one = {"the", "quick", "brown", "fox", "jumps", "over", "the",
                                        "lazy", "dog", "today"};
  std::vector<std::string> reversed(one.rbegin(), one.rend());
  EXPECT_EQ(simhash64(one), simhash64(reversed));

  std::vector<std::string> changed = one;
  changed.back() = "yesterday";
  std::vector<std::string> other = {"completely", "unrelated", "words", "about", "compilers",
                                    "and", "linkers", "with", "symbols", "everywhere"};
  EXPECT_LT(hamming_distance(simhash64(one), simhash64(changed)),
            hamming_distance(simhash64(one), simhash64(other)));
}

}  // namespace
}  // namespace tersify
