/*
 * Tests line templating. Masking turns variable tokens such as numbers, quoted strings,
 * timestamps, UUIDs, hex and IP addresses into "{}" slots and collects their values. White-space
 * helpers collapse or split on Unicode white space. slot_values reads a slot's words back out of a
 * line by matching the template's literal words. Folding merges lines of one shape into a single
 * template line with a count and a value list, and keeps the input whenever the result would not
 * be shorter. Each test walks a table of cases and prints the failing input with its assertion.
 */
#include "stages/toolout/template.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "stages/toolout/lines.h"

namespace tersify {
namespace {

// Appends a line feed after every line, the last one included, so any non-empty list gives text
// ending in "\n" and an empty list gives "".
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

// Each case is checked twice: once for the template and values, and once through the writer that
// produces only the template. Only the shown lengths are pinned: the 14-character hex word
// "deadbeefcafe01" is masked while the 8-character "deadbeef" stays. In "v1.2.3", "1.2" is read as
// one decimal, which leaves ".3" with "3" as a second value.
TEST(MaskVariablesTest, TokensAndTemplate) {
  struct Case {
    const char* line;
    const char* template_text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"request 1 done", "request {} done", {"1"}},
      {"took 3.25 s", "took {} s", {"3.25"}},
      {R"(say "hi 42 there" now)", "say {} now", {R"("hi 42 there")"}},
      {R"(empty "" quote)", "empty {} quote", {R"("")"}},
      {"at 2024-01-01T10:00:00.123+02:00 ok", "at {} ok", {"2024-01-01T10:00:00.123+02:00"}},
      {"at 2024-01-01 10:00:00Z ok", "at {} ok", {"2024-01-01 10:00:00Z"}},
      {"id 123e4567-e89b-12d3-a456-426614174000 x", "id {} x", {"123e4567-e89b-12d3-a456-426614174000"}},
      {"addr 0xDEADbeef", "addr {}", {"0xDEADbeef"}},
      {"sha deadbeefcafe01 ok", "sha {} ok", {"deadbeefcafe01"}},
      {"short deadbeef ok", "short deadbeef ok", {}},
      {"from 10.0.0.255:8080", "from {}:{}", {"10.0.0.255", "8080"}},
      // The first alternative that matches wins: the quoted string, not the number.
      {R"(code "12")", "code {}", {R"("12")"}},
      {"v1.2.3", "v{}.{}", {"1.2", "3"}},
      {"a1b2", "a{}b{}", {"1", "2"}},
      // Unicode digits are digits.
      {"n=\xD9\xA3\xD9\xA4", "n={}", {"\xD9\xA3\xD9\xA4"}},
      // White space collapses; a space after a placeholder survives.
      {"  lead\t\t1  2 ", " lead {} {} ", {"1", "2"}},
      {"x\xE3\x80\x80y", "x y", {}},
      {"", "", {}},
      {"{} 5", "{} {}", {"5"}},
  };
  // The template alone, written over a buffer that still holds an earlier line's.
  std::string reused = "leftover {} from before";
  // reused still holds the previous case's template on each pass, so the equality on the next
  // check only holds if mask_template_into overwrites the buffer instead of appending to it.
  for (const Case& c : cases) {
    const MaskedLine m = mask_variables(c.line);
    EXPECT_EQ(m.template_text, c.template_text) << c.line;
    EXPECT_EQ(m.values, c.values) << c.line;
    mask_template_into(c.line, reused);
    EXPECT_EQ(reused, c.template_text) << c.line;
  }
}

// Each case appends text to a buffer that already holds before. The output shows that no space is
// added when the buffer already ends in one: "x " plus "  a" gives "x a". A white-space run is
// added as one space when the buffer does not end in one: "x" gives "x a" and "{}" gives "{} a".
TEST(PushCollapsingWhitespaceTest, Cases) {
  struct Case {
    const char* before;
    const char* text;
    const char* after;
  };
  const Case cases[] = {
      {"", "a  b", "a b"},
      {"", "  a", " a"},
      {"x ", "  a", "x a"},
      {"x", "  a", "x a"},
      {"{}", " a", "{} a"},
      {"", "a\r\n\t\v\f b", "a b"},
      {"", "a\xC2\x85" "b\xE2\x80\xA8" "c", "a b c"},  // NEL, LINE SEPARATOR
      {"", "a\xE1\xA0\x8E" "b", "a\xE1\xA0\x8E" "b"},  // U+180E is not White_Space
      {"", "\xFF \xFE", "\xFF \xFE"},                  // invalid bytes kept as they are
  };
  for (const Case& c : cases) {
    std::string out = c.before;
    push_collapsing_whitespace(out, c.text);
    EXPECT_EQ(out, c.after) << c.before << "|" << c.text;
  }
}

// Words are views into text, split on runs of Unicode white space such as U+3000 and U+00A0 in the
// cases. Bytes that are not valid UTF-8 stay inside their word.
TEST(WhitespaceWordsTest, Cases) {
  struct Case {
    const char* text;
    std::vector<std::string_view> words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"  a  bc\td ", {"a", "bc", "d"}},
      {"x\xE3\x80\x80y\xC2\xA0z", {"x", "y", "z"}},
      {"\xFF\xFE a", {"\xFF\xFE", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(whitespace_words(c.text), c.words) << c.text;
}

// Worked trace for "GET {} took {}" on "GET /a /b took 5 ms": "GET" matches, the first slot takes
// words up to the literal "took", giving "/a /b", and the last slot takes the rest, giving "5 ms".
// A slot with no words left yields "".
TEST(SlotValuesTest, Cases) {
  struct Case {
    const char* template_text;
    const char* line;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"GET {} took {}", "GET /a took 5ms", {"/a", "5ms"}},
      {"GET {} took {}", "GET /a /b took 5 ms", {"/a /b", "5 ms"}},
      {"{} failed", "job 7 failed", {"job 7"}},
      {"{} failed", "failed", {""}},
      // A literal that does not match is skipped without consuming a word.
      {"GET {} done", "PUT x done", {"PUT x"}},
      // No later word equals the next literal: the rest is taken.
      {"a {} b", "a x y z", {"x y z"}},
      // Adjacent placeholders: the second one is empty.
      {"a {} {} b", "a 1 2 b", {"1 2", ""}},
      // No word left.
      {"a b {}", "a b", {""}},
      {"  a   {}  ", "a 1", {"1"}},
      // A literal "{}" in the text is a placeholder.
      {"x {} y", "x {} y", {"{}"}},
      {"plain", "plain", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(slot_values(c.template_text, c.line), c.values) << c.template_text << "|" << c.line;
  }
}

// Three lines of one shape (same word count, length and characters at the sampled
// positions), numbers in a step of one.
const std::vector<std::string> kJobs = {"job 1 finished with code 0", "job 2 finished with code 0",
                                        "job 3 finished with code 0"};
// The fold expected for kJobs: the shared template, then a bracket holding the marker bytes, the
// count 3, and the values 1, 2, 3 written as the range (1..3).
const std::string kJobsFold = "job {} finished with code 0 [\xC3\x97" "3: (1..3)]";

// The "fold would be longer" case shows the length check. The input "a 1\na 2\na 3\n" is 12 bytes,
// while "a {} [\xC3\x97" "3: (1..3)]" would be 18, so nothing changes. The values 110, 1100 and
// 2100 are not a step-of-one run, so each one is listed in its own parentheses. A folded line
// takes the place of its group's first line, and other lines keep their order. Expected texts
// carry no final line feed, while an input ending in "\n\n" keeps one trailing "\n".
TEST(FoldTemplatesTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    bool changed;
    std::string expected;  // checked only when changed
  };
  const Case cases[] = {
      {"too few lines", "request 1 done\nrequest 2 done\n", false, ""},
      {"consecutive run", "request 1 done\nrequest 2 done\nrequest 3 done\n", true,
       "request {} done [\xC3\x97" "3: (1..3)]"},
      {"consecutive run, CRLF", "request 1 done\r\nrequest 2 done\r\nrequest 3 done\r\n", true,
       "request {} done [\xC3\x97" "3: (1..3)]"},
      {"run between other lines", "start\nrequest 1 done\nrequest 2 done\nrequest 3 done\nend", true,
       "start\nrequest {} done [\xC3\x97" "3: (1..3)]\nend"},
      {"fold would be longer", "a 1\na 2\na 3\n", false, ""},
      {"identical lines without variables", "hello world\nhello world\nhello world\n", false, ""},
      {"separated lines of one shape",
       kJobs[0] + "\nalpha beta\n" + kJobs[1] + "\ngamma delta\n" + kJobs[2] + "\n", true,
       kJobsFold + "\nalpha beta\ngamma delta"},
      {"shapes joined by similarity",
       "job 110 finished with code 0\nx\njob 1100 finished with code 0\ny\njob 2100 finished with code 0\n",
       true, "job {} finished with code 0 [\xC3\x97" "3: (110) (1100) (2100)]\nx\ny"},
      {"final blank line kept", kJobs[0] + "\nalpha beta\n" + kJobs[1] + "\n" + kJobs[2] + "\n\n", true,
       kJobsFold + "\nalpha beta\n"},
      {"folded lines are not bucketed",
       kJobs[0] + " [\xC3\x97\nalpha beta\n" + kJobs[1] + " [\xC3\x97\ngamma delta\n" + kJobs[2] + " [\xC3\x97\n",
       false, ""},
      {"plain words do not fold",
       "user alice logged in\nx\nuser grace logged in\ny\nuser bruce logged in\n", false, ""},
      {"blank lines are not a group", "\n \n\t\n  \n", false, ""},
  };
  // r.text is compared only for changed cases; unchanged cases leave the expected text empty, and
  // their result text is not asserted.
  for (const Case& c : cases) {
    const FoldResult r = fold_templates(c.text);
    EXPECT_EQ(r.changed, c.changed) << c.name;
    if (c.changed) EXPECT_EQ(r.text, c.expected) << c.name;
  }
}

// A cut keeps a fenced block byte for byte or drops it: folding leaves its lines alone,
// and never folds a fence line away. Repeats inside a block still count as repeats.
TEST(FoldTemplatesTest, FencedBlocksStayAsTheyAre) {
  // block.substr(0, 23) keeps "```text\n" (8 bytes) and "request 3 done\n" (15 bytes), so the
  // "nothing repeats" case holds a block with a single request line.
  const std::string block = "```text\nrequest 3 done\nrequest 4 done\nrequest 5 done\n```\n";
  struct Case {
    const char* name;
    std::string text;
    bool changed;
    bool repeats;
  };
  const Case cases[] = {
      {"repeats only inside a block", "intro\n" + block + "outro\n", false, true},
      {"repeats inside and around a block",
       "request 1 done\nrequest 2 done\n" + block + "request 6 done\n", true, true},
      {"fence lines of one shape", "```release-1\n```release-2\n```release-3\n", false, true},
      {"a block that is never closed folds after its opening line",
       "~~~\nrequest 1 done\nrequest 2 done\nrequest 3 done\n", true, true},
      {"nothing repeats", "intro\n" + block.substr(0, 23) + "```\noutro\n", false, false},
  };
  for (const Case& c : cases) {
    const FoldedLines folded = fold_template_lines(c.text);
    EXPECT_EQ(folded.changed(), c.changed) << c.name;
    EXPECT_EQ(folded.repeats(), c.repeats) << c.name;
    // The folded text has no final line feed while block ends with one, so "\n" is appended before
    // searching for the block byte for byte.
    if (c.text.find(block) != std::string::npos) {
      EXPECT_NE((folded.text() + "\n").find(block), std::string::npos) << c.name << "\n" << folded.text();
    }
  }
}

// The folded lines handed on to truncation are the lines of the folded text, however
// the input ends its lines: a carriage return left on a line by the first split, a
// final blank line, no final line feed.
TEST(FoldTemplatesTest, FoldedLinesAreTheLinesOfTheFoldedText) {
  // Forty log lines end in "\n", or in "\r\r\n" when i is a multiple of 4. Every fifth one is
  // followed by a cache line ending in "\r\n". At i = 0 both apply, which mixes the line endings
  // the fold must handle.
  std::string service;
  for (int i = 0; i < 40; ++i) {
    service += "2024-05-01T12:00:" + std::to_string(10 + i) + "Z INFO worker " + std::to_string(i % 3) +
               " handled request " + std::to_string(1000 + 7 * i) + (i % 4 == 0 ? "\r\r\n" : "\n");
    if (i % 5 == 0) service += "cache miss for key k" + std::to_string(i * i) + "\r\n";
  }
  const std::string cases[] = {
      "request 1 done\nrequest 2 done\nrequest 3 done\n",
      "request 1 done\r\r\nrequest 2 done\r\r\nrequest 3 done\r\r\nend\r\r\n",
      "start\r\r\nrequest 1 done\nrequest 2 done\nrequest 3 done\nend\r",
      kJobs[0] + "\nalpha beta\r\r\n" + kJobs[1] + "\n" + kJobs[2] + "\n\n",
      kJobs[0] + "\nalpha\r\r\n" + kJobs[1] + "\ngamma\r\n\r\n" + kJobs[2],
      "total 12\ndrwxr-xr-x 2 dev staff 4096 Mar 3 10:22 .\n-rw-r--r-- 1 dev staff 120 Mar 3 10:22 a_1.cc\n"
      "-rw-r--r-- 1 dev staff 4410 Mar 4 11:02 b_2.cc\n-rw-r--r-- 1 dev staff 98 Mar 5 09:12 c_3.cc\n\n",
      service,
      service + "\n\n\n",
  };
  for (const std::string& text : cases) {
    const FoldResult joined = fold_templates(text);
    FoldedLines folded = fold_template_lines(text);
    ASSERT_EQ(folded.changed(), joined.changed) << text;
    if (!joined.changed) continue;
    EXPECT_EQ(folded.text(), joined.text) << text;
    std::vector<std::string> want, got;
    // Both line lists are copied into strings so they can be compared by value, and the folded
    // side holds the views fold_template_lines hands on.
    for (std::string_view l : tool_lines(joined.text)) want.emplace_back(l);
    for (std::string_view l : folded.lines()) got.emplace_back(l);
    EXPECT_EQ(got, want) << text;
    // Moving keeps the views into the folds valid.
    const FoldedLines moved = std::move(folded);
    EXPECT_EQ(moved.text(), joined.text) << text;
  }
}

// text_after(511) yields filler shapes of 1 to 511 words, so the job lines form shape 512 and
// fold. With 512 fillers they are shape 513 and take no part, which leaves the text unchanged.
TEST(FoldTemplatesTest, OnlyTheFirst512ShapesTakePart) {
  // Filler lines of 1..k words of "x" are k distinct shapes; the job lines, separated
  // by a filler line of an existing shape, bring the next one.
  const auto text_after = [](size_t shapes) {
    std::vector<std::string> lines;
    std::string filler;
    for (size_t i = 0; i < shapes; ++i) {
      filler += i ? " x" : "x";
      lines.push_back(filler);
    }
    for (const std::string& job : kJobs) {
      lines.push_back(job);
      lines.push_back("x");
    }
    return join(lines);
  };
  const FoldResult inside = fold_templates(text_after(511));
  EXPECT_TRUE(inside.changed);
  EXPECT_NE(inside.text.find(kJobsFold), std::string::npos);
  const FoldResult outside = fold_templates(text_after(512));
  EXPECT_FALSE(outside.changed);
}

// The text mixes 200 worker lines with a cache line after every third one. Three more calls must
// each reproduce the first result byte for byte.
TEST(FoldTemplatesTest, SameResultOnEveryCall) {
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += "worker " + std::to_string(i % 7) + " handled request " + std::to_string(1000 + 13 * i) +
            " in " + std::to_string(i * 37 % 101) + "ms\n";
    if (i % 3 == 0) text += "cache miss for key k" + std::to_string(i * i) + "\n";
  }
  const FoldResult first = fold_templates(text);
  EXPECT_TRUE(first.changed);
  EXPECT_LT(first.text.size(), text.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fold_templates(text).text, first.text);
}

// Each input is one long run of a single token kind, or many distinct shapes. The test checks only
// that folding ends within a 20-second bound and that a changed result is never longer than its
// input.
TEST(FoldTemplatesTest, NeverLongerAndHostileInputStaysFast) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string many_shapes, quotes, digits, hex, mixed;
  for (int i = 0; i < 60000; ++i) {
    many_shapes += std::string(static_cast<size_t>(i % 97), 'a') + " " + std::to_string(i) + " " +
                   std::string(static_cast<size_t>(i % 89), 'b') + "\n";
  }
  quotes = std::string(200000, '"') + "x\n" + std::string(1, '"') + std::string(300000, 'q') + "\n\"\n";
  digits = std::string(500000, '7') + "x\n1\n2\n";
  hex = std::string(500000, 'a') + "g\n" + std::string(400000, 'f') + "\n0x\n";
  for (int i = 0; i < 20000; ++i) mixed += "1.2.3.4.5.6.7.8.9 \"a\" 0x1 2024-01-01T00:00:00 \xFF\n";
  const Case cases[] = {{"many shapes", many_shapes},
                        {"quotes", quotes},
                        {"digits", digits},
                        {"hex", hex},
                        {"mixed", mixed}};
  for (const Case& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    const FoldResult r = fold_templates(c.text);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 20.0) << c.name;
    if (r.changed) EXPECT_LE(r.text.size(), c.text.size()) << c.name;
  }
}

}  // namespace
}  // namespace tersify
