// Hygiene leaves every fenced code block as written, whatever its fence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/hygiene.h"

namespace tersify {
namespace {

// One table row: a label printed when the check fails, the text given to clean_text, and the exact
// text it must return. Each row compares whole strings, so any change to spacing or quoting inside
// a protected region fails it.
struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(HygieneCodeBlocksTest, FencedCodeIsCopied) {
  // A tilde fence holds Python with a JSON-like dict that must keep its spaces; the second row
  // shows JSON after the closing "~~~" is still minified, so the fence must end there.
  const std::string tilde =
      "~~~python\nDEFAULTS = {\"retries\": 3, \"backoff\": [1, 2, 4]}\n~~~";
  // The inner three-backtick json fence sits inside a four-backtick block, so it is literal text
  // and stays unminified; only a backtick run of four or more closes the outer block.
  const std::string quoted_fence =
      "````markdown\n```json\n{ \"name\": \"demo\", \"version\": \"1.0.0\" }\n```\n````";
  // The Python string holds three backticks mid-line, and the rows expect that run not to end the
  // block; the blank lines inside the code are kept as well.
  const std::string writes_fence =
      "```python\nFENCE = \"```\"\nconfig = {\"name\": \"demo\", \"retries\": 3}\n\n\n"
      "def render(body):\n    return FENCE + \"\\n\" + body + \"\\n\" + FENCE\n```";
  // Protected cases are paired with rows showing JSON outside the block is still minified, so
  // copying too much text fails just as copying too little does.
  const std::vector<Case> cases = {
      {"tilde fence", "Config loader:\n\n" + tilde + "\n", "Config loader:\n\n" + tilde + "\n"},
      {"tilde fence, JSON after it is still minified",
       tilde + "\nThe result was {\"ok\": true, \"n\": [1, 2]}.",
       tilde + "\nThe result was {\"ok\":true,\"n\":[1,2]}."},
      {"json fence quoted in a four-backtick block", "Write it like this:\n\n" + quoted_fence,
       "Write it like this:\n\n" + quoted_fence},
      {"indented tilde fence in a list item",
       "1. Add the preset:\n\n   ~~~js\n   module.exports = { \"presets\": [ \"@babel/env\" ] };\n   ~~~\n",
       "1. Add the preset:\n\n   ~~~js\n   module.exports = { \"presets\": [ \"@babel/env\" ] };\n   ~~~\n"},
      {"unclosed tilde fence runs to the end", "~~~sh\ncurl -d '{\"a\": [1, 2]}' http://localhost:8080",
       "~~~sh\ncurl -d '{\"a\": [1, 2]}' http://localhost:8080"},
      {"a shorter tilde run does not close", "~~~~\n~~~\n{\"a\": [1, 2]}\n~~~~\n{\"b\": [3, 4]}",
       "~~~~\n~~~\n{\"a\": [1, 2]}\n~~~~\n{\"b\":[3,4]}"},
      {"three-backtick json fence still minified", "```json\n{\n  \"a\": [1, 2]\n}\n```",
       "```json\n{\"a\":[1,2]}\n```"},
      {"code that writes backticks in a string", "Why does this print twice?\n\n" + writes_fence,
       "Why does this print twice?\n\n" + writes_fence},
      {"json fence after it still minified",
       writes_fence + "\n\n```json\n{\n  \"retries\": 3\n}\n```",
       writes_fence + "\n\n```json\n{\"retries\":3}\n```"},
  };
  DenseConfig config;
  // The stage is built from a default DenseConfig; the rows rely on those defaults minifying JSON
  // in prose and in three-backtick json fences.
  const HygieneStage stage(config);
  for (const auto& c : cases) EXPECT_EQ(stage.clean_text(c.input), c.expected) << c.name;
}

// Unified diffs are file contents line by line: a rewritten line no longer applies.
TEST(HygieneCodeBlocksTest, DiffHunksAreCopied) {
  // Lines starting with a space, "-" or "+" are context, removed and added file lines; minifying
  // the JSON on them would change the file text the hunk records.
  const std::string package_diff =
      "diff --git a/package.json b/package.json\n"
      "index 3b18e51..a1d0c3f 100644\n"
      "--- a/package.json\n"
      "+++ b/package.json\n"
      "@@ -2,7 +2,7 @@\n"
      "   \"name\": \"tersify-demo\",\n"
      "   \"version\": \"1.2.0\",\n"
      "-  \"files\": [ \"lib\", \"bin\" ],\n"
      "+  \"files\": [ \"lib\", \"bin\", \"types\" ],\n"
      "   \"engines\": { \"node\": \">=18\" },\n"
      "   \"scripts\": {\n"
      "     \"test\": \"node --test\"\n";
  // Each context line of this hunk starts with a space and together they form a json fence, which
  // the expected output leaves unminified.
  const std::string readme_diff =
      "@@ -10,6 +10,9 @@ Usage\n"
      " ```json\n"
      " {\n"
      "   \"retries\": 3\n"
      " }\n"
      " ```\n"
      "+Then run it.";
  // The last row shows the text after "@@ ... @@" on a hunk header is kept too, so its Python list
  // keeps its spaces.
  const std::vector<Case> cases = {
      {"package.json diff", package_diff, package_diff},
      {"json fence on context lines", readme_diff, readme_diff},
      {"prose after the hunk is still minified",
       package_diff + "\nThe new value is { \"files\": [ \"lib\", \"bin\", \"types\" ] }.",
       package_diff + "\nThe new value is {\"files\":[\"lib\",\"bin\",\"types\"]}."},
      {"the header's context is file text too",
       "@@ -4,2 +4,2 @@ def retry(delays=[1, 2, 4]):\n-    pass\n+    return delays",
       "@@ -4,2 +4,2 @@ def retry(delays=[1, 2, 4]):\n-    pass\n+    return delays"},
  };
  DenseConfig config;
  const HygieneStage stage(config);
  for (const auto& c : cases) EXPECT_EQ(stage.clean_text(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace tersify
