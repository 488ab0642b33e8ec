#include "words.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "langdetect_samples.h"
#include "unicode_words.h"

namespace tersify {
namespace {

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return {views.begin(), views.end()};
}

std::vector<std::string> icu_words(std::string_view text) {
  std::vector<std::string_view> out;
  icu_word_spans(text, out);
  return strings(out);
}

std::vector<std::string> ascii_words(std::string_view text) {
  std::vector<std::string_view> out;
  ascii_word_spans(text, out);
  return strings(out);
}

std::string_view sample(std::string_view code) {
  for (const auto& s : testing::kLanguageSamples) {
    if (s.code == code) return s.text;
  }
  ADD_FAILURE() << "no sample for " << code;
  return {};
}

TEST(LowercaseWordsTest, SegmentsAndLowercases) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"Hello, WORLD! 42", {"hello", "world", "42"}},
      {"--- ... ---", {}},
      {"", {}},
      {"get_user_name", {"get_user_name"}},
      {"don't __init__ ___", {"don't", "__init__"}},
      // Plain UAX #29: ":" joins letters, "@" is no letter, "." and "," join digits.
      {"e.g. 3.14 1,000 a:b user@example.com", {"e.g", "3.14", "1,000", "a:b", "user", "example.com"}},
      {"a.1 1.a a..b", {"a", "1", "1", "a", "a", "b"}},
      // Full lowercase mapping: final sigma, dotted capital I.
      {"ΟΔΟΣ Σ", {"οδος" /* final form */, "σ"}},
      {"\u0130stanbul Stra\u00dfe", {"i\u0307stanbul", "stra\u00dfe"}},
      // No dictionary: ideographs one by one, katakana runs and Hangul words whole.
      {"日本語テキスト v2버전 한국어", {"日", "本", "語", "テキスト", "v2버전", "한국어"}},
      {"\u00c9t\u00e9 caf\u00e9\u0301 na\u00efve", {"\u00e9t\u00e9", "caf\u00e9\u0301", "na\u00efve"}},
      {"x\u00b2 \u0661\u0662\u0663 \U0001F44D ok", {"x", "\u00b2", "\u0661\u0662\u0663", "ok"}},
      {"it\u2019s\u00a0fine", {"it\u2019s", "fine"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lowercase_words(c.text), c.words) << c.text;
  }
  // The capital sigma at the end of a word becomes the final form.
  EXPECT_EQ(lowercase_words("ΟΔΟΣ")[0], "\u03bf\u03b4\u03bf\u03c2");
}

TEST(LowercaseWordsTest, WordSpansAreViewsOfTheOriginalText) {
  std::string text = "Hello Wörld foo_BAR";
  auto spans = word_spans(text);
  ASSERT_EQ(strings(spans), (std::vector<std::string>{"Hello", "Wörld", "foo_BAR"}));
  for (auto s : spans) {
    EXPECT_GE(s.data(), text.data());
    EXPECT_LE(s.data() + s.size(), text.data() + text.size());
  }
}

TEST(LowercaseWordsTest, InvalidUtf8NeverLeaksIntoWords) {
  const std::string text = std::string("ab\xff") + "cd \xc3 x\xe2\x82" + "yz \xed\xa0\x80q";
  auto words = lowercase_words(text);
  EXPECT_EQ(words, (std::vector<std::string>{"ab", "cd", "x", "yz", "q"}));
}

// Every string of up to four characters over the ASCII classes that matter to the rules.
TEST(AsciiWordsTest, MatchesIcuOnAllShortStrings) {
  const std::string alphabet = "aZ1_.:,;' \"@-\n";
  std::vector<std::string> frontier = {""};
  size_t checked = 0;
  for (int len = 1; len <= 4; ++len) {
    std::vector<std::string> next;
    for (const auto& prefix : frontier) {
      for (char c : alphabet) {
        std::string s = prefix + c;
        ASSERT_EQ(ascii_words(s), icu_words(s)) << "[" << s << "]";
        ++checked;
        next.push_back(std::move(s));
      }
    }
    frontier = std::move(next);
  }
  EXPECT_GT(checked, 40000u);
}

