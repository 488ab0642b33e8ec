/*
 * Tests CacheStage and its helpers. canonicalize_keys sorts object keys at every depth,
 * compare_tool_names orders tools, and cache_fingerprint hashes the request's fixed prefix into
 * the key text. apply combines these per provider: Provider::OpenAi gets a prompt_cache_key,
 * Provider::Anthropic gets cache_control marks through its adapter, and Provider::Google only gets
 * sorting. Any existing cache_control makes apply return the body untouched.
 */
#include "provider/cache_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "json_fixture.h"

namespace tersify {
namespace {

// Runs the stage with caching on and the given cap, and expects no error and no artifacts. It
// returns compact JSON text for exact comparison.
std::string run_cache(std::string_view body, Provider provider, uint64_t max_breakpoints = 4) {
  DenseConfig config;
  config.cache = true;
  config.cache_max_breakpoints = max_breakpoints;
  CacheStage stage(config);
  Request request{parse(body), provider};
  std::vector<Json> artifacts;
  EXPECT_FALSE(stage.apply(request, adapter_for(provider), artifacts).has_value());
  EXPECT_TRUE(artifacts.empty());
  return request.body.dump();
}

// The order is bytewise: "Z" (0x5A) sorts before "_" (0x5F), and both sort before lowercase.
// Arrays keep their element order while the objects inside them are sorted, and scalars pass
// through.
TEST(CacheStageTest, CanonicalizeKeysSortsEveryDepthByBytes) {
  struct Case { const char* in; const char* out; } cases[] = {
      {R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})",
       R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})"},
      // A prefix sorts first; bytes compare unsigned, so non-ASCII keys come last.
      {R"({"ab":1,"a":2,"é":3,"Z":4,"_":5})", R"({"Z":4,"_":5,"a":2,"ab":1,"é":3})"},
      {R"([{"b":1,"a":2},3,"s"])", R"([{"a":2,"b":1},3,"s"])"},
      {R"("text")", R"("text")"},
  };
  for (const auto& c : cases) {
    Json v = parse(c.in);
    canonicalize_keys(v);
    EXPECT_EQ(v.dump(), c.out) << c.in;
  }
}

