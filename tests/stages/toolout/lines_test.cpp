/*
 * Tests the line-level helpers that the tool-output stages build on: splitting into lines,
 * cleaning terminal escapes and carriage returns, parsing the output mode, detecting the output's
 * kind, and agreement among the grep path matchers.
 */
#include "stages/toolout/lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/toolout/detect.h"
#include "stages/toolout/mode.h"
#include "stages/toolout/normalize.h"

namespace tersify {
namespace {

// A trailing `\n` adds no empty line, and `\r` is dropped only directly before `\n`; a lone `\r`
// stays in the line. `tool_line_count` must give the same count as the split.
TEST(ToolLinesTest, Splits) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb", {"a\rb"}},
      {"a\r\r\nb", {"a\r", "b"}},
      {"a\r", {"a\r"}},
      {"\n\n", {"", ""}},
      {"a\nb", {"a", "b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (std::string_view l : tool_lines(c.text)) got.emplace_back(l);
    EXPECT_EQ(got, c.lines) << c.text;
    EXPECT_EQ(tool_line_count(c.text), c.lines.size()) << c.text;
  }
}

// The cases cover CSI sequences, OSC sequences ended by BEL or by ESC backslash, and `ESC M`, all
// of which are removed, while `ESC 7` is kept. A bare `\r` keeps only the text after it on that
// line, so progress output collapses to `100%`. Turning CRLF into LF alone already sets `changed`.
TEST(NormalizeToolTextTest, Table) {
  struct Case {
    std::string in;
    std::string out;
    bool changed;
  } cases[] = {
      {"plain\ntext\n", "plain\ntext\n", false},
      {"\x1b[31mred\x1b[0m text", "red text", true},
      {"\x1b[1;32m\x1b[?25lok\x1b[K", "ok", true},
      {"\x1b]0;title\x07ok", "ok", true},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link", true},
      {"\x1b" "Msaved", "saved", true},
      {"\x1b" "7kept", "\x1b" "7kept", false},
      {std::string("a\rb\r\nc"), "b\nc", true},
      {"x\r", "", true},
      {"x\ry\r\n", "y\n", true},
      {"a\r\n", "a\n", true},
      {"10%\r50%\r100%\ndone", "100%\ndone", true},
      {"a\r\n\r\nb", "a\n\nb", true},
      // An ESC that starts no sequence is left; nothing else changed.
      {"\x1b", "\x1b", false},
  };
  for (const Case& c : cases) {
    NormalizedToolText n = normalize_tool_text(c.in);
    EXPECT_EQ(n.text, c.out) << c.in;
    EXPECT_EQ(n.changed, c.changed) << c.in;
  }
}

// Matching ignores case and surrounding white space but needs the whole word, so `aggressively`
// and the empty string both fall back to Auto.
TEST(ToolOutputModeTest, Parses) {
  // The numbers are the mode's documented values.
  struct Case {
    const char* text;
    ToolOutputMode mode;
    int value;
  } cases[] = {
      {"auto", ToolOutputMode::Auto, 2},
      {"adaptive", ToolOutputMode::Adaptive, 0},
      {"  Aggressive\n", ToolOutputMode::Aggressive, 1},
      {"ADAPTIVE", ToolOutputMode::Adaptive, 0},
      {"aggressively", ToolOutputMode::Auto, 2},
      {"", ToolOutputMode::Auto, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_tool_output_mode(c.text), c.mode) << c.text;
    EXPECT_EQ(static_cast<int>(parse_tool_output_mode(c.text)), c.value) << c.text;
  }
}

// Builds `n` copies of one line, each ending in a newline.
std::string repeat_lines(const std::string& line, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += line + "\n";
  return out;
}

// Builds `n` lines that differ only by a trailing index.
std::string numbered(const std::string& stem, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += stem + std::to_string(i) + "\n";
  return out;
}

// In these cases grep needs 8 of 10 lines, with blank lines not counted. Level lines count as a
// log at 6 of 20 but not at 5, and failure lines at 2 of 20 but not at 2 of 21 or 1 of 8. A diff
// needs an `@@` line together with a `+++` line or a `diff --git` line.
TEST(DetectKindTest, Table) {
  struct Case {
    const char* name;
    std::string text;
    ToolOutputKind kind;
  } cases[] = {
      {"git diff after blank lines", "\n \n\u00a0diff --git a/x b/x\n+y\n", ToolOutputKind::Diff},
      {"hunk with file lines", "--- a/x\n+++ b/x\n@@ -1 +1 @@\n-x\n+y\n", ToolOutputKind::Diff},
      {"hunk with only a +++ line", "junk\n+++ b/x\n@@ -1 +1 @@\n", ToolOutputKind::Diff},
      {"hunk without file lines", "@@ -1 +1 @@\n-a\n+b\n", ToolOutputKind::Other},
      {"file lines without hunk", "--- a\n+++ b\n-x\n+y\n", ToolOutputKind::Other},
      {"two lines", "src/a.c:1:x\nsrc/b.c:2:y\n", ToolOutputKind::Other},
      {"8 of 10 grep lines", numbered("src/a.c:1:hit ", 8) + "plain\nmore\n", ToolOutputKind::Grep},
      {"7 of 10 grep lines", numbered("src/a.c:1:hit ", 7) + "plain\nmore\nstill\n",
       ToolOutputKind::Other},
      {"grep with drive letters", numbered("C:\\src\\a.c:12:hit ", 3), ToolOutputKind::Grep},
      {"blank lines do not count", numbered("a.py:3:x", 3) + "\n\n  \n\n", ToolOutputKind::Grep},
      {"a number path is no path", numbered("123:4:", 3), ToolOutputKind::Other},
      {"7 error lines", repeat_lines("ERROR boom", 7), ToolOutputKind::Other},
      {"6 of 20 level lines", repeat_lines("INFO started", 6) + numbered("step ", 14),
       ToolOutputKind::Log},
      {"5 of 20 level lines", repeat_lines("INFO started", 5) + numbered("step ", 15),
       ToolOutputKind::Other},
      {"2 of 20 failed lines", repeat_lines("test failed", 2) + numbered("step ", 18),
       ToolOutputKind::Log},
      {"1 of 8 failed lines", repeat_lines("test failed", 1) + numbered("step ", 7),
       ToolOutputKind::Other},
      {"2 of 21 failed lines", repeat_lines("test failed", 2) + numbered("step ", 19),
       ToolOutputKind::Other},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_kind(c.text), c.kind) << c.name;
}

TEST(DetectKindTest, GrepPathMatchesThePattern) {
  const char* lines[] = {
      "src/a.c:12:int x;",  "C:\\x\\y.c:3:z",     "C:12:x",        "C:/a:b:1:",
      "a.c:12",             "a.c::",              ":1:",           "1:2:3",
      "a b/c:9:",           "x:1:2:",             "./:0:",         "README.md:\u0663:",
      "path with: colon:1:", "Z:",                 "a:1:",          "\\:7:",
  };
  // For every sample, the path regex, `grep_line_path` and the full line regex must agree on
  // whether the line matches. On a match, the extracted path must equal capture group 1.
  for (const char* line : lines) {
    RegexMatch m;
    const bool matched = grep_path_regex().search(line, 0, m);
    const std::optional<std::string_view> path = grep_line_path(line);
    ASSERT_EQ(path.has_value(), matched) << line;
    EXPECT_EQ(grep_line_regex().contains(line), matched) << line;
    if (matched) EXPECT_EQ(*path, m.group(1)) << line;
  }
}

}  // namespace
}  // namespace tersify