TEST(AsciiWordsTest, MatchesIcuOnRandomText) {
  std::mt19937 rng(12345);
  const std::string alphabet = "abcXYZ0189_.:,;'\" \t\r\n@-/()!?#";
  for (int round = 0; round < 20000; ++round) {
    std::string s(rng() % 40, ' ');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    ASSERT_EQ(ascii_words(s), icu_words(s)) << "[" << s << "]";
  }
  // Every ASCII byte, controls included.
  for (int round = 0; round < 2000; ++round) {
    std::string s(rng() % 64, ' ');
    for (char& c : s) c = static_cast<char>(rng() % 128);
    ASSERT_EQ(ascii_words(s), icu_words(s)) << "round " << round;
  }
}

// Mixed text is cut at ASCII white space next to ASCII; the pieces must segment exactly
// as ICU does on the whole text, whatever surrounds the cuts.
TEST(AsciiWordsTest, MixedTextMatchesIcu) {
  const std::vector<std::string> pieces = {
      "a", "Z", "1", "_", ".", ":", ",", "'", " ", "  ", "\t", "\n", "\r\n", "-",
      "\u00e9", "\u0301" /* combining acute */, "\u064b" /* Alphabetic combining mark */, "\u200d" /* ZWJ */, "\u00ad" /* soft hyphen */,
      "\u00a0", "\u3000", "\u2019", "\u00b7", "日", "本", "ア", "한", "\u0e2a", "\u05d0", "\"",
      "\U0001F1E9", "\U0001F1EA" /* regional indicators */, "\U0001F44D", "\u0661", "\xff",
      // Long enough to end a stretch handed to ICU.
      " the quick brown fox, jumps over the lazy dog's back ", "\nx.y_z 1,2.3 a:b don't\t\tstop here now\n"};
  std::mt19937 rng(777);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    size_t n = rng() % 16;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(strings(word_spans(s)), icu_words(s)) << "[" << s << "]";
  }
  // A run of spaces followed by a mark is one segment, and an Alphabetic mark makes it a
  // word: the run must not be cut.
  for (std::string s : {"braa  \u064baaaa ", "x   \u064b", "  \u064b"})
    EXPECT_EQ(strings(word_spans(s)), icu_words(s)) << "[" << s << "]";
}

// A symbol between ASCII characters (a fold's "×", an em dash) is handled without ICU
// when no rule can join across it; every other character must still reach ICU.
TEST(AsciiWordsTest, LoneSymbolsBetweenAsciiMatchIcu) {
  const std::vector<std::string> contexts[] = {
      {"a", "b"}, {"1", "2"}, {"a.", ".b"}, {"1,", ",2"}, {"a:", "'b"}, {"x", ""}, {"", "y"},
      {"a ", " b"}, {"_", "_"}, {"a", "\u0308b"}, {"a", "\u200d"}, {"[", "3: (1..3)]"}};
  std::string c;
  for (UChar32 cp = 0x80; cp <= 0x2FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp > 0x3400 && cp < 0x1F000 && cp % 7 != 0) continue;  // a sample of the rest
    c.clear();
    icu::UnicodeString(cp).toUTF8String(c);
    for (const auto& ctx : contexts) {
      const std::string s = ctx[0] + c + ctx[1];
      ASSERT_EQ(strings(word_spans(s)), icu_words(s)) << "U+" << std::hex << cp << " in [" << s << "]";
    }
  }
  const std::vector<std::string> pieces = {
      "a", "Z", "1", "_", ".", ":", ",", "'", " ", "\n", "-", "[", "]", "(",
      "\u00d7", "\u2014", "\u2013", "\u2026", "\u00f7", "\u201c", "\u201d", "\u00ab", "\u2192",
      "\u00a9", "\u2122", "\u00b7", "\u2019", "\u2027", "\u00a0", "\u0301", "\u200d", "\u00ad",
      "\U0001F44D", "\u2714", "\u00e9"};
  std::mt19937 rng(4242);
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t n = rng() % 14;
    for (size_t i = 0; i < n; ++i) s += pieces[rng() % pieces.size()];
    ASSERT_EQ(strings(word_spans(s)), icu_words(s)) << "[" << s << "]";
  }
}

