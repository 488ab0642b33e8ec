#include "stopwords.h"

#include <gtest/gtest.h>

#include <string>

namespace tersify {
namespace {

TEST(StopWordListTest, EveryDetectableLanguageHasAList) {
  struct Case {
    std::string_view code;
    std::string_view word;  // a word the list must hold
  };
  const Case cases[] = {
      {"en", "the"},  {"ru", "и"},     {"zh", "的"},   {"es", "el"},   {"pt", "não"},
      {"it", "il"},   {"fr", "le"},    {"de", "und"},  {"uk", "що"},    {"ar", "في"},
      {"hi", "के"},   {"ja", "これ"},  {"pl", "nie"},  {"ko", "그"},   {"da", "og"},
      {"sv", "och"},  {"fi", "ja"},    {"tr", "ve"},   {"nl", "het"},  {"hu", "az"},
      {"cs", "se"},   {"el", "και"},   {"ro", "sau"},   {"vi", "của"},  {"id", "dan"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(stop_word_list(c.code).empty()) << c.code;
    EXPECT_TRUE(stop_word_set(c.code).count(c.word)) << c.code << " " << c.word;
  }
}

TEST(StopWordListTest, SetHoldsExactlyTheListWords) {
  const auto list = stop_word_list("de");
  const StopWordSet& set = stop_word_set("de");
  for (auto w : list) EXPECT_TRUE(set.count(w)) << w;
  for (auto w : set) EXPECT_NE(std::find(list.begin(), list.end(), w), list.end()) << w;
  EXPECT_FALSE(set.count("Und"));  // lists are lowercase; lookups are exact
}

TEST(StopWordListTest, UnknownCodesFallBackToEnglish) {
  for (std::string_view code : {"", "xx", "EN", "english", "e"}) {
    EXPECT_TRUE(stop_word_list(code).empty()) << code;
    EXPECT_EQ(&stop_word_set(code), &stop_word_set("en")) << code;
  }
}

}  // namespace
}  // namespace tersify
