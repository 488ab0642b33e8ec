#include "stages/name_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stages/tools.h"

namespace tersify {
namespace {

std::vector<bool> scan_all(const std::vector<std::string>& names, const std::vector<std::string>& texts) {
  std::vector<std::string_view> views(names.begin(), names.end());
  NameMatcher matcher(views);
  for (const std::string& t : texts) matcher.scan(t);
  std::vector<bool> out;
  for (size_t i = 0; i < names.size(); ++i) out.push_back(matcher.mentioned(i));
  return out;
}

std::vector<bool> one_by_one(const std::vector<std::string>& names, const std::vector<std::string>& texts) {
  std::vector<bool> out;
  for (const std::string& n : names) {
    bool found = false;
    for (const std::string& t : texts) found = found || mentions_tool_name(t, n);
    out.push_back(found);
  }
  return out;
}

TEST(NameMatcherTest, FindsBoundedNames) {
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> texts;
    std::vector<bool> mentioned;
  } cases[] = {
      // A name that is a suffix of another only counts where it stands alone.
      {{"get_file", "file", "get"}, {"call get_file now"}, {true, false, false}},
      {{"get_file", "file", "get"}, {"get the file"}, {false, true, true}},
      // Nested matches ending at the same byte.
      {{"search", "research", "arch"}, {"do research."}, {false, true, false}},
      {{"ab", "b", "cab"}, {"x cab b"}, {false, true, true}},
      // From "x-b" the suffix chain passes "-b", the start of a longer name but no name
      // itself, before it reaches "b".
      {{"x-b", "-b_", "b"}, {"x-b"}, {true, false, true}},
      // Duplicates share the answer; the empty name never occurs.
      {{"run", "", "run"}, {"run"}, {true, false, true}},
      // Found in a later text, and case matters.
      {{"Lookup", "lookup"}, {"nothing here", "(lookup)"}, {false, true}},
      // Multi-byte neighbours: a letter blocks, a dash does not.
      {{"go"}, {"\xC3\xA9go"}, {false}},
      {{"go"}, {"go\xE2\x80\x94"}, {true}},
      // A stray continuation byte before the name does not block it.
      {{"go"}, {"\x80go"}, {true}},
      // Self-overlapping names.
      {{"aab", "aaab"}, {"aaaab aab"}, {true, false}},
      {{"abab"}, {"ababab abab"}, {true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_all(c.names, c.texts), c.mentioned) << c.texts[0];
    EXPECT_EQ(one_by_one(c.names, c.texts), c.mentioned) << c.texts[0];
  }
}

// Random names and texts over a small alphabet with word and non-word bytes, where
// nested, overlapping and repeated names are common.
TEST(NameMatcherTest, AgreesWithTheSingleNameSearch) {
  const std::string alphabet[] = {"a", "b", "_", " ", "-", "1", "\xC3\xA9", "\xE2\x80\x94", "."};
  std::mt19937 rng(7);
  auto word = [&](size_t max_len) {
    std::string s;
    const size_t len = rng() % (max_len + 1);
    for (size_t i = 0; i < len; ++i) s += alphabet[rng() % std::size(alphabet)];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> names, texts;
    const size_t name_count = 1 + rng() % 12;
    for (size_t i = 0; i < name_count; ++i) names.push_back(word(5));
    const size_t text_count = 1 + rng() % 3;
    for (size_t i = 0; i < text_count; ++i) texts.push_back(word(60));
    ASSERT_EQ(scan_all(names, texts), one_by_one(names, texts)) << "round " << round;
  }
}

// Names cut from the text itself: a name, a shorter suffix of it that is only the start
// of another name, and a suffix shorter still, so that a match reaches the shortest one
// through a partial name.
TEST(NameMatcherTest, SuffixChainsThroughPartialNames) {
  const std::string alphabet[] = {"a", "b", "_", "-", " ", "."};
  std::mt19937 rng(11);
  size_t reached = 0;
  for (int round = 0; round < 500; ++round) {
    std::string text;
    for (size_t i = 0, len = 4 + rng() % 30; i < len; ++i) {
      text += alphabet[rng() % std::size(alphabet)];
    }
    const size_t end = 3 + rng() % (text.size() - 2);
    const size_t start = rng() % (end - 2);
    const size_t partial = start + 1 + rng() % (end - start - 2);
    const size_t shortest = partial + 1 + rng() % (end - partial - 1);
    std::vector<std::string> names = {text.substr(start, end - start),
                                      text.substr(partial, end - partial) + alphabet[rng() % 4],
                                      text.substr(shortest, end - shortest)};
    // Whether the shortest name stands free in the text, the case the chain must reach.
    reached += one_by_one({names[2]}, {text})[0];
    for (size_t i = 0, more = rng() % 3; i < more; ++i) {
      const size_t from = rng() % text.size();
      names.push_back(text.substr(from, 1 + rng() % 4));
    }
    std::shuffle(names.begin(), names.end(), rng);
    ASSERT_EQ(scan_all(names, {text}), one_by_one(names, {text}))
        << "round " << round << ": " << text;
  }
  EXPECT_GT(reached, 100u);
}

}  // namespace
}  // namespace tersify
