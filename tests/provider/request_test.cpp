/*
 * Tests the request-model helpers that find and sort the text of a provider request body. Pointers
 * are JSON Pointer strings whose keys escape "~" as ~0 and "/" as ~1. turn_index reads the number
 * after /messages, /input or /contents, and role_from_name maps role strings. The walks collect
 * string leaves or look for cache_control keys. The last test checks that the adapter's content
 * pointers split into frozen and editable ones with no overlap.
 */
#include "provider/request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "json_fixture.h"

namespace tersify {
namespace {

using Pointers = std::vector<ContentPointer>;

// Each provider has a name and an adapter whose kind matches it, and repeated calls return the
// same address.
TEST(RequestModelTest, ProviderNamesAndAdapterTable) {
  EXPECT_EQ(provider_name(Provider::OpenAi), "openai");
  EXPECT_EQ(provider_name(Provider::Anthropic), "anthropic");
  EXPECT_EQ(provider_name(Provider::Google), "google");
  for (Provider p : {Provider::OpenAi, Provider::Anthropic, Provider::Google}) {
    EXPECT_EQ(adapter_for(p).kind(), p);
    EXPECT_EQ(&adapter_for(p), &adapter_for(p)) << "one static instance per provider";
  }
}

TEST(RequestModelTest, TurnIndex) {
  // A segment is unsigned decimal digits, with an optional leading plus and leading zeros allowed.
  // A minus sign, an empty segment, a lone plus, trailing letters or a leading space give no turn.
  // The value can reach UINT64_MAX, but one more overflows to nullopt. A path with no leading
  // slash, and system or instruction paths, have no turn.
  struct Case {
    const char* pointer;
    std::optional<uint64_t> turn;
  } cases[] = {
      {"/messages/+3/content", 3},
      {"/messages/3/content/0/text", 3},
      {"/messages/12", 12},
      {"/messages/007/content", 7},
      {"/messages/-1/content", std::nullopt},
      {"/messages//content", std::nullopt},
      {"/messages/+/content", std::nullopt},
      {"/messages/3a/content", std::nullopt},
      {"/messages/ 3/content", std::nullopt},
      {"/messages/18446744073709551615/content", UINT64_MAX},
      {"/messages/18446744073709551616/content", std::nullopt},
      {"/input", std::nullopt},
      {"/input/2/output", 2},
      {"/instructions", std::nullopt},
      {"/contents/7", 7},
      {"/system/0/text", std::nullopt},
      {"/systemInstruction/parts/0/text", std::nullopt},
      {"", std::nullopt},
      {"messages/1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(turn_index(c.pointer), c.turn) << c.pointer;
}

// Matching is exact and case-sensitive. "developer" counts as system, "model" as assistant and
// "function" as tool. Any other name, including empty or one with a trailing space, falls back to
// user.
TEST(RequestModelTest, RoleFromName) {
  struct Case {
    const char* name;
    Role role;
  } cases[] = {
      {"system", Role::System},    {"developer", Role::System}, {"assistant", Role::Assistant},
      {"model", Role::Assistant},  {"tool", Role::Tool},        {"function", Role::Tool},
      {"user", Role::User},        {"Assistant", Role::User},   {"SYSTEM", Role::User},
      {"", Role::User},            {"tool ", Role::User},
  };
  for (const Case& c : cases) EXPECT_EQ(role_from_name(c.name), c.role) << c.name;
}

// Only an object key named cache_control counts, at any depth and even with a null value. The same
// word as a string value, as an array element, or split over nested keys does not count.
TEST(RequestModelTest, ContainsCacheControl) {
  struct Case {
    const char* json;
    bool expected;
  } cases[] = {
      {R"({"cache_control":null})", true},
      {R"({"a":[1,{"b":{"cache_control":{"type":"ephemeral"}}}]})", true},
      {R"([[[{"cache_control":1}]]])", true},
      {R"({"a":"cache_control"})", false},
      {R"(["cache_control"])", false},
      {R"("cache_control")", false},
      {R"({"cache":{"control":1}})", false},
      {"null", false},
      {"12", false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_cache_control(parse(c.json)), c.expected) << c.json;
}

TEST(RequestModelTest, StringLeafPointersEscapeKeysAndSkipScalars) {
  // Leaves come out in document order. Numbers, booleans and null are skipped, and the empty key
  // gives a pointer that ends in a slash.
  Json v = parse(R"({"a/b":"x","c~d":["y",2],"n":3,"e":{"f":[true,null,"z"]},"":"empty"})");
  Pointers out;
  string_leaf_pointers(v, "/p", out);
  EXPECT_EQ(out, (Pointers{"/p/a~1b", "/p/c~0d/0", "/p/e/f/2", "/p/"}));

  out.clear();
  // A string root yields the prefix itself. A number root adds nothing, so out keeps only its
  // earlier "/q".
  string_leaf_pointers(parse(R"("s")"), "/q", out);
  EXPECT_EQ(out, Pointers{"/q"});
  string_leaf_pointers(parse("5"), "/r", out);
  EXPECT_EQ(out, Pointers{"/q"});
}

// Builds a JSON text nested `depth` levels deep with a string at the bottom.
std::string nested(size_t depth, bool objects) {
  std::string text;
  for (size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  // The object variant puts cache_control only in the innermost object, so the walk must reach the
  // bottom to find it.
  text += objects ? "{\"cache_control\":\"leaf\"}" : "\"leaf\"";
  for (size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(RequestModelTest, WalksSurviveTheDeepestParsableNesting) {
  // The array walk must reach the single leaf at this depth. Its pointer has one "/0" per level
  // and resolves back through at_pointer.
  Json arrays = parse(nested(kJsonMaxDepth - 1, false));
  Pointers out;
  string_leaf_pointers(arrays, "", out);
  ASSERT_EQ(out.size(), 1u);
  std::string expected;
  for (size_t i = 0; i + 1 < kJsonMaxDepth; ++i) expected += "/0";
  EXPECT_EQ(out[0], expected);
  EXPECT_NE(arrays.at_pointer(out[0]), nullptr);

  Json objects = parse(nested(kJsonMaxDepth - 1, true));
  EXPECT_TRUE(contains_cache_control(objects));
}

TEST(RequestModelTest, MessageContentPointers) {
  // In a content array, only blocks whose type is the string "text" and whose text is a string
  // count. Indices still count non-object elements. tool_use inputs give their string leaves, or
  // the input itself when it is a string. Object tool_result content gives nothing.
  struct Case {
    const char* name;
    const char* messages;
    Pointers expected;
  } cases[] = {
      {"string content", R"([{"role":"user","content":"hi"}])", {"/messages/0/content"}},
      {"not an array", R"({"0":{"content":"hi"}})", {}},
      {"non-object elements still count",
       R"(["x",null,{"content":"hi"}])",
       {"/messages/2/content"}},
      {"text blocks only with string text",
       R"([{"content":[{"type":"text","text":"a"},{"type":"text","text":1},"s",{"text":"no type"},
          {"type":7,"text":"t"},{"type":"image","source":{}},{"type":"text","text":"b"}]}])",
       {"/messages/0/content/0/text", "/messages/0/content/6/text"}},
      {"tool_use input leaves",
       R"([{"content":[{"type":"tool_use","input":{"a/b":"x","c~d":["y",1],"n":2}}]}])",
       {"/messages/0/content/0/input/a~1b", "/messages/0/content/0/input/c~0d/0"}},
      {"tool_use string input",
       R"([{"content":[{"type":"tool_use","input":"raw"}]}])",
       {"/messages/0/content/0/input"}},
      {"documents by media type",
       R"([{"content":[
          {"type":"document","source":{"media_type":"application/pdf","data":"JVBE"}},
          {"type":"document","source":{"media_type":"text/plain","data":"doc"}},
          {"type":"document","source":{"data":"no media type"}},
          {"type":"document","source":{"media_type":7,"data":"numeric media type"}},
          {"type":"document","source":{"media_type":"text","data":"short"}},
          {"type":"document","source":{"media_type":"text/plain","data":{"x":"y"}}}]}])",
       {"/messages/0/content/1/source/data", "/messages/0/content/2/source/data",
        "/messages/0/content/3/source/data"}},
      {"base64 document sources are files, whatever their media type",
       R"([{"content":[
          {"type":"document","source":{"type":"base64","data":"JVBERi0x"}},
          {"type":"document","source":{"type":"base64","media_type":"text/plain","data":"aGVsbG8="}},
          {"type":"document","source":{"type":"text","media_type":"text/plain","data":"plain"}}]}])",
       {"/messages/0/content/2/source/data"}},
      {"tool_result string and text parts",
       R"([{"content":[{"type":"tool_result","content":"out"},
          {"type":"tool_result","content":[{"type":"text","text":"a"},{"type":"image"},"s",
                                           {"type":"text","text":"b"}]},
          {"type":"tool_result","content":{"text":"obj"}}]}])",
       {"/messages/0/content/0/content", "/messages/0/content/1/content/0/text",
        "/messages/0/content/1/content/3/text"}},
      {"null content keeps tool-call arguments",
       R"([{"role":"assistant","content":null,"tool_calls":[
          {"function":{"arguments":"{}"}},{"function":{"arguments":{}}},"x",
          {"function":{"arguments":"[]"}}]}])",
       {"/messages/0/tool_calls/0/function/arguments", "/messages/0/tool_calls/3/function/arguments"}},
      {"content before tool calls",
       R"([{"content":"c","tool_calls":[{"function":{"arguments":"a"}}]}])",
       {"/messages/0/content", "/messages/0/tool_calls/0/function/arguments"}},
  };
  // Document data counts only when it is a string. The source type must not be "base64", and the
  // media type must be missing, non-string, or begin with "text/". Tool-call arguments count when
  // they are strings and come after the message's content.
  for (const Case& c : cases) {
    Pointers out;
    message_content_pointers(parse(c.messages), MessageBlocks::Anthropic, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// A body has the Responses shape when it is an object with an input member, whatever its value,
// and no messages member.
TEST(RequestModelTest, ResponsesShape) {
  struct Case {
    const char* body;
    bool responses;
  } cases[] = {
      {R"({"input":"x"})", true},
      {R"({"input":null})", true},
      {R"({"messages":[],"input":"x"})", false},
      {R"({"model":"m"})", false},
      {R"({"messages":[]})", false},
      {R"(["input"])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_responses_shape(parse(c.body)), c.responses) << c.body;
}

// editable lists the pointers expected to stay changeable, in the adapter's order.
struct FrozenCase {
  const char* name;
  Provider provider;
  const char* body;
  Pointers editable;
};

TEST(RequestModelTest, FrozenPrefixAndEditablePointers) {
  // In Anthropic and OpenAI chat bodies, a mark anywhere inside a message freezes that message and
  // every earlier one, but not the system prompt. A mark in the system prompt freezes only the
  // system text, and a mark in the tools freezes nothing. Responses and Google texts stay
  // editable.
  const FrozenCase cases[] = {
      {"mark in message 2 of five freezes messages 0-2, not the system prompt", Provider::Anthropic,
       R"({"system":"sys","messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"},
          {"role":"user","content":[{"type":"text","text":"c","cache_control":{"type":"ephemeral"}}]},
          {"role":"assistant","content":"d"},{"role":"user","content":"e"}]})",
       {"/system", "/messages/3/content", "/messages/4/content"}},
      {"mark only in the system prompt", Provider::Anthropic,
       R"({"system":[{"type":"text","text":"s0"},{"type":"text","text":"s1","cache_control":{}}],
          "messages":[{"role":"user","content":"a"}]})",
       {"/messages/0/content"}},
      {"mark only in the tools", Provider::Anthropic,
       R"({"tools":[{"name":"t","cache_control":{}}],"system":"s","messages":[{"role":"user","content":"a"}]})",
       {"/system", "/messages/0/content"}},
      {"mark deep inside a tool_use input", Provider::Anthropic,
       R"({"messages":[{"role":"assistant","content":[{"type":"tool_use","input":{"q":"x","o":{"cache_control":1}}}]},
          {"role":"user","content":"a"}]})",
       {"/messages/1/content"}},
      {"OpenAI chat messages freeze the same way", Provider::OpenAi,
       R"({"messages":[{"role":"system","content":"s","cache_control":{}},{"role":"user","content":"u"}]})",
       {"/messages/1/content"}},
      {"OpenAI Responses texts are never frozen", Provider::OpenAi,
       R"({"system":{"cache_control":{}},"instructions":"i","input":[{"role":"user","content":"u","cache_control":{}}]})",
       {"/instructions", "/input/0/content"}},
      {"Google texts are never frozen", Provider::Google,
       R"({"systemInstruction":{"parts":[{"text":"s"}],"cache_control":{}},
          "contents":[{"role":"user","parts":[{"text":"u"}],"cache_control":{}}]})",
       {"/systemInstruction/parts/0/text", "/contents/0/parts/0/text"}},
      {"no marks", Provider::Anthropic, R"({"system":"s","messages":[{"role":"user","content":"a"}]})",
       {"/system", "/messages/0/content"}},
      {"not an object", Provider::Anthropic, R"(["system"])", {}},
  };
  for (const FrozenCase& c : cases) {
    Request request{parse(c.body), c.provider};
    const ProviderAdapter& adapter = adapter_for(c.provider);
    EXPECT_EQ(editable_pointers(request, adapter), c.editable) << c.name;
    // Every content pointer is either frozen or editable. The sizes must add up, and no editable
    // pointer may also be frozen.
    const Pointers all = adapter.content_pointers(request.body);
    const auto frozen = frozen_pointers(request.body, all);
    EXPECT_EQ(frozen.size() + c.editable.size(), all.size()) << c.name;
    for (const ContentPointer& p : c.editable) EXPECT_FALSE(frozen.contains(p)) << c.name << " " << p;
  }
}

}  // namespace
}  // namespace tersify
