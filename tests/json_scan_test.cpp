/*
 * Checks that is_json_container_text, which only decides whether a whole text is a JSON object or
 * array, gives the parser's answer on every case. The parser serves as the reference through a
 * small helper. One table of valid containers, scalars and many kinds of malformed text goes
 * through both and the answers are compared. A second test nests far past the parser's depth
 * limit, where the scan must still accept balanced text and refuse unbalanced text.
 */
#include "json_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"

namespace tersify {
namespace {

// Gives true only when parsing succeeds and the top value is an object or array. A number or
// string that parses still counts as false.
bool parses_to_container(std::string_view text) {
  Result<Json> parsed = parse_json(text);
  return parsed.ok() && (parsed->is_object() || parsed->is_array());
}

// Within the parser's depth limit the scan agrees with it.
TEST(JsonScanTest, AgreesWithTheParser) {
  // Each case is a name, printed on a mismatch, and a text. There is no expected value because the
  // parser's verdict is the expectation.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"package manifest",
       "{\n  \"name\": \"semver\",\n  \"version\": \"7.6.3\",\n  \"bin\": {\"semver\": "
       "\"bin/semver.js\"},\n"
       "  \"files\": [\"bin/\", \"lib/\"],\n  \"engines\": {\"node\": \">=10\"}\n}\n"},
      {"tool rows",
       "[{\"id\": 1, \"ok\": true, \"score\": -0.5e-3, \"tags\": []}, {\"id\": 2, \"ok\": null}]"},
      {"empty containers", " [ ] "},
      {"escapes", R"({"path": "C:\\tmp\\a\"b\"", "nl": "a\nb\t\u00e9\ud83d\ude00", "s": "\/"})"},
      {"raw UTF-8", "{\"name\": \"Zoë 東京\"}"},
      {"scalar is not a container", "42"},
      {"string is not a container", "\"[1, 2]\""},
      {"trailing comma", "[1, 2,]"},
      {"trailing member comma", "{\"a\": 1,}"},
      {"missing colon", "{\"a\" 1}"},
      {"leading zero", "[01]"},
      {"bare minus", "[-]"},
      {"dot without digits", "[1.]"},
      {"exponent without digits", "[1e+]"},
      {"single quotes", "{'a': 1}"},
      {"comment", "[1 /* one */]"},
      {"unclosed", "{\"a\": [1, 2}"},
      {"mismatched close", "[1, 2}"},
      {"text after the value", "{\"a\": 1} and more"},
      {"two values", "[1] [2]"},
      {"control character in a string", "[\"a\tb\"]"},
      {"lone high surrogate", R"(["\ud83d"])"},
      {"lone low surrogate", R"(["\ude00"])"},
      {"bad escape", R"(["\x41"])"},
      {"short unicode escape", R"(["\u12"])"},
      {"invalid UTF-8", std::string("[\"\xff\"]")},
      {"non-string key", "{1: 2}"},
      {"literal prefix", "[nul]"},
      {"Markdown task box", "[ ] write tests"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(is_json_container_text(text), parses_to_container(text)) << name;
  }
}

TEST(JsonScanTest, NoDepthLimit) {
  // A comment thread nested far deeper than the parser takes.
  std::string deep;
  // Each level opens an object and an array, so the text holds 400000 open brackets, closed in
  // reverse by "]}" pairs.
  const size_t depth = 200000;
  for (size_t i = 0; i < depth; ++i) deep += "{\"id\": " + std::to_string(i) + ", \"replies\": [";
  for (size_t i = 0; i < depth; ++i) deep += "]}";
  // The parser refuses this depth, while the scan still accepts it. So the scan keeps no depth
  // limit of its own.
  EXPECT_FALSE(parse_json(deep).ok());
  EXPECT_TRUE(is_json_container_text(deep));
  // One extra close bracket, or a dropped final brace, breaks the balance, and the scan must
  // refuse both.
  EXPECT_FALSE(is_json_container_text(deep + "]"));
  EXPECT_FALSE(is_json_container_text(deep.substr(0, deep.size() - 1)));
  // Plain arrays of the same depth are accepted as well.
  EXPECT_TRUE(is_json_container_text(std::string(depth, '[') + std::string(depth, ']')));
}

}  // namespace
}  // namespace tersify
