/*
 * Tests AnthropicAdapter against parsed JSON request and response bodies. It covers which JSON
 * Pointers hold prompt text and which role owns each one, where cache breakpoints go, and how
 * system text, stop sequences, a forced response tool and a token limit are written in. It also
 * covers listing and filtering tools, joining response text, and leaving undecodable images alone.
 * Each case parses a literal, runs one call on the shared adapter and compares dump() output byte
 * for byte, so key order in the expected strings is part of what is checked.
 */
#include "provider/anthropic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "json_fixture.h"

namespace tersify {
namespace {

// A single const instance serves every test, so each adapter call used here must work on a const
// object and cannot carry state from one case to the next.
const AnthropicAdapter kAnthropic;
using Pointers = std::vector<ContentPointer>;

TEST(AnthropicAdapterTest, ContentPointersAndRoles) {
  // The body mixes shapes on purpose: a non-text system block at index 1, a tool_result whose
  // content is a plain string, a tool_use whose input string is reached by key, and a message with
  // no role.
  const Json body = parse(R"({"system":[{"type":"text","text":"s0"},{"type":"image"},{"type":"text","text":"s2"}],
      "messages":[{"role":"user","content":[{"type":"tool_result","content":"r"}]},
                  {"role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_use","input":{"q":"x"}}]},
                  {"content":"no role"}]})");
  // Pointers come out in document order, and the image block at /system/1 yields none. A string
  // content yields the pointer to content itself rather than a child.
  EXPECT_EQ(kAnthropic.content_pointers(body),
            (Pointers{"/system/0/text", "/system/2/text", "/messages/0/content/0/content",
                      "/messages/1/content/0/text", "/messages/1/content/1/input/q", "/messages/2/content"}));
  // A string system is one pointer, while a messages value that is not an array contributes
  // nothing.
  EXPECT_EQ(kAnthropic.content_pointers(parse(R"({"system":"s","messages":"x"})")), Pointers{"/system"});
  // Text under /system has no role, and a message without a "role" member also gives nullopt
  // rather than a default role.
  EXPECT_EQ(kAnthropic.role_at(body, "/system/0/text"), std::nullopt);
  EXPECT_EQ(kAnthropic.role_at(body, "/messages/0/content/0/content"), Role::User);
  EXPECT_EQ(kAnthropic.role_at(body, "/messages/1/content/1/input/q"), Role::Assistant);
  EXPECT_EQ(kAnthropic.role_at(body, "/messages/2/content"), std::nullopt);
}

// name labels a failing case in the test output, and after is the exact dump expected once the
// edit has run.
struct EditCase {
  const char* name;
  const char* body;
  const char* after;
};

// Edits whose call may fail: a failing call names why and leaves the body as it was.
struct FallibleEditCase {
  const char* name;
  const char* body;
  const char* after;
  // A null error means the call must return an empty Status.
  const char* error = nullptr;
};

// Each case is edited on its own fresh parse, so one case's edit cannot leak into the next.
void expect_edits(const EditCase* begin, const EditCase* end, void (*edit)(Json&)) {
  for (const EditCase* c = begin; c != end; ++c) {
    Json body = parse(c->body);
    edit(body);
    EXPECT_EQ(body.dump(), c->after) << c->name;
  }
}

