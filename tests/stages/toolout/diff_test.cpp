/*
 * Tests `parse_diff` on how it splits text into files and hunks, `diff_context_width` on how it
 * picks context per mode, and `shorten_diff` on how it cuts whole diffs. The helpers build
 * synthetic git diffs whose line counts are known, so the tests can assert exact omission markers,
 * which files keep their bodies and which hunks survive the file and hunk limits. `has_line`
 * checks for whole lines in the shortened output.
 */
#include "stages/toolout/diff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/toolout/select.h"

namespace tersify {
namespace {

// An empty term set, so no hunk is raised by matching words.
const ContextTerms kNone;

// A hunk with `changed` changed lines among `context` long context lines on each side.
std::string hunk(int changed, int context = 1) {
  // This header is exactly 15 characters long; the tests below replace `(0, 15)` to rename a hunk
  // without touching its body.
  std::string out = "@@ -1,9 +1,9 @@\n";
  // A hunk body has `2 * context + changed` lines: one context line each side by default, so
  // `hunk(2)` has 4 body lines.
  for (int i = 0; i < context; ++i) out += " context line before the change " + std::to_string(i) + "\n";
  for (int i = 0; i < changed; ++i) out += "+added line " + std::to_string(i) + "\n";
  for (int i = 0; i < context; ++i) out += " context line after the change " + std::to_string(i) + "\n";
  return out;
}

// Each file gets four header lines (`diff --git`, `index`, `---`, `+++`) before its hunks.
std::string git_file(int id, const std::string& hunks) {
  const std::string name = "f" + std::to_string(id);
  return "diff --git a/" + name + " b/" + name + "\nindex 1..2 100644\n--- a/" + name +
         "\n+++ b/" + name + "\n" + hunks;
}

// Wrapping both sides in newlines makes the search match whole lines only, including the first and
// last line. It also lets a needle that spans several lines be checked as a consecutive run.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// The leading `commit abc` line belongs to no file, and each hunk's lines exclude its own `@@`
// header.
TEST(ParseDiffTest, FilesAndHunks) {
  const std::string text =
      "commit abc\n"
      "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n c\n"
      "--- a/y\n+++ b/y\n@@ -1 +1 @@\n+z\n";
  const std::vector<DiffFile> files = parse_diff(text);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].header, (std::vector<std::string_view>{"--- a/x", "+++ b/x"}));
  ASSERT_EQ(files[0].hunks.size(), 2u);
  EXPECT_EQ(files[0].hunks[0].lines, (std::vector<std::string_view>{"-a", "+b"}));
  EXPECT_EQ(files[0].hunks[1].header, "@@ -5 +5 @@");
  EXPECT_EQ(files[1].hunks[0].lines, (std::vector<std::string_view>{"+z"}));

  // In the git form "--- " lines belong to the file header.
  const std::vector<DiffFile> git = parse_diff(git_file(1, hunk(1)) + git_file(2, hunk(2)));
  ASSERT_EQ(git.size(), 2u);
  EXPECT_EQ(git[0].header.size(), 4u);
  // File 2 holds `hunk(2)`, whose body is 1 context + 2 added + 1 context = 4 lines.
  EXPECT_EQ(git[1].hunks[0].lines.size(), 4u);

  // A hunk with no file header yields no files, and so does a `---` line that is not followed by a
  // `+++` line.
  EXPECT_TRUE(parse_diff("@@ -1 +1 @@\n-a\n+b\n").empty());
  EXPECT_TRUE(parse_diff("--- a\nnot a plus line\n@@ -1 +1 @@\n").empty());
}

TEST(ShortenDiffTest, NoFileStartIsLeftAlone) {
  // With no file start the function returns an empty optional, meaning the text is left as it is.
  EXPECT_FALSE(shorten_diff("@@ -1 +1 @@\n-a\n+b\n", ToolOutputMode::Aggressive, kNone));
}

