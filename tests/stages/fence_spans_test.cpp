/*
 * Checks that find_fence_spans, a scan for code fences, reports the same [start, end) offsets as
 * every match of code_fence_regex. The cases are shapes where a scan and the pattern could
 * disagree. One more test checks that a fence with a body of many megabytes is found as a single
 * span.
 */
#include "stages/fence_spans.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "stages/code_fence.h"

namespace tersify {
namespace {

// The start and end offsets of each span from the scan, in the order they are found.
std::vector<std::pair<size_t, size_t>> scanned(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  for (const FenceSpan& s : find_fence_spans(text)) out.emplace_back(s.start, s.end);
  return out;
}

// The start and end offsets of each match of the fence pattern, in the same form as scanned so the
// two can be compared.
std::vector<std::pair<size_t, size_t>> matched(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> out;
  code_fence_regex().for_each_match(
      text, [&](const RegexMatch& m) { out.emplace_back(m.start(), m.end()); });
  return out;
}

// The scan finds what the fence pattern finds, on the shapes where they could part.
TEST(FenceSpansTest, SameSpansAsTheFencePattern) {
  // The cases cover lone carriage returns, backticks in the info text, unclosed fences, runs of
  // six backticks and inline code spans. Each case must give equal lists; "no fence" and "empty"
  // must both give none.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"plain", "intro\n```py\nx = 1\n```\nafter"},
      {"two fences", "```sh\nls\n```\nthen\n```\nmake\n```"},
      {"four backticks", "````md\n```py\nx\n```\n````"},
      {"opening mid-line", "Run this: ```sh\nnpm test\n``` and see"},
      {"info text", "```c++ \t{.numberLines}\r\nint a;\r\n```"},
      {"empty code", "```\n```"},
      {"dot after the tag", "```.py\nx\n```"},
      {"lone carriage return ends the opening line", "```py x\ry\n```\nz\n```"},
      {"lone carriage return without info", "```py\rx\n```"},
      {"backticks inside the info", "``` ``` ```\nx\n```"},
      {"unclosed", "text\n```py\nx = 1\n"},
      {"opening without line break", "see ```py"},
      {"six backticks", "``````"},
      {"closing run glued to text", "```js\nf()```x\n```"},
      {"inline code spans", "use `a` and ``b`` then ```\ncode\n```"},
      {"tag characters", "```objective-c#+_9\nx\n```"},
      {"no fence", "plain prose with no backticks"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(scanned(text), matched(text)) << name;
}

// A fence of megabytes is found whole, however long its body.
TEST(FenceSpansTest, HugeFenceIsFound) {
  // Builds a body of at least 12 MiB. The span starts at offset 6, right after "Here:\n", and ends
  // 6 bytes before the end of the text, just after the closing backticks and before "\nDone.".
  std::string code;
  while (code.size() < (12u << 20)) code += "    }\n    return nil\n";
  const std::string text = "Here:\n```go\n" + code + "```\nDone.";
  const auto spans = scanned(text);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].first, 6u);
  EXPECT_EQ(spans[0].second, text.size() - 6);
}

}  // namespace
}  // namespace tersify