// kFull offers three breakpoint targets: the last tool, the system block and the final message's
// last content block. A cap of 1 marks only the tool, 2 adds the system block, and 4 marks all
// three because only three targets exist.
TEST(AnthropicAdapterTest, CacheBreakpoints) {
  static constexpr const char* kFull =
      R"({"tools":[{"name":"a"},{"name":"b"}],"system":[{"type":"text","text":"s"}],)"
      R"("messages":[{"role":"user","content":"u1"},{"role":"assistant","content":"a1"},{"role":"user","content":[{"type":"text","text":"u2"}]}]})";
  // Beyond the cap, the cases pin down several rules. A string system or a string last-message
  // content is rewritten as a one-element text block array to carry the mark, and a body with a
  // single message gets no message mark. Any existing cache_control anywhere blocks all new marks.
  // Targets of the wrong JSON type are skipped without using up the cap. An empty tools array or a
  // null system lets the one allowed mark fall through to the last message.
  struct Case {
    const char* name;
    const char* body;
    uint64_t max;
    const char* after;
  } cases[] = {
      {"max 0 changes nothing", kFull, 0, kFull},
      {"max 1 marks only the last tool", kFull, 1,
       R"({"tools":[{"name":"a"},{"name":"b","cache_control":{"type":"ephemeral"}}],"system":[{"type":"text","text":"s"}],)"
       R"("messages":[{"role":"user","content":"u1"},{"role":"assistant","content":"a1"},{"role":"user","content":[{"type":"text","text":"u2"}]}]})"},
      {"max 2 marks the tool and the system block", kFull, 2,
       R"({"tools":[{"name":"a"},{"name":"b","cache_control":{"type":"ephemeral"}}],"system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],)"
       R"("messages":[{"role":"user","content":"u1"},{"role":"assistant","content":"a1"},{"role":"user","content":[{"type":"text","text":"u2"}]}]})"},
      {"max 4 marks all three", kFull, 4,
       R"({"tools":[{"name":"a"},{"name":"b","cache_control":{"type":"ephemeral"}}],"system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],)"
       R"("messages":[{"role":"user","content":"u1"},{"role":"assistant","content":"a1"},{"role":"user","content":[{"type":"text","text":"u2","cache_control":{"type":"ephemeral"}}]}]})"},
      {"max 1 without tools marks the system string", R"({"system":"s","messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})", 1,
       R"({"system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})"},
      {"a single message is not marked", R"({"system":"s","messages":[{"role":"user","content":"a"}],"m":1})", 4,
       R"({"system":[{"type":"text","text":"s","cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":"a"}],"m":1})"},
      {"last string content becomes a marked block", R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":"b"}]})", 4,
       R"({"messages":[{"role":"user","content":"a"},{"role":"assistant","content":[{"type":"text","text":"b","cache_control":{"type":"ephemeral"}}]}]})"},
      {"existing mark anywhere blocks new ones",
       R"({"tools":[{"name":"a"}],"system":"s","messages":[{"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"b"}]})", 4,
       R"({"tools":[{"name":"a"}],"system":"s","messages":[{"role":"user","content":[{"type":"text","text":"a","cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"b"}]})"},
      {"targets of the wrong kind are skipped without counting",
       R"({"tools":["t"],"system":[],"messages":[{"role":"user","content":"a"},{"role":"user","content":[1]}]})", 1,
       R"({"tools":["t"],"system":[],"messages":[{"role":"user","content":"a"},{"role":"user","content":[1]}]})"},
      {"empty tools and a null system fall through to the message", R"({"tools":[],"system":null,"messages":[{"content":"a"},{"content":[{"type":"image"}]}]})", 1,
       R"({"tools":[],"system":null,"messages":[{"content":"a"},{"content":[{"type":"image","cache_control":{"type":"ephemeral"}}]}]})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kAnthropic.add_cache_breakpoints(body, c.max);
    EXPECT_EQ(body.dump(), c.after) << c.name;
  }
}

