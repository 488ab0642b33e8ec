// Hygiene leaves every fenced code block as written, whatever its fence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/hygiene.h"

namespace tersify {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(HygieneCodeBlocksTest, FencedCodeIsCopied) {
  const std::string tilde =
      "~~~python\nDEFAULTS = {\"retries\": 3, \"backoff\": [1, 2, 4]}\n~~~";
  const std::string quoted_fence =
      "````markdown\n```json\n{ \"name\": \"demo\", \"version\": \"1.0.0\" }\n```\n````";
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
      {"a shorter tilde run does not close", "~~~~\n~~~\n{\"a\": [1, 2]}\n~~~~\n[3, 4]",
       "~~~~\n~~~\n{\"a\": [1, 2]}\n~~~~\n[3,4]"},
      {"three-backtick json fence still minified", "```json\n{\n  \"a\": [1, 2]\n}\n```",
       "```json\n{\"a\":[1,2]}\n```"},
  };
  DenseConfig config;
  const HygieneStage stage(config);
  for (const auto& c : cases) EXPECT_EQ(stage.clean_text(c.input), c.expected) << c.name;
}

}  // namespace
}  // namespace tersify
