/*
 * Tests stop-word lookup by language code: stop_word_list returns a language's words and
 * stop_word_set returns a set for lookups. Unknown codes give an empty list but the English set.
 * The tests check one known word per language and that content words and negations stay out of the
 * lists. They also check that the set and list agree for German and that the fallback returns the
 * same object as English.
 */
#include "stopwords.h"

#include <gtest/gtest.h>

#include <string>

namespace tersify {
namespace {

// Each code needs a non-empty list, and its set, returned by reference, must contain the sample
// word, looked up with count.
TEST(StopWordListTest, EveryDetectableLanguageHasAList) {
  struct Case {
    std::string_view code;
    std::string_view word;  // a word the list must hold
  };
  const Case cases[] = {
      {"en", "the"},  {"ru", "и"},     {"zh", "的"},   {"es", "el"},   {"pt", "pelo"},
      {"it", "il"},   {"fr", "le"},    {"de", "und"},  {"uk", "що"},    {"ar", "في"},
      {"hi", "के"},   {"ja", "これ"},  {"pl", "się"},  {"ko", "그"},   {"da", "og"},
      {"sv", "och"},  {"fi", "ja"},    {"tr", "ve"},   {"nl", "het"},  {"hu", "az"},
      {"cs", "se"},   {"el", "και"},   {"ro", "sau"},   {"vi", "của"},  {"id", "dan"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(stop_word_list(c.code).empty()) << c.code;
    EXPECT_TRUE(stop_word_set(c.code).count(c.word)) << c.code << " " << c.word;
  }
}

TEST(StopWordListTest, ListsHoldFunctionWordsOnly) {
  // Words a question about code, logs or documents searches for, and negations, are never
  // stop words; the function words around them are.
  struct Case {
    std::string_view code;
    std::string_view word;
    bool stop;
  };
  // The table mixes true and false expectations, so an empty set or one holding every word cannot
  // pass. Romanian is checked in both its comma-below and cedilla spellings, so both must be
  // listed.
  const Case cases[] = {
      {"en", "the", true},       {"en", "which", true},    {"en", "take", true},
      {"en", "test", false},     {"en", "name", false},    {"en", "value", false},
      {"en", "get", false},      {"en", "make", false},    {"en", "run", false},
      {"en", "line", false},     {"en", "number", false},  {"en", "state", false},
      {"en", "order", false},    {"en", "system", false},  {"en", "new", false},
      {"en", "id", false},       {"en", "page", false},    {"en", "open", false},
      {"en", "not", false},      {"en", "no", false},      {"en", "error", false},
      {"en", "file", false},     {"en", "first", false},   {"en", "information", false},
      {"de", "und", true},       {"de", "nicht", false},   {"de", "keine", false},
      {"de", "zeit", false},     {"de", "beispiel", false}, {"de", "neue", false},
      {"de", "suche", false},    {"de", "teil", false},    {"de", "tag", false},
      {"hu", "az", true},        {"hu", "nem", false},     {"hu", "új", false},
      {"hu", "év", false},       {"hu", "cikk", false},
      {"id", "yang", true},      {"id", "tidak", false},   {"id", "masalah", false},
      {"id", "jumlah", false},   {"id", "waktu", false},   {"id", "kembali", false},
      {"id", "keadaan", false},  {"id", "baru", false},
      {"ko", "그리고", true},    {"ko", "시간", false},    {"ko", "아니", false},
      {"sv", "och", true},       {"sv", "inte", false},    {"sv", "nummer", false},
      {"sv", "långsam", false},  {"sv", "dag", false},
      {"cs", "a", true},         {"cs", "ne", false},      {"cs", "strana", false},
      {"ro", "și", true},        {"ro", "şi", true},       {"ro", "nu", false},
      {"ro", "timp", false},     {"pl", "nie", false},     {"pl", "roku", false},
      {"fi", "ei", false},       {"fi", "vuonna", false},  {"ar", "لا", false},
      {"ar", "عدد", false},      {"fr", "pas", false},     {"es", "no", false},
      {"pt", "não", false},      {"it", "non", false},     {"nl", "niet", false},
      {"da", "ikke", false},     {"no", "ikke", false},    {"ru", "не", false},
      {"uk", "не", false},       {"el", "δεν", false},     {"tr", "değil", false},
      {"hi", "नहीं", false},     {"ja", "ない", false},    {"zh", "不", false},
      {"vi", "không", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stop_word_set(c.code).count(c.word) > 0, c.stop) << c.code << " " << c.word;
  }
  // Phrases can never equal one word of a text, so no list keeps one.
  for (std::string_view code : {"de", "ko", "vi"}) {
    for (std::string_view w : stop_word_list(code)) EXPECT_EQ(w.find(' '), std::string_view::npos) << code;
  }
}

// For German, every list word is in the set and every set word appears in the list, so the set
// holds the list's words with nothing added or lost.
TEST(StopWordListTest, SetHoldsExactlyTheListWords) {
  const auto list = stop_word_list("de");
  const StopWordSet& set = stop_word_set("de");
  for (auto w : list) EXPECT_TRUE(set.count(w)) << w;
  for (auto w : set) EXPECT_NE(std::find(list.begin(), list.end(), w), list.end()) << w;
  // The capitalised form is absent, so a caller must lowercase a word before looking it up.
  EXPECT_FALSE(set.count("Und"));  // lists are lowercase; lookups are exact
}

// Codes match exactly: empty, unknown, upper case, a full language name and a one-letter prefix
// all give an empty list. stop_word_set returns the very object used for "en", as the address
// comparison proves.
TEST(StopWordListTest, UnknownCodesFallBackToEnglish) {
  for (std::string_view code : {"", "xx", "EN", "english", "e"}) {
    EXPECT_TRUE(stop_word_list(code).empty()) << code;
    EXPECT_EQ(&stop_word_set(code), &stop_word_set("en")) << code;
  }
}

}  // namespace
}  // namespace tersify
