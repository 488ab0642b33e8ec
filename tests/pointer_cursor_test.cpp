/*
 * Checks that PointerCursor::resolve returns the very same node address as a fresh
 * Json::at_pointer lookup, including null for pointers that resolve to nothing, whatever the
 * cursor resolved before on the same body. The first test resolves a fixed set of awkward pointers
 * (escapes, empty keys, leading-zero indices, "-", trailing slashes) in listed order and then in
 * 199 shuffled orders. The second builds a body both very deep and very wide, takes the Anthropic
 * adapter's content pointers for it, and resolves them front to back and then back to front.
 */
#include "pointer_cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "json.h"
#include "provider/request.h"

namespace tersify {
namespace {

Json doc(std::string_view text) {
  Result<Json> j = parse_json(text);
  EXPECT_TRUE(j.ok());
  return std::move(j).value();
}

// Keys that need escaping, prefixes of one another, index look-alikes.
constexpr std::string_view kBody = R"({
  "a": {"b": ["x", "y", {"c": "z", "c~": "t", "c/d": "u"}], "bb": "v"},
  "a~b": {"": "empty key", "0": "zero"},
  "a/b": ["p", ["q", "r"]],
  "list": [[["deep", "er"], "mid"], "top"],
  "01": "leading zero key"
})";

TEST(PointerCursorTest, ResolvesLikeAtPointerWhateverCameBefore) {
  const Json body = doc(kBody);
  const std::vector<std::string> pointers = {
      "", "/a", "/a/b", "/a/b/0", "/a/b/1", "/a/b/2/c", "/a/b/2/c~0", "/a/b/2/c~1d", "/a/bb",
      "/a/b/2/c~", "/a/b/2", "/a/b/3", "/a/b/01", "/a/b/-", "/a/b/", "/a/b/1/x",
      "/a~0b", "/a~0b/", "/a~0b/0", "/a~1b/0", "/a~1b/1/1", "/a~1b/1/10", "/a~2b",
      "/list/0/0/0", "/list/0/0/1", "/list/0/1", "/list/1", "/list/0/0", "/list/00",
      "/01", "/1", "a", "/a//b", "//", "/a/bb/x", "/a/b/0/", "/list/0/0/1/",
  };
  // A fixed seed makes every run shuffle the same way; round zero keeps the listed order.
  std::mt19937 rng(3);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> order = pointers;
    if (round > 0) std::shuffle(order.begin(), order.end(), rng);
    // A new cursor each round, so each order starts with no earlier resolutions.
    PointerCursor cursor(body);
    // Comparing addresses, not values, requires the cursor to hand back the node inside body
    // itself.
    for (const std::string& p : order) ASSERT_EQ(cursor.resolve(p), body.at_pointer(p)) << p;
  }
}

// The content pointers of a wide and deep body, in document order and backwards.
TEST(PointerCursorTest, FollowsContentPointersOfDeepAndWideBodies) {
  std::string nested = "\"end\"";
  // Each level wraps the previous value as the first element of an array under key "n/<level>",
  // beside five filler keys, so pointers need "~1" escapes sixty levels down.
  for (int level = 0; level < 60; ++level) {
    std::string open = "{";
    for (int k = 0; k < 5; ++k) open += "\"k" + std::to_string(k) + "\":\"v\",";
    nested = open + "\"n/" + std::to_string(level) + "\":[" + nested + ",\"w\"]}";
  }
  std::string wide = "{";
  // Keys "0~" through "299~" each need a "~0" escape and start like array indices.
  for (int k = 0; k < 300; ++k) wide += (k ? ",\"" : "\"") + std::to_string(k) + "~\":\"x\"";
  wide += "}";
  const Json body = doc(R"({"model":"m","messages":[{"role":"user","content":"hi"},)"
                        R"({"role":"assistant","content":[{"type":"tool_use","id":"1","name":"f","input":)" +
                        nested + R"(},{"type":"tool_use","id":"2","name":"g","input":)" + wide +
                        "}]}]}");
  const std::vector<ContentPointer> pointers =
      adapter_for(Provider::Anthropic).content_pointers(body);
  ASSERT_GT(pointers.size(), 600u);
  PointerCursor forward(body);
  for (const ContentPointer& p : pointers) {
    const Json* v = forward.resolve(p);
    ASSERT_TRUE(v && v->is_string()) << p;
    ASSERT_EQ(v, body.at_pointer(p)) << p;
  }
  // Walking in reverse makes every step move back to an earlier sibling or up out of a subtree.
  PointerCursor backward(body);
  for (auto it = pointers.rbegin(); it != pointers.rend(); ++it)
    ASSERT_EQ(backward.resolve(*it), body.at_pointer(*it)) << *it;
}

}  // namespace
}  // namespace tersify