// `body` is captured by reference and rewritten on each call. The returned views point into it, so
// each result must be used before the next call to `files_with`.
TEST(ShortenDiffTest, ContextWidth) {
  std::string body;  // the parsed files point into it
  auto files_with = [&body](int total, int changed) {
    // The first `changed` body lines are additions and the rest are context lines.
    body = "--- a\n+++ b\n@@ -1 +1 @@\n";
    for (int i = 0; i < total; ++i) body += i < changed ? "+x\n" : " y\n";
    return parse_diff(body);
  };
  struct Case {
    int total, changed;
    ToolOutputMode mode;
    size_t width;
  } cases[] = {
      {100, 20, ToolOutputMode::Auto, 0},     {100, 25, ToolOutputMode::Auto, 0},
      {100, 26, ToolOutputMode::Auto, 3},     {100, 30, ToolOutputMode::Auto, 3},
      {59, 1, ToolOutputMode::Auto, 3},       {100, 0, ToolOutputMode::Auto, 3},
      {100, 20, ToolOutputMode::Adaptive, 3}, {10, 5, ToolOutputMode::Aggressive, 0},
  };
  // In these cases Auto returns width 0 at 20 or 25 changes out of 100 and width 3 at 26 or more.
  // It also returns 3 for a 59-line hunk with 1 change and for a hunk with no changes.
  for (const Case& c : cases) {
    EXPECT_EQ(diff_context_width(files_with(c.total, c.changed), c.mode), c.width)
        << c.total << "/" << c.changed;
  }
}

TEST(ShortenDiffTest, AggressiveKeepsOnlyChangedLines) {
  const std::string text =
      "preamble line\n"
      "diff --git a/x b/x\n"
      "--- a/x\n"
      "+++ b/x\n"
      "@@ -1,9 +1,9 @@\n"
      " context line number one here\n"
      " context line number two here\n"
      " context line number three here\n"
      "-old value\n"
      "+new value\n"
      "+\n"
      " context line number four here\n"
      "\n"
      " ctx\n";
  // Of 14 input lines, 7 are shown: four file and hunk header lines plus three changed lines. The
  // preamble is dropped without a marker. The three context lines before the change become one
  // marker, and so do the three lines after it, the blank line among them.
  EXPECT_EQ(shorten_diff(text, ToolOutputMode::Aggressive, kNone),
            "[tersify: showing 7 of 14 lines \u2014 re-run the tool for the full output]\n"
            "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,9 +1,9 @@\n"
            "[\u2026 3 lines omitted \u2026]\n-old value\n+new value\n+\n"
            "[\u2026 3 lines omitted \u2026]");
  // Three lines of context around the change cover every line: nothing omitted, and the
  // preamble stays too.
  EXPECT_FALSE(shorten_diff(text, ToolOutputMode::Adaptive, kNone).has_value());
}

// Files 3 to 5 have one change each and the others have two. Five bodies are dropped (3, 4, 5, 22,
// 23), so 20 keep theirs; file 24 keeps its body even though it ranks equal to 22 and 23.
TEST(ShortenDiffTest, FileLimit) {
  // 25 files; three have fewer changes; among equals the earlier files win.
  std::string text;
  for (int i = 0; i < 25; ++i) text += git_file(i, hunk(i >= 3 && i <= 5 ? 1 : 2));
  const std::optional<std::string> out = shorten_diff(text, ToolOutputMode::Adaptive, kNone);
  ASSERT_TRUE(out.has_value());
  for (int i = 0; i < 25; ++i) {
    const bool dropped = (i >= 3 && i <= 5) || i == 22 || i == 23;
    const std::string name = "f" + std::to_string(i);
    EXPECT_TRUE(has_line(*out, "diff --git a/" + name + " b/" + name)) << i;
    EXPECT_EQ(has_line(*out, "+++ b/" + name), !dropped) << i;
  }
  // A dropped file: its first line, then one marker for all of its lines.
  EXPECT_TRUE(has_line(*out, "diff --git a/f3 b/f3\n[\u2026 8 lines omitted \u2026]"));
}

