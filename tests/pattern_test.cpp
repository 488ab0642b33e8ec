#include "pattern.h"

#include <gtest/gtest.h>

namespace tersify {
namespace {

TEST(RegexTest, UnicodeAwareClassesAndFlags) {
  Regex word = Regex::must_compile(R"(\bcafé\b)", Regex::kCaseless);
  EXPECT_TRUE(word.contains("au CAFÉ du coin"));
  EXPECT_FALSE(word.contains("cafés"));
  EXPECT_FALSE(Regex::compile("(").ok());
}

TEST(RegexTest, MatchLoopHandlesEmptyMatchesAndInvalidUtf8) {
  Regex re = Regex::must_compile("x*");
  int n = 0;
  re.for_each_match("a\xFF" "xxé", [&](const RegexMatch&) { ++n; });
  EXPECT_GE(n, 3);
  Regex digits = Regex::must_compile(R"(\d+)");
  EXPECT_EQ(digits.replace_all("a1b22\xC3" "c333", [](const RegexMatch& m) {
    return "<" + std::string(m.group()) + ">";
  }), "a<1>b<22>\xC3" "c<333>");
}

TEST(RegexTest, CatastrophicBacktrackingEndsWithoutMatch) {
  Regex re = Regex::must_compile("(a+)+$");
  std::string subject(5000, 'a');
  subject += "!";
  EXPECT_FALSE(re.contains(subject));
}

}  // namespace
}  // namespace tersify

namespace tersify {
namespace {

TEST(RegexTest, DeepBacktrackingGetsALargerJitStack) {
  // Each repetition of the group keeps a backtracking frame: far past the default
  // 32 KiB JIT stack, well within the larger one made on demand.
  Regex re = Regex::must_compile("^(a|b)*c$");
  std::string subject;
  for (int i = 0; i < 4000; ++i) subject += "ab";
  subject += "c";
  RegexMatch m;
  EXPECT_TRUE(re.search(subject, 0, m));
  EXPECT_EQ(m.end(), subject.size());
  EXPECT_TRUE(re.search(subject, 0, m));  // the grown stack is kept for reuse
}

}  // namespace
}  // namespace tersify
