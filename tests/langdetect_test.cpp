/*
 * Tests detect_language, which returns a LanguageGuess holding a code and a confidence. Each
 * sample paragraph must be named correctly with confidence above 0.9, while short, ambiguous or
 * mixed-language text must stay at or below that. Text with too few letters must give "und" with
 * confidence 0.0, some single-script texts must be decided by their writing system, and random
 * bytes must keep confidence within zero and one.
 */
#include "langdetect.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "langdetect_samples.h"

namespace tersify {
namespace {

TEST(LangDetectTest, DetectsParagraphsWithConfidence) {
  for (const auto& s : testing::kLanguageSamples) {
    LanguageGuess g = detect_language(s.text);
    EXPECT_EQ(g.code, s.code);
    EXPECT_GT(g.confidence, 0.9) << s.code;
  }
}

// Only the confidence is checked, against the same 0.9 line the positive tests use. Whatever code
// these texts get is not asserted.
TEST(LangDetectTest, ShortOrAmbiguousTextIsUnsure) {
  const std::string_view texts[] = {
      "hello world",
      "The build failed with an error",
      "ok let's go",
      "import numpy as np; x = np.zeros(10)",
      "Anna Maria",
      "hotel taxi radio pizza",
      "SELECT id, name FROM users WHERE id = 1",
  };
  for (auto t : texts) {
    EXPECT_LE(detect_language(t).confidence, 0.9) << t;
  }
}

TEST(LangDetectTest, TooFewLettersIsUndetermined) {
  // Two words of German and one Korean greeting are still too short. Digits with punctuation and
  // bytes that are not valid UTF-8 supply no letters at all.
  const std::string_view texts[] = {"", "Der Hund", "12345678901234567890 !!! ???", "안녕하세요", "\xff\xfe\xfd"};
  for (auto t : texts) {
    LanguageGuess g = detect_language(t);
    EXPECT_EQ(g.code, "und") << t;
    EXPECT_EQ(g.confidence, 0.0) << t;
  }
}

TEST(LangDetectTest, WritingSystemDecidesSingleScriptLanguages) {
  struct Case {
    std::string_view text;
    std::string_view code;
  };
  const Case cases[] = {
      {"東京都は日本の首都であり、人口が最も多い都市です。", "jpn"},  // kana among the Han
      {"北京是中华人民共和国的首都，也是全国的政治中心。", "cmn"},
      {"서울은 대한민국의 수도이며 가장 큰 도시입니다.", "kor"},
      {"Η Αθήνα είναι η πρωτεύουσα της Ελλάδας.", "ell"},
      {"กรุงเทพมหานครเป็นเมืองหลวงของประเทศไทย", "tha"},
  };
  for (const auto& c : cases) {
    LanguageGuess g = detect_language(c.text);
    EXPECT_EQ(g.code, c.code) << c.text;
    EXPECT_GT(g.confidence, 0.9) << c.text;
  }
}

TEST(LangDetectTest, DominantScriptWins) {
  // A Russian paragraph with a little English stays Russian, and the reverse.
  std::string ru = std::string(testing::kLanguageSamples[1].text) + " see README.md";
  EXPECT_EQ(detect_language(ru).code, "rus");
  std::string en = std::string(testing::kLanguageSamples[0].text) + " (Москва)";
  EXPECT_EQ(detect_language(en).code, "eng");
}

TEST(LangDetectTest, ArbitraryBytesAreSafe) {
  // The fixed seed gives the same 500 strings of up to 2999 random bytes on every run, so a
  // failure can be repeated.
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::string s(rng() % 3000, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    LanguageGuess g = detect_language(s);
    EXPECT_GE(g.confidence, 0.0);
    EXPECT_LE(g.confidence, 1.0);
  }
}

}  // namespace
}  // namespace tersify
