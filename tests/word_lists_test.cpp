#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "stages/simhash.h"
#include "word_lists.h"
#include "words.h"

namespace tersify {
namespace {

// Every text's words equal lowercase_words of it, also when earlier texts are long
// enough to move the shared buffer while it grows.
TEST(WordListsTest, SameWordsAsLowercaseWords) {
  std::string long_line;
  for (int i = 0; i < 400; ++i) long_line += "Segment" + std::to_string(i) + " ";
  std::string many_long_lowered;  // U+023A lowercases from two bytes to three
  for (int i = 0; i < 300; ++i) many_long_lowered += "\u023a\u023a\u023a ";
  const std::vector<std::string> texts = {
      "",
      "ERROR: Connection REFUSED at 10.0.0.1:8080",
      "   ",
      "Straße İstanbul ΣΊΣΥΦΟΣ déjà-vu",
      long_line,
      "drwxr-xr-x  2 root root 4096 Dec 16 19:10 include",
      "\xff\xfe broken \xc3 utf8",
      "tail",
      // Folded and truncated lines: lone symbols between ASCII words.
      "-rw-r--r-- 1 dev staff {} [\u00d7222: (171862 Nov 27 17:54 linker_319.cc) (682 Jun 17 10:05 a.cc)]",
      "[tersify: showing 40 of 11081 lines \u2014 re-run the tool for the full output]",
      "[\u2026 12 lines omitted \u2026]",
      "caf\u00e9 \u00d7\u00d7 x\u200dy \u00b7 don\u2019t \U0001F44D ok",
      // Lowercasing that lengthens words moves the buffer past what was reserved.
      many_long_lowered,
      "Another ASCII Line After The Move",
  };
  std::vector<std::string_view> views(texts.begin(), texts.end());
  const WordLists lists{std::span<const std::string_view>(views)};
  ASSERT_EQ(lists.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::vector<std::string> want = lowercase_words(texts[i]);
    const std::span<const std::string_view> got = lists[i];
    ASSERT_EQ(got.size(), want.size()) << texts[i];
    for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got[k], want[k]) << texts[i];
    if (!want.empty()) EXPECT_EQ(simhash64(got), simhash64(want)) << texts[i];
  }
}

}  // namespace
}  // namespace tersify