// The `quiet` file at index 10 has no added or removed lines, so among 21 files it is the one
// whose body is dropped.
TEST(ShortenDiffTest, DroppedFileCountsHeaderAndHunks) {
  std::string text;
  for (int i = 0; i < 21; ++i) {
    if (i == 10) {
      text += "--- a/quiet\n+++ b/quiet\nnote\n@@ -1 +1 @@\n a\n b\n c\n d\n e\n@@ -9 +9 @@\n a\n b\n c\n d\n e\n";
    } else {
      text += "--- a/f" + std::to_string(i) + "\n+++ b/f" + std::to_string(i) + "\n" + hunk(3);
    }
  }
  const std::optional<std::string> out = shorten_diff(text, ToolOutputMode::Adaptive, kNone);
  ASSERT_TRUE(out.has_value());
  // The 15 lines are two file lines, `note`, and two hunks of one header and five context lines
  // each.
  EXPECT_TRUE(has_line(*out, "--- a/quiet\n[\u2026 15 lines omitted \u2026]")) << *out;
}

// Twelve hunks in one file; hunks 2 and 5 have one change each and the rest have two. Those two
// are the hunks removed, leaving ten.
TEST(ShortenDiffTest, HunkLimit) {
  std::string hunks;
  for (int i = 0; i < 12; ++i) {
    std::string h = i == 2 || i == 5 ? hunk(1) : hunk(2);
    // The 15-character `@@` header is replaced so that each hunk can be found by its number.
    h.replace(0, 15, "@@ hunk " + std::to_string(i) + " @@");
    hunks += h;
  }
  const std::optional<std::string> out =
      shorten_diff(git_file(0, hunks), ToolOutputMode::Adaptive, kNone);
  ASSERT_TRUE(out.has_value());
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(has_line(*out, "@@ hunk " + std::to_string(i) + " @@"), i != 2 && i != 5)
        << i << "\n" << *out;
  }
}

TEST(ShortenDiffTest, DroppedShortHunkBecomesMarker) {
  // Twelve hunks: the first, the last and the eight with most changes stay; the two
  // with a single change of 4 body lines are replaced by a marker for 5 lines.
  std::string hunks;
  for (int i = 0; i < 12; ++i) {
    hunks += i == 4 || i == 7 ? "@@ small " + std::to_string(i) + " @@\n a\n+b\n c\n d\n"
                              : hunk(3);
  }
  const std::optional<std::string> out =
      shorten_diff(git_file(0, hunks), ToolOutputMode::Adaptive, kNone);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->find("@@ small"), std::string::npos);
  size_t markers = 0;
  // Counts each occurrence of the marker, moving one byte past the previous match before searching
  // again.
  for (size_t p = 0; (p = out->find("[\u2026 5 lines omitted \u2026]", p)) != std::string::npos; ++p) {
    ++markers;
  }
  EXPECT_EQ(markers, 2u);
}

// All twelve hunks have two changes; hunk 10 also gets one extra context line that holds the term
// `widget`.
TEST(ShortenDiffTest, ContextTermsRaiseHunks) {
  std::string hunks;
  for (int i = 0; i < 12; ++i) {
    std::string h = hunk(2);
    if (i == 10) h += " the flaky widget\n";
    h.replace(0, 15, "@@ hunk " + std::to_string(i) + " @@");
    hunks += h;
  }
  const ContextTerms terms = {"widget"};
  const std::optional<std::string> plain =
      shorten_diff(git_file(0, hunks), ToolOutputMode::Adaptive, kNone);
  const std::optional<std::string> raised =
      shorten_diff(git_file(0, hunks), ToolOutputMode::Adaptive, terms);
  ASSERT_TRUE(plain && raised);
  EXPECT_FALSE(has_line(*plain, "@@ hunk 10 @@"));
  EXPECT_TRUE(has_line(*raised, "@@ hunk 10 @@"));
  // With the term, hunk 10 is kept and hunk 8 is removed in its place.
  EXPECT_FALSE(has_line(*raised, "@@ hunk 8 @@"));
}

}  // namespace
}  // namespace tersify
