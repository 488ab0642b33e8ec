/*
 * Tests the log-shortening stage. log_errors_only keeps each failure line plus the indented lines
 * that follow it, under a summary of total lines, errors and warnings. shorten_log chooses by
 * mode, failure share and log length between that errors-only form, a generic truncation and the
 * template-folded text. The helpers build synthetic logs with failure and warning lines at chosen
 * indices, so each case's counts are known in advance. The expected strings show the output order:
 * summary line, showing header, then the kept lines with omission markers for dropped runs.
 */
#include "stages/toolout/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/toolout/template.h"

namespace tersify {
namespace {

// Empty context terms, passed wherever a result should not depend on a term bonus.
const ContextTerms kNone;

// n lines; failure lines at the given indices, warning lines at the others given.
std::string log_text(int n, const std::vector<int>& failures, const std::vector<int>& warnings = {}) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    // Failure indices are checked first, so an index in both lists becomes a failure line; all
    // other lines are filler of one shape.
    if (std::find(failures.begin(), failures.end(), i) != failures.end()) {
      out += "error: step " + std::to_string(i) + " broke\n";
    } else if (std::find(warnings.begin(), warnings.end(), i) != warnings.end()) {
      out += "warning: step " + std::to_string(i) + " is slow\n";
    } else {
      out += "compiling unit " + std::to_string(i) + " of the project tree\n";
    }
  }
  return out;
}

// Half-open range, so range(10, 25) gives the 15 indices 10 through 24.
std::vector<int> range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i < to; ++i) v.push_back(i);
  return v;
}

TEST(LogErrorsOnlyTest, KeepsFailuresAndTheirIndentedBlock) {
  const std::string text =
      "build started\n"
      "compiling module one\n"
      "error: missing semicolon\n"
      "  at line 4\n"
      "\tin file a.c\n"
      "    warning: note attached\n"
      "\n"
      "  orphan indented line\n"
      "done after a long while of waiting\n";
  // The error line and the three whitespace-led lines after it are kept (4 of 9). The blank line
  // has no indentation and ends the block, so the later indented line is dropped. The nested
  // warning still counts as 1 warning, and the dropped runs are 2 lines before and 3 after.
  const std::string expected =
      "[log: 9 lines \u2014 1 error(s), 1 warning(s); errors-only below]\n"
      "[tersify: showing 4 of 9 lines \u2014 re-run the tool for the full output]\n"
      "[\u2026 2 lines omitted \u2026]\n"
      "error: missing semicolon\n"
      "  at line 4\n"
      "\tin file a.c\n"
      "    warning: note attached\n"
      "[\u2026 3 lines omitted \u2026]";
  EXPECT_EQ(log_errors_only(text), expected);
  // Aggressive mode returns the errors-only form even though this 9-line log is under the 40-line
  // limit.
  EXPECT_EQ(shorten_log(text, 40, ToolOutputMode::Aggressive, true, kNone), expected);
  // Short enough for the generic path, which finds nothing to cut.
  EXPECT_FALSE(shorten_log(text, 40, ToolOutputMode::Auto, true, kNone).has_value());
  EXPECT_FALSE(shorten_log(text, 40, ToolOutputMode::Adaptive, true, kNone).has_value());
}

TEST(LogErrorsOnlyTest, NothingWhenEveryLineIsKept) {
  std::string text;
  // Every failure is followed by an indented detail line, so all 100 lines fall inside some block
  // and nothing is left to omit.
  for (int i = 0; i < 50; ++i) text += "error: case " + std::to_string(i) + "\n  detail\n";
  EXPECT_FALSE(log_errors_only(text).has_value());
  // The errors-only path decides; the generic path is not tried.
  EXPECT_FALSE(shorten_log(text, 40, ToolOutputMode::Aggressive, false, kNone).has_value());
}

// Limit 40 in every case. Aggressive uses errors-only whenever there is a failure and otherwise
// truncates generically. Auto uses errors-only at 15 failures of 60 but not at 16, and not for one
// failure in 59 lines. A 40-line log at the limit gives nothing.
TEST(ShortenLogTest, PathChoice) {
  struct Case {
    const char* name;
    std::string text;
    ToolOutputMode mode;
    const char* prefix;  // nullptr: nothing returned
  } cases[] = {
      {"aggressive with one failure", log_text(30, {7}), ToolOutputMode::Aggressive, "[log: 30 lines"},
      {"aggressive without failure", log_text(50, {}), ToolOutputMode::Aggressive,
       "[tersify: showing"},
      {"auto, 15 of 60 failures", log_text(60, range(10, 25)), ToolOutputMode::Auto,
       "[log: 60 lines \u2014 15 error(s), 0 warning(s)"},
      {"auto, 16 of 60 failures", log_text(60, range(10, 26)), ToolOutputMode::Auto,
       "[tersify: showing"},
      {"auto, 1 of 59 failures", log_text(59, {30}), ToolOutputMode::Auto, "[tersify: showing"},
      {"adaptive, 1 of 100 failures", log_text(100, {30}), ToolOutputMode::Adaptive,
       "[tersify: showing"},
      {"auto, short log", log_text(40, {3}), ToolOutputMode::Auto, nullptr},
  };
  for (const Case& c : cases) {
    // The false flag says the text was not already altered, so a value comes back only if this
    // stage cuts something.
    const std::optional<std::string> out = shorten_log(c.text, 40, c.mode, false, kNone);
    if (!c.prefix) {
      EXPECT_FALSE(out.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(out.has_value()) << c.name;
    EXPECT_TRUE(out->starts_with(c.prefix)) << c.name << "\n" << *out;
  }
}

TEST(ShortenLogTest, SummaryCountsTheWholeLog) {
  // 120 lines with 3 failures and 7 warnings; the summary counts over the whole log, while only
  // the 3 failure lines are kept.
  const std::string text = log_text(120, {20, 60, 100}, {1, 2, 3, 50, 51, 80, 119});
  const std::optional<std::string> out = shorten_log(text, 40, ToolOutputMode::Auto, true, kNone);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->starts_with("[log: 120 lines \u2014 3 error(s), 7 warning(s); errors-only below]\n"
                               "[tersify: showing 3 of 120 lines"))
      << *out;
  // Warning lines are counted, not kept.
  EXPECT_EQ(out->find("warning: step"), std::string::npos);
}

TEST(ShortenLogTest, ShortLogComesBackOnlyFolded) {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "INFO request " + std::to_string(i) + " done in 12ms\n";
  // 30 lines differing only in the request number, so folding merges them and reports a change.
  const FoldResult folded = fold_templates(text);
  ASSERT_TRUE(folded.changed);
  // Under the limit nothing is cut; the folded text comes back only when the flag says the input
  // was already changed, otherwise nullopt.
  EXPECT_EQ(shorten_log(text, 40, ToolOutputMode::Auto, true, kNone), folded.text);
  EXPECT_FALSE(shorten_log(text, 40, ToolOutputMode::Auto, false, kNone).has_value());
}

}  // namespace
}  // namespace tersify
