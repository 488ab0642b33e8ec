/*
 * Tests line selection. line_weight scores a line by its failure and warning words, and term_bonus
 * adds context-term credit. keep_mask and keep_ends_mask turn scores and a budget into a keep
 * mask. push_omission, join_with_header and render_kept_lines turn a mask into output with
 * omission markers and a showing header. truncate_by_salience applies all of this to a whole text.
 * Each table pairs inputs with exact expected weights, masks or strings.
 */
#include "stages/toolout/select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/toolout/lines.h"

namespace tersify {
namespace {

// Joins lines, each with a trailing newline, into the text form the truncation functions take.
std::string lines_of(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

TEST(LineSalienceTest, Weights) {
  struct Case {
    const char* line;
    double weight;
  } cases[] = {
      {"", 0.3},
      {"   ", 0.5},
      {"\tat frame", 0.5},
      {"plain", 0.3},
      {"warning: unused", 0.6},
      {"2 warnings generated", 0.6},
      {"deprecated call", 0.6},
      {"forewarned", 0.3},
      {"error: boom", 1.0},
      {"    Error in frame", 1.0},
      {"warning and error", 1.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(line_weight(c.line), c.weight) << c.line;
}

// 0.2 per distinct term found as a whole word, case-insensitively. A term repeated in a line
// counts once, partial words such as alphabet count nothing, and four matches still give 0.6.
TEST(LineSalienceTest, TermBonus) {
  const ContextTerms terms = {"alpha", "beta", "gamma", "delta"};
  // Terms of one byte to several, one of them starting with a non-ASCII byte.
  const ContextTerms mixed = {"gr\u00f6\u00dfe", "x", "a_b"};
  struct Case {
    const char* line;
    const ContextTerms* terms;
    double bonus;
  } cases[] = {
      {"alpha beta", nullptr, 0.0},
      {"nothing here", &terms, 0.0},
      {"Alpha alpha ALPHA", &terms, 0.2},
      {"alpha beta", &terms, 0.4},
      {"alpha beta gamma delta", &terms, 0.6},
      {"alphabet alp al beta", &terms, 0.2},
      {"Gr\u00f6\u00dfe x X", &mixed, 0.4},
      {"a_b y gr\u00f6\u00dfer xx", &mixed, 0.2},
  };
  // A null terms pointer in a case means no terms, which always gives a zero bonus.
  const ContextTerms none;
  for (const Case& c : cases) {
    // Compared with a tolerance since the bonus is summed from 0.2 steps in floating point.
    EXPECT_NEAR(term_bonus(c.line, c.terms ? *c.terms : none), c.bonus, 1e-12) << c.line;
  }
}

// keep_mask always keeps two entries at each end and every entry scoring 1.0, even past the
// budget. It then fills the remaining budget by highest score, ties going to the earlier entry.
// Example: 7 entries with budget 5 keep the four ends plus the 0.9 at index 3. keep_ends_mask
// keeps the first and last entries and fills by score, so scores 0,5,1,7,0 with budget 3 keep
// indices 0, 3 and 4.
TEST(LineSelectionTest, Masks) {
  struct Case {
    const char* name;
    std::vector<double> scores;
    uint64_t budget;
    bool ends;  // keep_ends_mask instead of keep_mask
    KeepMask mask;
  } cases[] = {
      {"four entries are all ends", {0.1, 0.1, 0.1, 0.1}, 0, false, {1, 1, 1, 1}},
      {"ends beyond the budget", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3}, 3, false, {1, 1, 0, 0, 1, 1}},
      {"strong entries beyond the budget",
       {0.3, 0.3, 1.0, 0.3, 1.0, 0.3, 0.3},
       3,
       false,
       {1, 1, 1, 0, 1, 1, 1}},
      {"fill by score", {0.3, 0.3, 0.5, 0.9, 0.3, 0.3, 0.3}, 5, false, {1, 1, 0, 1, 0, 1, 1}},
      {"ties to the earlier entry", {0.3, 0.3, 0.5, 0.5, 0.5, 0.3, 0.3}, 6, false,
       {1, 1, 1, 1, 0, 1, 1}},
      {"ends mask under the limit", {0.0, 0.0, 0.0}, 3, true, {1, 1, 1}},
      {"ends mask over the limit", {0.0, 5.0, 1.0, 7.0, 0.0}, 3, true, {1, 0, 0, 1, 1}},
      {"ends mask of one entry", {2.0}, 0, true, {1}},
  };
  for (const Case& c : cases) {
    KeepMask got = c.ends ? keep_ends_mask(c.scores, c.budget) : keep_mask(c.scores, c.budget);
    EXPECT_EQ(got, c.mask) << c.name;
  }
}

TEST(LineSelectionTest, FillKeepsEarlierMarks) {
  // The budget is the total kept count and existing marks are never cleared. With two marks and
  // budget 3 only index 0 (0.9) is added; with three marks and budget 1 nothing changes.
  KeepMask mask = {false, true, false, true};
  fill_mask_by_score(mask, {0.9, 0.1, 0.8, 0.1}, 3);
  EXPECT_EQ(mask, (KeepMask{true, true, false, true}));
  fill_mask_by_score(mask, {0.9, 0.1, 0.8, 0.1}, 1);
  EXPECT_EQ(mask, (KeepMask{true, true, false, true}));
}

TEST(LineSelectionTest, Markers) {
  EXPECT_EQ(omission_marker(1), "[\u2026 1 line omitted \u2026]");
  // Counted in bytes: each ellipsis takes three bytes in UTF-8, giving 24, the size push_omission
  // weighs runs against.
  EXPECT_EQ(omission_marker(1).size(), 24u);
  EXPECT_EQ(omission_marker(12), "[\u2026 12 lines omitted \u2026]");
  // Recognition looks only at the opening and closing; any trailing byte after the closing bracket
  // fails it.
  EXPECT_TRUE(is_omission_marker("[\u2026 whatever omitted \u2026]"));
  EXPECT_FALSE(is_omission_marker("[\u2026 1 line omitted \u2026] "));

  // push_omission writes only the marker and returns true when the run, with one newline per line,
  // is strictly longer than the marker with its newline; otherwise it copies the run unchanged.
  struct Case {
    std::vector<std::string_view> run;
    bool marker;
  } cases[] = {
      {{"123456789012345678901234"}, false},   // 24 bytes + 1 = 25, marker 25: no gain
      {{"1234567890123456789012345"}, true},   // 26 > 25
      {{"a", "b", "c"}, false},
      {{"123456789012", "123456789012"}, false},  // 26 bytes against a 26-byte marker
      {{"1234567890123", "1234567890123"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    EXPECT_EQ(push_omission(c.run, out), c.marker) << c.run[0];
    if (c.marker) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0], omission_marker(c.run.size()));
    } else {
      EXPECT_EQ(out, std::vector<std::string>(c.run.begin(), c.run.end()));
    }
  }
}

TEST(LineSelectionTest, JoinWithHeader) {
  // Without a marker line nothing was dropped, so no header is added even though the total is
  // given as 9.
  EXPECT_EQ(join_with_header({"a", "b"}, 9), "a\nb");
  // Marker lines are not counted as kept, so three entries including one marker show 2 of 5.
  EXPECT_EQ(join_with_header({"a", omission_marker(3), "b"}, 5),
            "[tersify: showing 2 of 5 lines \u2014 re-run the tool for the full output]\na\n" +
                omission_marker(3) + "\nb");
  // A line of the output that looks like a marker counts as one.
  EXPECT_EQ(join_with_header({"[\u2026 x omitted \u2026]", "b"}, 2),
            "[tersify: showing 1 of 2 lines \u2014 re-run the tool for the full output]\n"
            "[\u2026 x omitted \u2026]\nb");
}

TEST(LineSelectionTest, RenderKeptLines) {
  // 40 bytes, so dropping this line alone earns a marker, while dropping a one-byte line does not.
  const std::string long_line(40, 'x');
  std::vector<std::string_view> lines = {"head", "a", "b", long_line, "tail"};
  // Runs too short for a marker stay, and no header is added.
  EXPECT_EQ(render_kept_lines(lines, {1, 0, 0, 1, 1}), "head\na\nb\n" + long_line + "\ntail");
  // The kept count includes the dropped lines that stayed.
  EXPECT_EQ(render_kept_lines(lines, {1, 0, 1, 0, 1}),
            "[tersify: showing 4 of 5 lines \u2014 re-run the tool for the full output]\n"
            "head\na\nb\n" + omission_marker(1) + "\ntail");
}

// Distinct numbered lines with no failure or warning words, so each weighs as a plain line.
std::vector<std::string> plain_lines(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.push_back("line number " + std::to_string(i) + " of the output here");
  return lines;
}

TEST(TruncateBySalienceTest, Table) {
  const ContextTerms none;
  // Exactly max lines: left alone, or returned when the caller already changed it.
  const std::string forty = lines_of(plain_lines(40));
  EXPECT_FALSE(truncate_by_salience(forty, false, 40, none).has_value());
  // With the changed flag set, an untouched text comes back as is instead of nullopt.
  EXPECT_EQ(truncate_by_salience(forty, true, 40, none), forty);
  // Three or four lines under a tiny max: the ends cover everything.
  const std::string four = lines_of(plain_lines(4));
  EXPECT_FALSE(truncate_by_salience(four, false, 2, none).has_value());
  EXPECT_EQ(truncate_by_salience(four, true, 2, none), four);

  // Fifty similar lines with a budget of 3: the ends only; failure lines are added.
  std::vector<std::string> lines(50, "the same boring line of output text");
  const std::optional<std::string> ends = truncate_by_salience(lines_of(lines), false, 3, none);
  ASSERT_TRUE(ends.has_value());
  // One header, the four end lines, and one marker for the 46 lines between.
  EXPECT_EQ(tool_lines(*ends).size(), 1u + 4u + 1u);
  EXPECT_TRUE(ends->starts_with("[tersify: showing 4 of 50 lines"));
  // Failures at 30 and 31 are adjacent and stay together with no marker between them.
  for (int i : {10, 20, 30, 31, 40}) lines[i] = "error: case " + std::to_string(i) + " broke";
  const std::optional<std::string> errs = truncate_by_salience(lines_of(lines), false, 3, none);
  ASSERT_TRUE(errs.has_value());
  // Five failure lines are kept past the budget of 3, added to the four ends: 9 of 50.
  EXPECT_TRUE(errs->starts_with("[tersify: showing 9 of 50 lines")) << *errs;
  for (int i : {10, 20, 30, 31, 40}) {
    EXPECT_NE(errs->find("error: case " + std::to_string(i) + " broke"), std::string::npos);
  }
}

TEST(TruncateBySalienceTest, ContextTermsRaiseLines) {
  std::vector<std::string> lines(60, "the same boring line of output text");
  lines[33] = "the line about the flaky widget";
  const ContextTerms terms = {"widget", "flaky"};
  const std::optional<std::string> out = truncate_by_salience(lines_of(lines), false, 3, terms);
  ASSERT_TRUE(out.has_value());
  // Budget 3 is used up by the ends; with a larger budget the term line comes first.
  EXPECT_EQ(out->find("flaky widget"), std::string::npos);
  // Lines that differ from one another; with budget 5 the one slot left after the four ends goes
  // to the line holding both terms.
  std::vector<std::string> varied;
  for (int i = 0; i < 60; ++i) {
    const std::string w = "w" + std::to_string(i);
    varied.push_back(w + "a " + w + "b " + w + "c");
  }
  varied[33] = "the line about the flaky widget";
  const std::optional<std::string> more = truncate_by_salience(lines_of(varied), false, 5, terms);
  ASSERT_TRUE(more.has_value());
  EXPECT_NE(more->find("flaky widget"), std::string::npos) << *more;
}

}  // namespace
}  // namespace tersify
