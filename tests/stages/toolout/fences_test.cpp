#include "code_fence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/toolout/lines.h"

namespace tersify {
namespace {

struct Span {
  size_t open;
  size_t last;
  bool closed;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans_of(const std::string& text) {
  std::vector<Span> out;
  for (const FenceBlock& b : fence_blocks(tool_lines(text))) out.push_back({b.open, b.last, b.closed});
  return out;
}

TEST(FenceBlocksTest, Blocks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Span> blocks;
  };
  const Case cases[] = {
      {"none", "plain\n``inline``\n", {}},
      {"backticks with info", "intro\n```python title=\"a.py\"\nx = 1\n```\nafter\n", {{1, 3, true}}},
      {"tildes", "~~~\na\n~~~~\n", {{0, 2, true}}},
      {"a longer fence quotes a shorter one", "````md\n```js\nx\n```\n````\n", {{0, 4, true}}},
      {"a shorter run does not close", "````\na\n```\n", {{0, 2, false}}},
      {"the other character does not close", "```\na\n~~~\n```\n", {{0, 3, true}}},
      {"a closing line holds nothing after the run", "```\na\n``` x\n```\n", {{0, 3, true}}},
      {"backticks after a backtick run are inline code", "```a```\ncode\n", {}},
      {"tildes may carry backticks", "~~~ `x`\na\n~~~\n", {{0, 2, true}}},
      {"carriage returns", "```\r\na\r\n```\r\n", {{0, 2, true}}},
      {"unclosed runs to the end", "a\n```\nb\nc\n", {{1, 3, false}}},
      {"a lone fence on the last line", "a\n```", {{1, 1, false}}},
      {"list item fences", "1. Run:\n\n     ```sh\n     npm test\n     ```\n", {{2, 4, true}}},
      // A closing line closes at any indentation; the last line then opens a block.
      {"a closer indented past three columns", "```\n    ```\n```\n", {{0, 1, true}, {2, 2, false}}},
      {"tabs indent", "\t```\nx\n\t```\n", {{0, 2, true}}},
      {"two blocks", "```\na\n```\nb\n~~~\nc\n~~~\n", {{0, 2, true}, {4, 6, true}}},
      // Diff and search results prefix what they quote: the first fence opens mid-line
      // and the next "```" closes it.
      {"quoted by a diff", "+```js\n+x\n+```\n", {{0, 2, true}}},
      {"quoted by grep", "a.md:3:```\na.md:5:```\n", {{0, 1, true}}},
      {"opened mid-line", "Run it: ```sh\nnpm test\n```\nok\n", {{0, 2, true}}},
      {"prose that names the fence", "Wrap code in ``` fences.\nok\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans_of(c.text), c.blocks) << c.name;
}

TEST(FenceBlocksTest, FenceLines) {
  // Lines that open or close a block in some text, shown without the rest of theirs.
  for (const char* line : {"```", "~~~", "   ```js", "        ```", "````", "``` x y", "~~~ `q`", "x```",
                           "```a`b", "+```", "- ```", "Run it: ```sh"}) {
    EXPECT_TRUE(is_fence_line(line)) << line;
  }
  for (const char* line : {"``", "~~", "a ~~~ b", "`` `", ""}) {
    EXPECT_FALSE(is_fence_line(line)) << line;
  }
}

// A long opening fence that nothing closes, over many shorter ones: one pass, not one
// scan per fence line.
TEST(FenceBlocksTest, UnclosedFenceOverManyFenceLines) {
  std::string text = "````\n";
  for (int i = 0; i < 200000; ++i) text += i % 2 ? "```\n" : "```js\n";
  const std::vector<std::string_view> lines = tool_lines(text);
  const std::vector<FenceBlock> blocks = fence_blocks(lines);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_FALSE(blocks[0].closed);
  EXPECT_EQ(blocks[0].last, lines.size() - 1);
}

}  // namespace
}  // namespace tersify
