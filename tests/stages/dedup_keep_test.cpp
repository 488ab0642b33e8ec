// What dedup keeps whole: fenced code (byte for byte, never counted), the markers of
// earlier stages and JSON documents.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "code_samples.h"
#include "dedup_cases.h"
#include "json_samples.h"
#include "stages/dedup.h"
#include "stages/structured.h"

namespace tersify {
namespace {

using namespace code_samples;

using namespace dedup_cases;

// Wraps code in a backtick fence, tag on the opening line and the closing fence on its own line,
// with no newline after it.
std::string fence(const char* tag, const std::string& code) {
  return std::string("```") + tag + "\n" + code + "\n```";
}

TEST(DedupFenceTest, FencedCodeIsKept) {
  const std::string go = fence("go", kGo);
  const std::string js = fence("javascript", kJavaScript);
  const std::string py = fence("python", kPython);
  // An expected value of none means the text is left alone. Where prose lines repeat, the first
  // keeps its place with " [×N]" appended and later copies go, while lines inside fences never
  // count: in "make", a sh fence holding make, then "make", the outer two merge into "make [×2]".
  // In exact mode a copy after a fence stays apart, as the row with "a" around a py fence shows,
  // while near mode merges across one.
  const std::vector<Case> cases = {
      {"Go file between repeated prose lines", kExact,
       "Here is the file:\n" + go + "\nThe check runs twice.\nThe check runs twice.\n",
       "Here is the file:\n" + go + "\nThe check runs twice. [\u00d72]\n"},
      {"JavaScript braces at the same indentation", kNear, "Thanks!\n" + js + "\nThanks!",
       "Thanks! [\u00d72]\n" + js},
      {"two similar Python functions", kExact, "Compare these:\n" + py, std::nullopt},
      {"near duplicates inside code", kNear, py + "\nand\n" + go, std::nullopt},
      {"closing fences repeat, fences stay apart", kExact,
       "Step 1:\n```sh\nmake\n```\nStep 2:\n```sh\nmake\n```\nStep 3:\n```\nmake install\n```",
       std::nullopt},
      {"a code line neither counts for nor takes a prose line", kNear,
       "make\n```sh\nmake\n```\nmake", "make [\u00d72]\n```sh\nmake\n```"},
      {"fence opened in the middle of a line", kExact,
       "Run it: ```sh\nnpm test\nnpm test\n```\nok\nok\n",
       "Run it: ```sh\nnpm test\nnpm test\n```\nok [\u00d72]\n"},
      {"code lines keep their carriage returns", kNear,
       "a\r\n```py\r\nx = 1\r\nx = 1\r\n```\r\na\r\n",
       "a [\u00d72]\r\n```py\r\nx = 1\r\nx = 1\r\n```\r\n"},
      {"a copy after the code stays", kExact, "a\n```py\nx = 1\n```\na\n", std::nullopt},
      {"a fence left open runs to the end", kExact, "```py\nx = 1\nx = 1", std::nullopt},
      {"prose before a fence left open", kExact, "Note.\nNote.\n```py\nx = 1\nx = 1\n",
       "Note. [\u00d72]\n```py\nx = 1\nx = 1\n"},
      {"a fence left open after a closed one", kExact,
       "```sh\nmake\n```\nok\nok\n```py\nx = 1\nx = 1",
       "```sh\nmake\n```\nok [\u00d72]\n```py\nx = 1\nx = 1"},
      {"a fence left open in the middle of a line", kExact, "Sure: ```py\nx = 1\nx = 1",
       std::nullopt},
      {"a fence left open whose code writes a fence", kExact,
       "```python\nFENCE = \"```\"\nx = 1\nx = 1\n", std::nullopt},
      {"a fence left open keeps its carriage returns", kExact,
       "a\r\na\r\n```py\r\nx = 1\r\nx = 1\r\n", "a [\u00d72]\r\n```py\r\nx = 1\r\nx = 1\r\n"},
      {"the closing line of a fence opened mid-line opens none", kExact,
       "Run it: ```sh\nnpm test\n```\nok\nok\nok\n",
       "Run it: ```sh\nnpm test\n```\nok [\u00d73]\n"},
      {"tilde fence", kExact,
       "Both loops print the same name here:\n~~~python\nfor name in names:\n    print(name)\n"
       "for name in others:\n    print(name)\n~~~\nThat is all.\nThat is all.\n",
       "Both loops print the same name here:\n~~~python\nfor name in names:\n    print(name)\n"
       "for name in others:\n    print(name)\n~~~\nThat is all. [\u00d72]\n"},
      {"four backticks quoting a three-backtick fence", kExact,
       "````markdown\n```sh\nmake\n```\n```sh\nmake\n```\n````", std::nullopt},
      {"code that writes a fence inside a string", kExact,
       "This is the part of the site generator that turns each page into its own section of "
       "the handbook and then joins all of the sections together in the order they were "
       "written by the authors of the handbook\n```python\ndef render(name, body)\n"
       "    out = [name, \"```text\"]\n    out.append(body)\n    out.append(\"```\")\n"
       "    return join(out)\n\n\ndef render_all(items)\n    out = []\n"
       "    for name, body in items\n        out.append(render(name, body))\n"
       "    return join(out)\n```",
       std::nullopt},
  };
  run_cases(cases);
}

std::string data_file(const char* path) {
  // Paths are relative to the test data directory; binary mode keeps the bytes as stored.
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // An empty read is reported with its path, so a bad path shows up directly rather than as a
  // later mismatch.
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// A reply cut off at its token limit in the middle of a module: the code it did write
// repeats lines ("return self", "@classmethod") and must come through as written.
TEST(DedupFenceTest, CutOffReplyKeepsItsCode) {
  const std::string module = data_file("code/python/contextlib_managers.py");
  // The module up to the start of its ContextDecorator class, so the reply ends inside a python
  // fence that never closes.
  const std::string head = module.substr(0, module.find("class ContextDecorator"));
  const std::string reply = "Here is the module with the fix applied:\n\n```python\n" + head;
  for (const DedupOptions& options : {kExact, kNear}) {
    // Both modes must leave the reply unchanged, since everything after the fence opens is code.
    EXPECT_EQ(dedup_text(reply, options), std::nullopt);
    // Repeated prose before the open fence is still merged, and the reply after it is copied
    // unchanged.
    EXPECT_EQ(dedup_text("Thanks.\nThanks.\n" + reply, options), "Thanks. [\u00d72]\n" + reply);
  }
}

// Each marker an earlier stage wrote stands for its own gap: two equal markers are two
// gaps, and counting them would lose the second one and its place.
TEST(DedupMarkerTest, MarkersOfEarlierStagesStay) {
  const std::string log =
      "[tersify: showing 6 of 31 lines \u2014 re-run the tool for the full output]\n"
      "Setting up libpq5:amd64 (15.6-0+deb12u1) ...\n"
      "[\u2026 9 lines omitted \u2026]\n"
      "dpkg: error processing package postgresql-15 (--configure):\n"
      "[\u2026 9 lines omitted \u2026]\n"
      "dpkg: error processing package postgresql-15 (--configure):\n"
      "[\u2026 9 lines omitted \u2026]\n"
      "Errors were encountered while processing:";
  const std::string chunks =
      "The writer flushes dirty pages in the background.\n\n[\u2026 8 chunk(s) omitted \u2026]\n\n"
      "The checkpointer spreads its writes.\n\n[\u2026 8 chunk(s) omitted \u2026]\n\n"
      "The writer flushes dirty pages in the background.";
  // In the first row the two equal dpkg lines merge across a marker and every marker stays, so two
  // markers end up next to each other. The last row spells the markers with three dots, and they
  // must still be taken as markers.
  const std::vector<Case> cases = {
      {"omission markers stay, repeated log lines still count", kNear, log,
       "[tersify: showing 6 of 31 lines \u2014 re-run the tool for the full output]\n"
       "Setting up libpq5:amd64 (15.6-0+deb12u1) ...\n"
       "[\u2026 9 lines omitted \u2026]\n"
       "dpkg: error processing package postgresql-15 (--configure): [\u00d72]\n"
       "[\u2026 9 lines omitted \u2026]\n"
       "[\u2026 9 lines omitted \u2026]\n"
       "Errors were encountered while processing:"},
      {"equal markers in a row are two gaps", kExact,
       "x\n[\u2026 9 lines omitted \u2026]\n[\u2026 9 lines omitted \u2026]\nx", std::nullopt},
      {"chunk markers stay", kNear, chunks,
       "The writer flushes dirty pages in the background. [\u00d72]\n\n[\u2026 8 chunk(s) omitted \u2026]\n\n"
       "The checkpointer spreads its writes.\n\n[\u2026 8 chunk(s) omitted \u2026]\n"},
      {"markers neither take nor are taken by near duplicates", kNear,
       "[\u2026 6 lines omitted \u2026]\n6 lines omitted\n[\u2026 7 lines omitted \u2026]\n"
       "[\u2026 6 lines omitted \u2026]",
       std::nullopt},
      {"folded template lines stay", kNear,
       "The service logged these requests:\nGET /api/orders/{} {} [\u00d76: (1001..1006; 200)]\n"
       "Then it retried the whole batch after the timeout.\n"
       "GET /api/orders/{} {} [\u00d76: (1001..1006; 200)]\n"
       "Then it retried the whole batch after the timeout.",
       "The service logged these requests:\nGET /api/orders/{} {} [\u00d76: (1001..1006; 200)]\n"
       "Then it retried the whole batch after the timeout. [\u00d72]\n"
       "GET /api/orders/{} {} [\u00d76: (1001..1006; 200)]"},
      {"markers after NFKC", kNear,
       "The writer flushes dirty pages.\n[... 2 chunk(s) omitted ...]\nThe checkpointer spreads its writes.\n"
       "[... 2 chunk(s) omitted ...]\nThe writer flushes dirty pages.",
       "The writer flushes dirty pages. [\u00d72]\n[... 2 chunk(s) omitted ...]\n"
       "The checkpointer spreads its writes.\n[... 2 chunk(s) omitted ...]"},
  };
  run_cases(cases);
}

TEST(DedupFenceTest, StructuredTextsKeepFencedRuns) {
  const std::string text =
      "| key | value |\n|-----|-------|\n| a | 1 |\n| a | 1 |\n"
      "```c\n#ifdef __cplusplus\n}\n#endif\n#endif\n```";
  // The table makes the text look structured; the equal table rows merge while the repeated #endif
  // lines inside the C fence stay.
  ASSERT_TRUE(looks_structured(text));
  EXPECT_EQ(dedup_text(text, kExact),
            "| key | value |\n|-----|-------|\n| a | 1 | [\u00d72]\n"
            "```c\n#ifdef __cplusplus\n}\n#endif\n#endif\n```");
}

TEST(DedupFenceTest, HugeFencedBlockIsKept) {
  std::string code;
  while (code.size() < (11u << 20)) code += "\t}\n\treturn nil\n";
  const std::string text = "x\n```go\n" + code + "```\nx";
  // Exact mode leaves the two x lines on either side of the fence apart, as for a copy after code;
  // near mode merges them into the first and must copy the huge block byte for byte.
  EXPECT_EQ(dedup_text(text, kExact), std::nullopt);
  const std::optional<std::string> out = dedup_text(text, kNear);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "x [\u00d72]\n```go\n" + code + "```");
}

// Hygiene minifies the JSON documents it can read; one nested deeper than the parser
// takes reaches dedup as it was written, and a marker or a dropped line would break it.
TEST(DedupJsonTest, JsonDocumentsAreLeftAlone) {
  // A pretty-printed array of seven zeros, one per line, so the line "0," repeats six times in a
  // row.
  std::string samples = "{\n  \"samples\": [\n";
  for (int i = 0; i < 6; ++i) samples += "    0,\n";
  samples += "    0\n  ]\n}";
  const std::vector<Case> cases = {
      {"run of equal array items", kExact, samples, std::nullopt},
      {"trace deeper than the parser takes", kExact, json_samples::trace_tree(600), std::nullopt},
  };
  run_cases(cases);
}

// serialize-toon runs first; its header counts the rows, so a merged run of equal rows
// (or a dropped one) would no longer decode.
TEST(DedupToonTest, TablesKeepEveryRow) {
  // The header declares six rows of one column; six equal rows follow, and pop_back removes the
  // final newline so the text ends on a row.
  std::string phases = "[6]{phase}:\n";
  for (int i = 0; i < 6; ++i) phases += "  Running\n";
  phases.pop_back();
  // Neither exact merging of equal rows nor near merging of similar ones may touch a table.
  const std::vector<Case> cases = {
      {"one column of equal rows", kExact, phases, std::nullopt},
      {"equal rows in a keyed table", kExact, "items[3]{a,b}:\n  1,2\n  1,2\n  1,2", std::nullopt},
      {"near duplicate rows", kNear, "rows[3]{id,name}:\n  1,alpha\n  2,alpha\n  3,alpha",
       std::nullopt},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace tersify
