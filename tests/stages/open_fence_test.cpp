/*
 * Checks find_open_fence, which answers the byte offset where a backtick-fenced block that is
 * never closed begins, or nothing when every such block is closed. One test runs a table of texts
 * through it and compares each answer with the expected offset. A second test times four
 * multi-megabyte inputs built from fence-like lines against one bound.
 */
#include "stages/open_fence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tersify {
namespace {

// start is the expected offset of the unclosed block's opening; nullopt means every fence found is
// closed.
struct Case {
  const char* name;
  std::string text;
  std::optional<size_t> start;
};

// Offsets count bytes up to the opening. For "left open after a closed one", "```sh\n" (6) +
// "ls\n" (3) + "```\n" (4) + "then\n" (5) gives 18. A mid-line opening such as "Sure: " gives 6,
// the backticks themselves. An indented opening gives 8, the start of its line.
TEST(OpenFenceTest, FindsTheBlockLeftOpen) {
  const std::vector<Case> cases = {
      {"no fence", "plain prose\nwith lines", std::nullopt},
      {"closed", "intro\n```py\nx = 1\n```\nafter", std::nullopt},
      {"closed by the last line", "```py\nx = 1\n```", std::nullopt},
      {"left open", "intro\n```py\nx = 1\n", 6},
      {"left open after a closed one", "```sh\nls\n```\nthen\n```py\nx = 1", 18},
      {"opened mid-line", "Sure: ```py\nx = 1", 6},
      {"closed mid-line, then prose", "Run it: ```sh\nnpm test\n```\nok\nok", std::nullopt},
      {"closed mid-line, then one left open", "Run: ```sh\nls\n```\nok\n```py\nx = 1", 21},
      {"code that writes a fence", "```python\nFENCE = \"```\"\nx = 1\n", 0},
      {"code that writes a fence, closed", "```python\nFENCE = \"```\"\nx = 1\n```\nok", std::nullopt},
      {"indented opening line", "1. Run:\n   ```sh\n   make\n", 8},
      {"opening line without a line break", "see ```py", std::nullopt},
      {"a longer opening run needs a longer closing line", "````md\n```py\nx\n```\n", 0},
      {"tilde fences are not backtick fences", "~~~sh\nls\n", std::nullopt},
      {"carriage returns", "a\r\n```py\r\nx = 1\r\n", 3},
  };
  // The case name is streamed with each failure, so the failing row shows in the output.
  for (const auto& c : cases) EXPECT_EQ(find_open_fence(c.text), c.start) << c.name;
}

// Every scan is linear: texts full of fence-like lines come back quickly.
TEST(OpenFenceTest, PathologicalInputsStayFast) {
  // The clock starts before the inputs are built, so building them counts against the bound too.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> inputs;
  std::string s;
  while (s.size() < 4'000'000) s += "x ``` ";  // openings without a line break
  inputs.push_back(s);
  s.clear();
  while (s.size() < 4'000'000) s += "```py\n";  // each one closes the one before
  // Code after the last opening leaves that final block open, so the scan has an answer to find at
  // the end.
  inputs.push_back(s + "```py\nx = 1\n");
  s.clear();
  while (s.size() < 4'000'000) s += "````\n```\n";  // long runs no line closes
  inputs.push_back(s);
  s.clear();
  while (s.size() < 4'000'000) s += "~~~\n```py x\r";  // lone carriage returns
  inputs.push_back(s);
  // The answers are discarded; only the time spent matters here.
  for (const std::string& input : inputs) (void)find_open_fence(input);
  // One bound covers building all four inputs and scanning each of them.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

}  // namespace
}  // namespace tersify
