#include "provider/shorten.h"

#include <gtest/gtest.h>

#include <string>

#include "code_fence.h"
#include "provider/shorten_segments.h"
#include "utf8_check.h"

namespace tersify {
namespace {

std::string shorten(std::string text, uint64_t max_chars) {
  shorten_description(text, max_chars);
  return text;
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ShortenPredicatesTest, SalientWords) {
  struct Case {
    const char* word;
    bool salient;
  } cases[] = {
      {"`query`", true},     {"user_id", true},    {"std::string", true},
      {"foo,", true},        {"),", false},         {"—,", false},
      {"v2", true},          {"getUserName", true}, {"iPhone", true},
      {"Hello", false},      {"HTTP", false},       {"JSON.", false},
      {"read-only", true},   {"-flag", false},      {"a-", false},
      {"--", false},         {"x-y", true},         {"déjà-vu", true},
      {"plain", false},      {"", false},           {"ÉtéÀ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_salient_word(c.word), c.salient) << c.word;
}

TEST(ShortenPredicatesTest, ListItemTextAndLabel) {
  struct Case {
    const char* line;
    std::optional<std::string_view> text;
    std::optional<std::string_view> label;
  } cases[] = {
      {"- `path`: file to read\n", "`path`: file to read", "`path`"},
      {"  * max_depth (int) limit", "max_depth (int) limit", "max_depth"},
      {"\u2022 user_id \u2014 the id", "user_id \u2014 the id", "user_id"},
      {"\u2013 v2: second", "v2: second", "v2"},
      {"12. step_one then", "step_one then", std::nullopt},
      {"3) `a` `b`: both", "`a` `b`: both", "`a` `b`"},
      {"- Name: plain words", "Name: plain words", std::nullopt},
      {"- : nothing before", ": nothing before", std::nullopt},
      {"-no space", std::nullopt, std::nullopt},
      {"+ plus is no marker", std::nullopt, std::nullopt},
      {"12 no dot", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"-\t", "", std::nullopt},
      {"Plain prose line.", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list_item_text(c.line), c.text) << c.line;
    EXPECT_EQ(list_item_label(c.line), c.label) << c.line;
  }
}

TEST(ShortenPredicatesTest, BaseIndentationCountsTabsAsFour) {
  EXPECT_EQ(base_indentation("    a\n\tb\n      c"), 4u);
  EXPECT_EQ(base_indentation("  a\r\n \t \r\n\n   b"), 2u);
  EXPECT_EQ(base_indentation(" \n\t\n"), 0u);
}

// Kinds of the segments, one letter each: s sentence, L list summary, g item group,
// r region or indented block.
std::string kinds(std::string_view text) {
  TextBreaks breaks;
  std::string out;
  for (const auto& s : segment_description(text, breaks)) {
    out.push_back(s.labels ? 'L' : s.head_end ? 'g' : s.is_region ? 'r' : 's');
  }
  return out;
}

TEST(ShortenSegmentsTest, Kinds) {
  struct Case {
    const char* text;
    const char* kinds;
  } cases[] = {
      {"One. Two.\nThree.", "sss"},
      {"Intro.\n```py\nx = 1\n```\nAfter.", "srs"},
      {"Intro.\n~~~\nnot closed\n```\nstill inside", "sr"},
      {"Intro.\n<example>\nA. B.\n</example>\nEnd.", "srs"},
      {"Intro.\n<example>\nA. B.\nno closing line", "sr"},
      {"Options:\n- `a`: first\n- `b`: second\n\nEnd.", "Ls"},
      {"Options:\n- `a`: first\n- `b`: second\nEnd.", "L"},
      {"- `a`: first\n  more about a\n- `b`: second", "L"},
      {"Intro. Options:\n- `a`: first\n\n- `b`: second", "gg"},
      {"- Alpha: first\n- Beta: second", "gg"},
      {"- Alpha: first\n  continued\n- Beta", "gg"},
      {"Text.\n    code line 1\n\n    code line 2\nAfter.", "srs"},
      {"Text.\n    only one indented line\nAfter.", "sss"},
      // Fenced code as the shared fence reading finds it.
      {"Run it: ```sh\nls\n```\nAfter.", "srs"},
      {"Intro.\n````md\n```\nx\n```\n````\nEnd.", "srs"},
      {"Intro.\n```\nx\n``` not a closing line\n```\nEnd.", "srs"},
      {"Intro.\n```py```\nEnd.", "sss"},
      {"<a>\n```\n</a>\n```\n</a>\nEnd.", "rs"},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds(c.text), c.kinds) << c.text;
}

TEST(ShortenSegmentsTest, ListSummaryCarriesHeadingAndDistinctLabels) {
  TextBreaks breaks;
  const std::string text = "Reads files. Pick one of:\n- `path`: x\n- `glob`: y\n- `path`: again\n";
  const auto segs = segment_description(text, breaks);
  ASSERT_EQ(segs.size(), 2u);
  ASSERT_TRUE(segs[1].labels.has_value());
  EXPECT_EQ(*segs[1].labels, (std::vector<std::string>{"`path`", "`glob`"}));
  EXPECT_EQ(segs[1].heading, "Pick one of:");
  EXPECT_EQ(text.substr(segs[1].start, 12), "Pick one of:");
  EXPECT_EQ(segs[1].end, text.size());
  EXPECT_EQ(join_labeled_items(segs[1]), "Pick one of: `path`, `glob`");
}

TEST(ShortenTest, ExactlyAtBudgetIsUnchanged) {
  const std::string text = "Alpha beta. Gamma delta.";  // 24 characters
  EXPECT_EQ(shorten(text, 24), text);
  EXPECT_EQ(shorten(text, 23), "Alpha beta.\u2026");
  // Characters, not bytes.
  const std::string wide = "\u00e9t\u00e9 \u00e0 l\u2019\u00e9cole.";  // 14 characters
  EXPECT_EQ(shorten(wide, 14), wide);
  EXPECT_NE(shorten(wide, 13), wide);
}

TEST(ShortenTest, ZeroBudgetLeavesOnlyTheEllipsis) {
  for (const char* text : {"x", "Some sentence.", "```\ncode\n```", "\n\n"}) {
    EXPECT_EQ(shorten(text, 0), "\u2026") << text;
  }
  EXPECT_EQ(shorten("", 0), "");
}

TEST(ShortenTest, KeepsOpeningThenDensestSegments) {
  const std::string text =
      "Fetches the current weather for a city and returns a structured report. "
      "Falls back to the name when nothing else is known. "
      "Pass `city_id` for exact matches. "
      "Retries 3 times.";
  // Opening 72 characters; then by salient share: "Retries 3 times." (1/3), then the
  // `city_id` sentence (1/5); the sentence without identifiers comes last.
  EXPECT_EQ(shorten(text, 72 + 3 + 16),
            "Fetches the current weather for a city and returns a structured report. \u2026 "
            "Retries 3 times.");
  EXPECT_EQ(shorten(text, 72 + 3 + 16 + 3 + 33),
            "Fetches the current weather for a city and returns a structured report. \u2026 "
            "Pass `city_id` for exact matches. Retries 3 times.");
}

TEST(ShortenTest, AdjacentKeptSentencesKeepTheirSpacing) {
  const std::string text = "Opening line.\n\nSecond `x` line.\nThird plain line here that is long.";
  EXPECT_EQ(shorten(text, 40), "Opening line.\n\nSecond `x` line.\u2026");
  const std::string gap = "Opening line. Plain words here now. Then `y`.";
  EXPECT_EQ(shorten(gap, 30), "Opening line. \u2026 Then `y`.");
}

TEST(ShortenTest, LeadingFenceLongerThanBudgetIsHardCut) {
  const std::string text = "```python\nimport os\nprint(os.getcwd())\n```\nReturns the directory.";
  // The cut is closed, and made shorter so that the closing line fits as well.
  EXPECT_EQ(shorten(text, 25), "```python\nimport os\n```\n\u2026");
  // No line fits: whole word pieces.
  EXPECT_EQ(shorten("```" + repeat("word ", 20) + "\n```", 12), "```word\n```\n\u2026");
  // Not even one piece: characters.
  EXPECT_EQ(shorten(repeat("x", 50), 5), "xxxxx\u2026");
}

// The word pieces of the hard cut follow the published word rules, not ICU's root
// tailoring ("@" as a letter, ":" never joining, dictionary words for CJK).
TEST(ShortenTest, HardCutWordPiecesFollowTheWordRules) {
  struct Case {
    const char* text;
    uint64_t max_chars;
    const char* want;
  } cases[] = {
      {"user@example.com is the address here, no more", 10, "user@\u2026"},
      {"key:value pairs go here always", 6, "key:va\u2026"},  // one piece: characters
      {"\u4e2d\u6587\u5b57\u7b26\u6d4b\u8bd5\u5f88\u957f\u7684\u6587\u672c", 3,
       "\u4e2d\u6587\u5b57\u2026"},  // each ideograph is a piece
  };
  for (const auto& c : cases) EXPECT_EQ(shorten(c.text, c.max_chars), c.want) << c.text;
}

TEST(ShortenTest, RegionsGoLastAndOnlyWhole) {
  const std::string text = "Runs a query.\n```sql\nSELECT 1;\n```\nNothing else matters here.";
  // The prose scores 0 but ranks above the fence (-1).
  EXPECT_EQ(shorten(text, 13 + 3 + 26), "Runs a query. \u2026 Nothing else matters here.");
  // When the prose does not fit, the fence still goes in if it fits whole.
  EXPECT_EQ(shorten(text, 13 + 3 + 20), "Runs a query.\n```sql\nSELECT 1;\n```\n\u2026");
  EXPECT_EQ(shorten(text, 13 + 3 + 19), "Runs a query.\u2026");
}

// Every code block (by the shared fence reading) and every tag block that the input
// closes is closed in the output too: a cut never leaves an opening line whose partner
// is gone, and nothing follows a closing line on its own line.
TEST(ShortenTest, NeverLeavesHalfABlock) {
  struct Case {
    const char* text;
    uint64_t max_chars;
    const char* want;
  } cases[] = {
      // Hard cut of a leading block: cut shorter, then closed with the opening's run.
      {"```python\nimport os\nprint(os.getcwd())\n```\nReturns the directory.", 25,
       "```python\nimport os\n```\n\u2026"},
      {"~~~sh\nls -la /tmp\nrm -rf build\n~~~\nCleans up.", 24, "~~~sh\nls -la /tmp\n~~~\n\u2026"},
      {"````md\n```\ninner\n```\n````\nTail.", 16, "````md\n````\n\u2026"},
      {"````md\n```\ninner\n```\n````\nTail.", 23, "````md\n```\ninner\n````\n\u2026"},
      // Tiny budgets: the closing line does not fit, so nothing of the block is kept.
      {"```python\nimport os\n```\nDone.", 0, "\u2026"},
      {"```python\nimport os\n```\nDone.", 1, "`\u2026"},
      {"```python\nimport os\n```\nDone.", 5, "\u2026"},
      // Characters, not bytes.
      {"```\n\u7b2c\u4e00\u884c\n\u7b2c\u4e8c\u884c\u4ee3\u7801\n```\n\u8bf4\u660e\u3002", 13,
       "```\n\u7b2c\u4e00\u884c\n```\n\u2026"},
      // Tag blocks, and code inside one: the code closes first.
      {"<example>\nUser: list files\nAssistant: ls\n</example>\nThen more.", 30,
       "<example>\n</example>\n\u2026"},
      {"<example>\nUser: list files\nAssistant: ls\n</example>\nThen more.", 45,
       "<example>\nUser: list files\n</example>\n\u2026"},
      {"<example>\n```js\nx = 1;\ny = 2;\n```\n</example>\nEnd.", 40,
       "<example>\n```js\nx = 1;\n```\n</example>\n\u2026"},
      // A hard cut after a "```" that opens nothing: the ellipsis stays on its line, where
      // a line break would make the run open a block.
      {"Wrap the command in ``` fences before sending it to the shell.", 23,
       "Wrap the command in ```\u2026"},
      // Closing lines after a line that opens a block only when a line follows it.
      {"<example>\nRun: ```js\n1;\n```\n</example>\nEnd.", 34,
       "<example>\nRun: ```js\n```\n</example>\n\u2026"},
      // A hard cut that ends on a closing line.
      {"```python\nimport os\nprint(os.getcwd())\n```\nReturns the directory.", 42,
       "```python\nimport os\nprint(os.getcwd())\n```\n\u2026"},
      // A kept block is followed by a line break, not by text on its closing line.
      {"Intro.\n<example>\nhi\n</example>\nAnother sentence that is long.", 32,
       "Intro.\n<example>\nhi\n</example>\n\u2026"},
      {"Intro.\n```\na\n```\nA very long plain sentence that does not fit at all here.\nOk.", 25,
       "Intro.\n```\na\n```\n\u2026 Ok."},
      {"Intro.\n```\na\n```\n- Alpha: first line here.\n  more text that is long enough", 47,
       "Intro.\n```\na\n```\n- Alpha: first line here.\u2026"},
      // Blocks as the shared reading sees them: one opened in the middle of a line, a
      // longer fence quoting a shorter one, a fence line with text after it (no closing).
      {"Runs a command. Example: ```sh\nls -la\n```\nMore text here about it.", 41,
       "Runs a command. Example:\u2026"},
      {"Runs a command. Example: ```sh\nls -la\n```\nMore text here about it.", 45,
       "Runs a command. Example: ```sh\nls -la\n```\n\u2026"},
      {"Intro text.\n````md\n```\ninner\n```\n````\nTail.", 40, "Intro text. \u2026 Tail."},
      {"Intro text that is long enough.\n```\ncode\n``` trailing\nmore code\n```\nTail words.", 67,
       "Intro text that is long enough. \u2026 Tail words."},
      {"- Run: ```sh\n  ls\n  ```\n- `b`: other thing", 17, "- Run:\u2026"},
      // A line that opens nothing until a sentence cut drops its later backticks; its
      // closing line must fit the budget too, or the block goes.
      {"Short intro.\n```Run it. Then stop.``` More plain words follow here.", 27,
       "Short intro.\n```Run it.\n```\n\u2026"},
      {"Short intro.\n```Run it. Then stop.``` More plain words follow here.", 25, "Short intro.\u2026"},
      // A block kept after a dropped part opens its own line: the ellipsis ends the line
      // before it.
      {"Runs the deploy script.\nIt prints every step it takes to the log.\n~~~sh\n./deploy.sh\n~~~", 48,
       "Runs the deploy script. \u2026\n~~~sh\n./deploy.sh\n~~~"},
      {"Runs the deploy script.\nIt prints every step it takes to the log.\n```sh\n./deploy.sh\n```", 48,
       "Runs the deploy script. \u2026\n```sh\n./deploy.sh\n```"},
      {"Runs.\n<example>\nhi\n</example>\nIt prints every step it takes to the log.\n<note>\nx\n</note>", 30,
       "Runs. \u2026\n<note>\nx\n</note>"},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    const std::string out = shorten(text, c.max_chars);
    EXPECT_EQ(out, c.want) << text << " @" << c.max_chars;
    for (const CodeBlock& b : find_code_blocks(out)) {
      EXPECT_TRUE(b.closed) << out;
      // Nothing written before its fence that the input did not have there.
      const std::string before = out.substr(b.line, b.open - b.line);
      EXPECT_NE(text.find(before + out.substr(b.open, b.run)), std::string::npos) << before << "\n" << out;
    }
    // Code of the input that the output keeps whole stands in a block of the output.
    for (const CodeBlock& b : find_code_blocks(text)) {
      if (!b.closed || b.code.empty() || out.find(b.code) == std::string::npos) continue;
      bool inside = false;
      for (const CodeBlock& o : find_code_blocks(out)) inside = inside || (o.closed && o.code == b.code);
      EXPECT_TRUE(inside) << b.code << "\n" << out;
    }
    EXPECT_FALSE(open_tag_block(out).has_value()) << out;
  }
}

TEST(ShortenTest, UnclosedFenceSwallowsTheRest) {
  const std::string text = "Short intro.\n```\nA `b` c.\nMore `d` text.";
  EXPECT_EQ(shorten(text, 20), "Short intro.\u2026");
  const std::string tag = "Short intro.\n<notes>\nA `b` c.\nMore `d` text.";
  EXPECT_EQ(shorten(tag, 20), "Short intro.\u2026");
}

TEST(ShortenTest, LabelledListIsSummarised) {
  const std::string text =
      "Edits files in the workspace.\n"
      "Choose the mode with:\n"
      "- `replace_range`: replaces the given range of lines with new text\n"
      "- `insert_after`: inserts new text after the given line number\n";
  // Opening 29 + 3, "Choose the mode with: " 22, labels 15 and 14.
  EXPECT_EQ(shorten(text, 32 + 53),
            "Edits files in the workspace. Choose the mode with: `replace_range`, "
            "`insert_after`\u2026");
  EXPECT_EQ(shorten(text, 32 + 40),
            "Edits files in the workspace. Choose the mode with: `replace_range`, \u2026");
  // Not even the first label: the list is dropped.
  EXPECT_EQ(shorten(text, 32 + 39), "Edits files in the workspace.\u2026");
}

TEST(ShortenTest, PlainLabelsMakeItemGroupsCutToTheirFirstLine) {
  const std::string text =
      "Manages tickets.\n"
      "- Close: closes it.\n"
      "- Create: opens a ticket. It needs a title.\n"
      "  The body may be long and is optional.\n";
  // 16 + 3 + 19 for the opening and Close, then the head of Create with 4 for "…".
  EXPECT_EQ(shorten(text, 38 + 4 + 43),
            "Manages tickets.\n- Close: closes it. - Create: opens a ticket. It needs a title.\u2026");
  // The head is cut to whole sentences (their trailing space counts).
  EXPECT_EQ(shorten(text, 38 + 4 + 26),
            "Manages tickets.\n- Close: closes it. - Create: opens a ticket.\u2026");
  EXPECT_EQ(shorten(text, 38 + 4 + 25), "Manages tickets.\n- Close: closes it.\u2026");
}

TEST(ShortenTest, CodeLikeItemScoresLikeCode) {
  // As a list item the call ranks below a plain sentence; as prose it would not.
  const std::string item = "Runs things.\n- run(cmd, `timeout`)\n\nPlain words go here.";
  EXPECT_EQ(shorten(item, 37), "Runs things. \u2026 Plain words go here.");
  const std::string prose = "Runs things.\nrun(cmd, `timeout`)\n\nPlain words go here.";
  EXPECT_EQ(shorten(prose, 37), "Runs things.\nrun(cmd, `timeout`)\u2026");
}

TEST(ShortenTest, UppercaseMarkerItemComesBeforeSentences) {
  const std::string text =
      "Deletes a branch. Use `force` only on `merged` branches today.\n"
      "- NOTE: cannot be undone\n";
  EXPECT_EQ(shorten(text, 45), "Deletes a branch. \u2026 - NOTE: cannot be undone");
}

TEST(ShortenTest, OutputIsValidUtf8ForInvalidInput) {
  std::string text = "Caf\xC3 \xFF\xFE broken \xE2\x82 bytes. " + repeat("More words here. ", 10);
  shorten_description(text, 20);
  EXPECT_TRUE(is_valid_utf8(text)) << text;
  EXPECT_TRUE(text.ends_with("\u2026"));
}

TEST(ShortenTest, RealToolDescription) {
  const std::string text =
      "Search the codebase for files matching a pattern and return their paths, sorted by "
      "modification time.\n"
      "\n"
      "Usage:\n"
      "- `pattern`: a glob such as `**/*.ts`; required\n"
      "- `path`: directory to search in, defaults to the workspace root\n"
      "- `max_results`: stop after this many matches (default 100)\n"
      "\n"
      "IMPORTANT: Do not use this tool for content search; use `grep_files` instead.\n"
      "\n"
      "Example:\n"
      "```json\n"
      "{\"pattern\": \"src/**/*.rs\", \"max_results\": 20}\n"
      "```\n"
      "\n"
      "Results over 10,000 entries are truncated. The tool never follows symlinks outside "
      "the workspace.\n";
  // Opening (101) and the whole list (177) fit; of the rest only "Example:" does.
  EXPECT_EQ(shorten(text, 300),
            "Search the codebase for files matching a pattern and return their paths, sorted by "
            "modification time.\n\nUsage:\n- `pattern`: a glob such as `**/*.ts`; required\n"
            "- `path`: directory to search in, defaults to the workspace root\n"
            "- `max_results`: stop after this many matches (default 100) \u2026 Example:\u2026");
  EXPECT_EQ(shorten(text, 150),
            "Search the codebase for files matching a pattern and return their paths, sorted by "
            "modification time. Usage: `pattern`, `path`, `max_results`\u2026");
  // Opening longer than the budget: whole words, trimmed.
  EXPECT_EQ(shorten(text, 90),
            "Search the codebase for files matching a pattern and return their paths, sorted "
            "by\u2026");
}

TEST(ShortenTest, PathologicalInputsFinishAndStayValid) {
  const std::string cases[] = {
      repeat("- `a`: x\n", 3000),
      repeat("```\n", 5000),
      repeat("<a>\n", 5000),
      repeat("    x\n", 5000),
      repeat("word ", 20000),
      repeat("\n", 20000),
      repeat("\xF0\x9F\x98\x80", 20000),
      repeat("1. A: b\n   c\n", 3000),
  };
  for (const std::string& c : cases) {
    for (uint64_t max : {0u, 1u, 10u, 300u}) {
      std::string t = c;
      shorten_description(t, max);
      EXPECT_TRUE(is_valid_utf8(t));
      EXPECT_LE(count_chars(t), std::max<uint64_t>(max, 1) * 3 + 400);
    }
  }
}

}  // namespace
}  // namespace tersify
