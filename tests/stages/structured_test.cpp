/*
 * Checks looks_structured, which tells data from prose. The cases cover whole-text JSON, records
 * joined by "},{", line rules for delimiters and key-value pairs, and a punctuation-density rule.
 * They also cover table headers made of a bracketed count and braced fields over indented rows,
 * and JSON nested deeper than the parser accepts, which must give a verdict rather than an error.
 */
#include "stages/structured.h"

#include <gtest/gtest.h>

#include <string>

namespace tersify {
namespace {

// One case shape serves all three tables: a label printed on failure, the text, and the expected
// verdict.
struct Case {
  const char* name;
  std::string text;
  bool expected;
};

TEST(LooksStructuredTest, Rules) {
  // In these cases, three lines with two commas each qualify but lines with two, two and one comma
  // do not, while one tab-free line among three tab lines still passes. A key is the text before
  // the first "=" or ":", at most 40 characters long and without a full stop. A separator at the
  // very start or end of a line does not form a pair.
  const Case cases[] = {
      {"empty", "", false},
      {"white space only", " \n\t\u00a0\u3000 ", false},
      {"JSON array of numbers", "[1, 2, 3]", true},
      {"JSON object with surrounding space", "\n  {\"a\": 1}\n", true},
      {"records without valid JSON", "x },{ y", true},
      {"records with a space", "a }, { b", true},
      {"brace start that does not parse falls through", "{ this is not json at all }", false},
      {"JSON with trailing text falls through", "[1] and more words here", false},
      {"two lines are too few for the line rules", "a,b\nc,d", false},
      {"three lines with two commas each", "a,b,c\nd,e,f\ng,h,i", true},
      {"two, two and one comma", "a,b,c\nd,e,f\ng,h", false},
      {"tab columns", "a\tb\nc\td\ne\tf\ng h", true},
      {"pipe table with blank lines", "| a | b |\n\n| 1 | 2 |\r\n| 3 | 4 |\n", true},
      {"semicolons", "a;b\nc;d\ne;f", true},
      {"key-value lines", "name: tersify\nversion = 1\nmode: fast", true},
      {"short phrase key with prose after it",
       "Note to self: call back later today\nThe plan: go home\nBest part: the end", true},
      {"full stop in the key", "Mr. Smith: hello there\nDr. Who: yes indeed\nSt. Paul: fine", false},
      {"key longer than 40 characters",
       "this key is much longer than forty characters in all: x\n"
       "another key that is also much too long to count here: y\n"
       "and a third one that again runs well past the limit: z",
       false},
      {"key of exactly 40 characters",
       std::string(40, 'k') + ": v\n" + std::string(40, 'k') + ": w\n" + std::string(40, 'k') + ": x",
       true},
      {"key of 41 characters",
       std::string(41, 'k') + ": v\n" + std::string(41, 'k') + ": w\n" + std::string(41, 'k') + ": x",
       false},
      {"the first of \"=\" and \":\" splits the key", "a=b. c: d\ne=f. g: h\ni=j. k: l", true},
      {"a full stop before the first separator", "a. b: c=d\ne. f: g=h\ni. j: k=l", false},
      {"colon as last character", "Items:\nMore:\nOthers:", false},
      {"colon as first character", ":a\n:b\n:c", false},
      {"a thread of prose replies nested deeper than the parser takes",
       [] {
         std::string head, tail;
         // Each of the 600 levels opens an object whose replies array holds the next level, and
         // tail closes them all. The text is balanced but deeper than the parser takes, and it
         // must still come out true.
         for (int i = 0; i < 600; ++i) {
           head += "{\"author\": \"user" + std::to_string(i) +
                   "\", \"body\": \"I think the failing build is caused by the cache key that "
                   "the release pipeline computes from the lockfile\", \"replies\": [";
           tail += "]}";
         }
         return head + tail;
       }(),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_structured(c.text), c.expected) << c.name;
  }
}

// Rule 5: at least 40 non-white-space characters, of which 22 per cent or more are
// neither letters nor digits.
TEST(LooksStructuredTest, PunctuationDensityThresholds) {
  // Builds runs of the letter 'a' followed by symbols alternating " -" and " #". Spaces are not
  // counted, so text(31, 9) has 40 counted characters with 9 symbols, which is 22.5 per cent.
  auto text = [](int letters, int symbols) {
    std::string s(static_cast<size_t>(letters), 'a');
    for (int i = 0; i < symbols; ++i) s += i % 2 ? " #" : " -";
    return s;
  };
  // 22 symbols out of 100 is exactly 22 per cent and passes, while 21 fails. 39 symbols alone fail
  // the 40-character minimum.
  const Case cases[] = {
      {"40 with 9 symbols (22.5%)", text(31, 9), true},
      {"40 with 8 symbols (20%)", text(32, 8), false},
      {"39 characters, all symbols", std::string(39, '#'), false},
      {"100 with 22 symbols", text(78, 22), true},
      {"100 with 21 symbols", text(79, 21), false},
      // Non-ASCII letters and digits count as alphanumeric.
      {"Cyrillic prose", "Привет мир это обычный текст на русском языке без символов", false},
      {"fullwidth digits and Han", "一二三四五六七八九十１２３４５６７８９０一二三四五六七八九十１２３４５６７８９０", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_structured(c.text), c.expected) << c.name;
  }
}

TEST(LooksStructuredTest, ToonTables) {
  // A header is an optional key, a count in brackets, field names in braces and a colon ending the
  // line, followed by indented rows. "[1] see the notes" has no braces, and text after the colon
  // rules a header out.
  const Case cases[] = {
      {"one column of pod phases",
       "[5]{phase}:\n  Running\n  Pending\n  Running\n  Failed\n  Running", true},
      {"keyed header, quoted commas in some rows",
       "warnings[4]{file,warning}:\n  src/io.c,unused variable 'n'\n"
       "  src/net.c,\"conversion from 'long' to 'int', consider a cast\"\n"
       "  src/io.c,unused variable 'n'\n  src/main.c,unused parameter 'argc'",
       true},
      {"quoted key and a tab delimiter", "\"my list\"[2\t]{a\tb}:\n  1\tx y\n  2\tz w", true},
      {"header without rows falls through", "[2]{phase}:", false},
      {"rows must be indented", "[2]{phase}:\nRunning\nPending", false},
      {"a footnote mark is no header", "[1] see the notes below:\n  first note here\n  second", false},
      {"text after the colon is no table header", "[3]{a}: three rows\n  follow here", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_structured(c.text), c.expected) << c.name;
  }
}

TEST(LooksStructuredTest, DeepNestingIsNotAnError) {
  // 100000 "[" characters are all punctuation and must return true despite the depth. 5000 "["
  // before 100000 letters is under 5 per cent punctuation (5000 of 105000). One "{", 50 letters
  // and 5000 more "{" is about 99 per cent (5001 of 5051).
  std::string deep(100000, '[');
  EXPECT_TRUE(looks_structured(deep));  // all punctuation
  const std::string braces = "{" + std::string(50, 'a') + std::string(5000, '{');
  EXPECT_FALSE(looks_structured(std::string(5000, '[') + std::string(100000, 'a')));
  EXPECT_TRUE(looks_structured(braces));
}

}  // namespace
}  // namespace tersify