TEST(AnthropicAdapterTest, SimpleEdits) {
  // A string system gains "\n\nX", even when it is empty, and an array gains a text block. An
  // absent key is appended at the end of the object. Null, number, object and boolean values are
  // refused with a message naming the JSON type, and the body is left unchanged.
  const FallibleEditCase system_cases[] = {
      {"string", R"({"system":"s","m":1})", R"({"system":"s\n\nX","m":1})"},
      {"empty string", R"({"system":""})", R"({"system":"\n\nX"})"},
      {"null", R"({"system":null,"m":1})", R"({"system":null,"m":1})",
       "cannot add to the system prompt: /system holds null"},
      {"array", R"({"system":[{"type":"text","text":"s"}]})", R"({"system":[{"type":"text","text":"s"},{"type":"text","text":"X"}]})"},
      {"absent", R"({"m":1})", R"({"m":1,"system":"X"})"},
      {"number", R"({"system":42,"m":1})", R"({"system":42,"m":1})",
       "cannot add to the system prompt: /system holds a number"},
      {"object", R"({"system":{"type":"text","text":"keep me"}})", R"({"system":{"type":"text","text":"keep me"}})",
       "cannot add to the system prompt: /system holds an object"},
      {"boolean", R"({"system":true})", R"({"system":true})",
       "cannot add to the system prompt: /system holds a boolean"},
  };
  for (const FallibleEditCase& c : system_cases) {
    Json body = parse(c.body);
    const Status status = kAnthropic.append_system_text(body, "X");
    EXPECT_EQ(body.dump(), c.after) << c.name;
    // A set Status means failure and carries the message; the empty string stands for success on
    // both sides of the comparison.
    EXPECT_EQ(status ? status->message() : "", c.error ? c.error : "") << c.name;
  }

  // Unlike the system prompt, this edit never fails: a string is wrapped into an array before X is
  // appended, and a number is dropped and replaced by ["X"].
  const EditCase stop_cases[] = {
      {"string", R"({"stop_sequences":"a","m":1})", R"({"stop_sequences":["a","X"],"m":1})"},
      {"array", R"({"stop_sequences":[]})", R"({"stop_sequences":["X"]})"},
      {"number", R"({"stop_sequences":3})", R"({"stop_sequences":["X"]})"},
      {"absent", R"({"m":1})", R"({"m":1,"stop_sequences":["X"]})"},
  };
  expect_edits(std::begin(stop_cases), std::end(stop_cases),
               [](Json& b) { kAnthropic.add_stop_sequence(b, "X"); });

  // The named tool is appended with a fixed description and the given schema, a null tools value
  // becomes a new array, and tool_choice is overwritten so that this tool is forced.
  const EditCase schema_cases[] = {
      {"null tools", R"({"tools":null,"tool_choice":{"type":"auto"},"m":1})",
       R"({"tools":[{"name":"r","description":"Return the result via this tool.","input_schema":{"type":"object"}}],)"
       R"("tool_choice":{"type":"tool","name":"r"},"m":1})"},
      {"existing tools", R"({"tools":[{"name":"a"}]})",
       R"({"tools":[{"name":"a"},{"name":"r","description":"Return the result via this tool.","input_schema":{"type":"object"}}],)"
       R"("tool_choice":{"type":"tool","name":"r"}})"},
  };
  expect_edits(std::begin(schema_cases), std::end(schema_cases),
               [](Json& b) { kAnthropic.set_response_schema(b, "r", parse(R"({"type":"object"})")); });

  // 1e3 is replaced where it stands, keeping key order, while an absent max_tokens is appended
  // after the existing keys.
  const EditCase max_cases[] = {
      {"replace in place", R"({"max_tokens":1e3,"m":1})", R"({"max_tokens":42,"m":1})"},
      {"append", R"({"m":1})", R"({"m":1,"max_tokens":42})"},
  };
  expect_edits(std::begin(max_cases), std::end(max_cases), [](Json& b) { kAnthropic.set_max_tokens(b, 42); });
}

TEST(AnthropicAdapterTest, ToolsAndResponseText) {
  // Non-object entries and non-string names still produce a tool with an empty name, so the list
  // stays index-aligned with the tools array.
  Json body = parse(R"({"tools":[{"name":"a","description":"da"},7,{"name":1,"description":"dc"}]})");
  const auto tools = kAnthropic.list_tools(body);
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "a");
  EXPECT_EQ(tools[0].description, "da");
  EXPECT_EQ(tools[1].name, "");
  EXPECT_EQ(tools[2].name, "");
  EXPECT_EQ(tools[2].description, "dc");
  // The flags follow list_tools' indexes, so false drops "a" and true keeps 7. The third entry has
  // no flag and survives as well.
  kAnthropic.retain_tools(body, {false, true});
  EXPECT_EQ(body.dump(), R"({"tools":[7,{"name":1,"description":"dc"}]})");

  struct Case {
    const char* body;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"content":[{"type":"text","text":"a"},{"type":"tool_use","text":"x"},{"type":"text","text":"b"}]})", "ab"},
      {R"({"content":[{"type":"tool_use","input":{}}]})", std::nullopt},
      {R"({"content":"a"})", std::nullopt},
  };
  // Only "text" blocks count, so a tool_use block's text is ignored and "a" plus "b" gives "ab".
  // No text block, or a non-array content, gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(kAnthropic.response_text(parse(c.body)), c.text) << c.body;
}

TEST(AnthropicAdapterTest, CompressImagesLeavesUndecodableDataAlone) {
  // The images are base64 sources that have no media_type or carry malformed data, a url source,
  // and an image nested inside tool_result content; compress_images must leave every one of them
  // as it is.
  const char* text = R"({"system":[{"type":"image","source":{"type":"base64","data":"AAAA"}}],
      "messages":[{"content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"!!"}},
        {"type":"image","source":{"type":"url","url":"https://x/y.png"}},
        {"type":"tool_result","content":[{"type":"image","source":{"type":"base64","data":"AAAA"}}]}]}]})";
  Json body = parse(text);
  kAnthropic.compress_images(body);
  // Parsed values are compared rather than dumps, so only content has to match, not formatting.
  EXPECT_EQ(body, parse(text));
}

}  // namespace
}  // namespace tersify