// compare_tool_names is a strict less-than, so equal names give false both ways. A tool with no
// usable name sorts before any named tool.
TEST(CacheStageTest, ToolNamesOrderNamelessFirstAndComparesBytes) {
  struct Case { const char* a; const char* b; bool less; } cases[] = {
      {R"({"description":"x"})", R"({"name":"a"})", true},
      {R"({"name":"a"})", R"({"description":"x"})", false},
      {R"({"name":"ab"})", R"({"name":"abc"})", true},
      {R"({"name":"b"})", R"({"name":"a"})", false},
      {R"({"name":"Z"})", R"({"name":"a"})", true},
      // OpenAI chat form: the name lives under "function".
      {R"({"type":"function","function":{"name":"a"}})", R"({"function":{"name":"b"}})", true},
      // A "name" of another type is the empty text, and "function" is not consulted then.
      {R"({"name":5,"function":{"name":"z"}})", R"({"name":"a"})", true},
      {R"({"function":{"name":7}})", R"({"name":""})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compare_tool_names(parse(c.a), parse(c.b)), c.less) << c.a << " < " << c.b;
  }
}

TEST(CacheStageTest, FingerprintHashesTheFixedPrefix) {
  // Expected values computed independently with FNV-1a 64 over the listed bytes.
  struct Case { const char* body; const char* key; } cases[] = {
      // No system, tools or leading system messages: the offset basis.
      {R"({"messages":[{"role":"user","content":"hi"}]})", "cbf29ce484222325"},
      {R"({"messages":[{"role":"developer","content":"d"},{"role":"system","content":"s"}]})",
       "cbf29ce484222325"},
      {R"([1,2])", "cbf29ce484222325"},
      // Tools alone: the leading system message is not part of the key.
      {R"({"tools":[{"a":1}],"messages":[{"role":"system","content":"s"}]})", "baf49e32c2314d84"},
      // Leading run of system messages, ended by the first other message.
      {R"({"messages":[{"role":"system","content":"a"},{"role":"system","content":"b"},)"
       R"({"role":"user","content":"u"},{"role":"system","content":"c"}]})",
       "b2ad9f284d89b1e2"},
      // "system" of any type, then "tools" of any type.
      {R"({"system":"s","tools":[]})", "18b803846fd180f6"},
      {R"({"system":null})", "2ab8439a31424281"},
  };
  // cache_key_text writes the 64-bit value as 16 lowercase hex digits, zero-padded as the 0x1 case
  // shows. In the second case a developer message comes first, which ends the leading system run
  // at once, so nothing is hashed.
  for (const auto& c : cases) {
    EXPECT_EQ(cache_key_text(cache_fingerprint(parse(c.body))), c.key) << c.body;
  }
  EXPECT_EQ(cache_key_text(0x1), "0000000000000001");
}

// The two bodies differ only in tool order and in key order inside each tool. After apply they are
// identical text, which also makes their keys equal.
TEST(CacheStageTest, EqualToolSetsGiveEqualBodiesAndKeys) {
  const std::string a = run_cache(
      R"({"model":"gpt-4o","tools":[{"type":"function","function":{"name":"b","parameters":{"y":1,"x":2}}},)"
      R"({"function":{"name":"a"},"type":"function"}],"messages":[]})",
      Provider::OpenAi);
  const std::string b = run_cache(
      R"({"model":"gpt-4o","tools":[{"type":"function","function":{"name":"a"}},)"
      R"({"function":{"parameters":{"x":2,"y":1},"name":"b"},"type":"function"}],"messages":[]})",
      Provider::OpenAi);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find(R"("tools":[{"function":{"name":"a"},"type":"function"},)"
                   R"({"function":{"name":"b","parameters":{"x":2,"y":1}},"type":"function"}])"),
            std::string::npos)
      << a;
  EXPECT_NE(a.find(R"("prompt_cache_key":")"), std::string::npos) << a;
}

// The key is added only when none is present. A body with only a developer message gets the
// empty-prefix key, and a caller's own key is kept.
TEST(CacheStageTest, OpenAiKeyOnlyWhenNoneIsSet) {
  struct Case { const char* body; const char* out; } cases[] = {
      {R"({"messages":[{"role":"developer","content":"d"}]})",
       R"({"messages":[{"role":"developer","content":"d"}],"prompt_cache_key":"cbf29ce484222325"})"},
      {R"({"prompt_cache_key":"mine","messages":[]})", R"({"prompt_cache_key":"mine","messages":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_cache(c.body, Provider::OpenAi), c.out) << c.body;
}

// Google bodies are sorted but get no key. The nameless tool goes first, the two "b" tools keep
// their input order (n:1 before n:2), and keys inside each tool are still sorted.
TEST(CacheStageTest, StableSortKeepsEqualNamesInOrder) {
  EXPECT_EQ(run_cache(R"({"tools":[{"name":"b","n":1},{"name":"a"},{"name":"b","n":2},{"x":0}]})",
                      Provider::Google),
            R"({"tools":[{"x":0},{"name":"a"},{"n":1,"name":"b"},{"n":2,"name":"b"}]})");
}

// An existing mark, even an empty cache_control object, stops everything. The tools stay unsorted
// and their keys keep their order.
TEST(CacheStageTest, ExistingCacheControlLeavesTheBodyToTheCaller) {
  const char* openai =
      R"({"tools":[{"name":"b","z":1,"a":2},{"name":"a"}],)"
      R"("messages":[{"role":"user","content":[{"type":"text","text":"x","cache_control":{"type":"ephemeral"}}]}]})";
  EXPECT_EQ(run_cache(openai, Provider::OpenAi), openai);
  const char* anthropic =
      R"({"system":"s","tools":[{"name":"b"},{"name":"a"}],"messages":[)"
      R"({"role":"user","content":"q"},{"role":"assistant","content":[{"type":"text","text":"a","cache_control":{}}]}]})";
  EXPECT_EQ(run_cache(anthropic, Provider::Anthropic), anthropic);
}

// The marks are placed after sorting, so the tool mark lands on "b", which is now last. The string
// system and the last string message become marked blocks, top-level key order is kept, and no
// prompt_cache_key is added.
TEST(CacheStageTest, AnthropicGetsMarksAfterCanonicalOrderButNoKey) {
  const std::string out = run_cache(
      R"({"system":"s","tools":[{"name":"b"},{"name":"a"}],)"
      R"("messages":[{"role":"user","content":"q"},{"role":"user","content":"r"}]})",
      Provider::Anthropic);
  EXPECT_EQ(out,
            R"({"system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],)"
            R"("tools":[{"name":"a"},{"name":"b","cache_control":{"type":"ephemeral"}}],)"
            R"("messages":[{"role":"user","content":"q"},)"
            R"({"role":"user","content":[{"type":"text","text":"r","cache_control":{"type":"ephemeral"}}]}]})");
  // The maximum is passed through.
  EXPECT_EQ(run_cache(R"({"tools":[{"name":"a"}],"system":"s"})", Provider::Anthropic, 1),
            R"({"tools":[{"name":"a","cache_control":{"type":"ephemeral"}}],"system":"s"})");
}

// Bodies that are an array, a string or null pass through unchanged, and apply still succeeds for
// every provider.
TEST(CacheStageTest, NonObjectBodyIsUnchanged) {
  for (const char* body : {"[]", "\"x\"", "null"}) {
    for (Provider p : {Provider::OpenAi, Provider::Anthropic, Provider::Google}) {
      EXPECT_EQ(run_cache(body, p), body);
    }
  }
}

}  // namespace
}  // namespace tersify