TEST(AsciiWordsTest, LongTextsMatchIcu) {
  for (const auto& s : testing::kLanguageSamples) {
    std::string text = std::string(s.text) + "\n  value_1 = obj.field; // TODO: fix it's\n" + std::string(s.text);
    EXPECT_EQ(strings(word_spans(text)), icu_words(text)) << s.code;
  }
  std::string english(sample("eng"));
  EXPECT_EQ(ascii_words(english), icu_words(english));
}

std::string icu_lowercase(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

TEST(ToLowerFullTest, MatchesIcuFullMappingOnEveryCodePoint) {
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    icu::UnicodeString(c).toUTF8String(ch);
    ASSERT_EQ(to_lower_full(ch), icu_lowercase(ch)) << std::hex << c;
    std::string word = "Xa" + ch + "B";
    ASSERT_EQ(to_lower_full(word), icu_lowercase(word)) << std::hex << c;
  }
}

TEST(ToLowerFullTest, ContextAndSpecialMappings) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // final sigma
      {"\u03a3", "\u03c3"},                                        // alone: not final
      {"\u03a3\u0391", "\u03c3\u03b1"},                              // initial: not final
      {"\u0130", "i\u0307"},
      {"ABC\u00c9", "abc\u00e9"},
      {"a\xff" "B", "a\xff" "b"},  // invalid bytes kept
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(WordIteratorTest, ClonesAreIndependent) {
  auto a = new_word_iterator();
  auto b = new_word_iterator();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a.get(), b.get());
}

TEST(ExtractTermsTest, SplitsAtUnderscoresAndFilters) {
  struct Case {
    std::string text;
    StopWordSet stop;
    std::unordered_set<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"get_user_name", {}, {"get", "user", "name"}},
      {"a_b", {}, {}},
      {"x__yz", {}, {"yz"}},
      {"Foo_Bar foo", {}, {"Foo", "Bar", "foo"}},        // case unchanged
      {"the cat and the hat_the", {"the", "and"}, {"cat", "hat"}},
      {"é_ab ü", {}, {"é", "ab", "ü"}},                  // two bytes, one character
      {"user.name 3.14 -- !!", {}, {"user.name", "3.14"}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_terms(c.text, c.stop), c.terms) << c.text;
  }
}

TEST(ExtractTermsTest, QuestionsKeepTheirContentWords) {
  // Lowercased, as the callers pass questions; the stop words are the ones picked for the text.
  struct Case {
    std::string text;
    std::unordered_set<std::string> terms;
  };
  const std::vector<Case> cases = {
      {"what order are the parts placed in?", {"order", "parts", "placed"}},
      {"which system information value shows the first line number of the state?",
       {"system", "information", "value", "shows", "first", "line", "number", "state"}},
      {"please run the tests and show me the line number where the state machine fails",
       {"please", "run", "tests", "show", "line", "number", "state", "machine", "fails"}},
      {"get_user_name returns the wrong value for new users; fix the test",
       {"get", "user", "name", "returns", "wrong", "value", "new", "users", "fix", "test"}},
      {"take a screenshot of example.com and open the page", {"screenshot", "example.com", "open", "page"}},
      {"no such file or directory: error opening config.yaml, test not run",
       {"no", "file", "directory", "error", "opening", "config.yaml", "test", "not", "run"}},
      {"make fails: get returns the wrong id", {"make", "fails", "get", "returns", "wrong", "id"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_terms(c.text, stop_words_for(c.text)), c.terms) << c.text;
  }
}

TEST(StopWordsForTest, PicksTheDetectedLanguage) {
  struct Case {
    std::string_view text;
    std::string_view list;
  };
  const std::vector<Case> cases = {
      {sample("eng"), "en"}, {sample("deu"), "de"}, {sample("rus"), "ru"}, {sample("jpn"), "ja"},
      {sample("cmn"), "zh"}, {sample("ind"), "id"}, {sample("ell"), "el"}, {sample("vie"), "vi"},
      // Short or ambiguous: English.
      {"", "en"}, {"Der Hund", "en"}, {"hello world", "en"}, {"ok let's go", "en"},
      {"import numpy as np; x = np.zeros(10)", "en"},
      // Detected with confidence, but no list of its own: English.
      {"Ndị mmadụ niile bụ ndị a mụrụ nweere onwe ha, ha nwekwara ugwu na ikike nke ha.", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(&stop_words_for(c.text), &stop_word_set(c.list)) << c.text.substr(0, 40);
  }
}

TEST(StopWordsForTest, DetectsOnTheFirst8192BytesOnly) {
  std::string german(sample("deu")), english(sample("eng"));
  std::string de_first, en_first;
  while (de_first.size() < 8192) de_first += german + " ";
  de_first.resize(8192);
  while (de_first.size() < 20000) de_first += english + " ";
  while (en_first.size() < 8192) en_first += english + " ";
  en_first.resize(8192);
  while (en_first.size() < 20000) en_first += german + " ";
  EXPECT_EQ(&stop_words_for(de_first), &stop_word_set("de"));
  EXPECT_EQ(&stop_words_for(en_first), &stop_word_set("en"));
}

TEST(StopWordsForTest, DetectionPrefixKeepsWholeCharacters) {
  struct Case {
    std::string text;
    size_t prefix;
  };
  const std::string a8191(8191, 'a');
  const std::vector<Case> cases = {
      {"", 0},
      {std::string(8192, 'a'), 8192},
      {std::string(20000, 'a'), 8192},
      {a8191 + "é" + "bbb", 8191},         // byte 8,192 is the second of two
      {a8191 + "aé", 8192},                // character ends exactly at the cut
      {a8191.substr(2) + "👍" + "x", 8189},  // byte 8,192 is the last of four
      {std::string(8188, 'a') + std::string(8, '\x80'), 8189},  // stray continuation bytes: three back at most
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detection_prefix(c.text).size(), c.prefix) << c.text.size();
    EXPECT_EQ(detection_prefix(c.text).data(), c.text.data());
  }
}

TEST(StopWordsForTest, CutInsideACharacterFallsBackToItsStart) {
  // Two-byte Cyrillic letters from an odd offset: byte 8,192 is a continuation byte.
  std::string body;
  while (body.size() < 9000) body += std::string(sample("rus")) + " ";
  std::string text = body;
  if ((static_cast<unsigned char>(text[8192]) & 0xC0) != 0x80) text = "x" + body;
  ASSERT_EQ(static_cast<unsigned char>(text[8192]) & 0xC0, 0x80);
  EXPECT_EQ(&stop_words_for(text), &stop_word_set("ru"));
}

TEST(FailureRegexTest, MatchesFailureWords) {
  struct Case {
    std::string_view line;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"Build FAILED", true},
      {"assertion failed", true},
      {"testfailures", true},  // "failure" matches inside a word
      {"FATAL: out of memory", true},
      {"thread 'main' panicked at src/main.rs:2", true},
      {"Traceback (most recent call last):", true},
      {"Segfault at 0x0", true},
      {"not ok 3 - parses input", true},
      {"Error: x", true},
      {"java.lang.NullPointerException", false},  // whole words only
      {"Exception in thread main", true},
      {"failing", false},
      {"errors", false},
      {"error_code = 0", false},   // "_" is a word character
      {"\u00e9error", false},      // so is any Unicode letter
      {"no problems here", false},
      {"notok", false},
  };
  const Regex& re = failure_regex();
  for (const auto& c : cases) {
    EXPECT_EQ(re.contains(c.line), c.matches) << c.line;
  }
  EXPECT_EQ(&failure_regex(), &re);
}

TEST(WordHelpersTest, ConcurrentUseAgreesWithSerialUse) {
  const std::string mixed = std::string(sample("rus")) + " get_user_name " + std::string(sample("jpn"));
  const auto words = lowercase_words(mixed);
  const auto* stops = &stop_words_for(sample("fra"));
  std::vector<std::thread> threads;
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      for (int i = 0; i < 50; ++i) {
        good &= lowercase_words(mixed) == words;
        good &= &stop_words_for(sample("fra")) == stops;
        good &= failure_regex().contains("Build FAILED");
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
}  // namespace tersify
