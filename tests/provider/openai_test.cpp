/*
 * Tests the OpenAI adapter on request and response bodies in two shapes: the chat shape keyed by
 * messages, and the Responses shape keyed by input and instructions. Each test parses a JSON body,
 * calls one adapter method, and compares the dumped body or the returned value with the expected
 * text. Key order in that text therefore also shows where new keys are added. The cases pin down
 * several rules: which paths count as editable text, the role of each path, and which token, stop,
 * schema and cache keys are written. They also cover how tools are listed and kept, how response
 * text is gathered, and how images are marked or left alone.
 */
#include "provider/openai.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/adapter_util.h"
#include "json_fixture.h"

namespace tersify {
namespace {

// One shared adapter; the methods are const, so the cases cannot affect each other through it.
const OpenAiAdapter kOpenAi;
using Pointers = std::vector<ContentPointer>;

// When messages exists, the body is read as chat even if input and instructions are also present.
// instructions counts only when it is a string.
TEST(OpenAiAdapterTest, ContentPointersOfBothShapes) {
  // In the items row, only string text counts. The refusal part, the image, the numeric text, the
  // object output, the object arguments and the loose string are skipped. Function calls yield
  // their arguments and function outputs their output, never their content, while an item with a
  // non-string type falls back to content.
  struct Case {
    const char* name;
    const char* body;
    // In tool output, only input_text, output_text and text parts with string text count. Media,
    // files, unknown or missing types and non-string text are skipped, and extra keys such as
    // annotations do not matter. In a chat tool message, only text parts count.
    Pointers expected;
  } cases[] = {
      {"chat", R"({"messages":[{"role":"system","content":"s"},{"role":"tool","content":"r"}]})",
       {"/messages/0/content", "/messages/1/content"}},
      {"chat wins when both keys exist", R"({"messages":[],"input":"x","instructions":"i"})", {}},
      {"responses string input", R"({"instructions":"i","input":"x"})", {"/instructions", "/input"}},
      {"responses non-string instructions", R"({"instructions":null,"input":"x"})", {"/input"}},
      {"responses items",
       R"({"input":[
          {"role":"user","content":"plain"},
          {"type":"message","role":"user","content":[{"type":"input_text","text":"a"},{"type":"input_image","image_url":"x"},
            {"type":"output_text","text":"b"},{"type":"text","text":"c"},{"type":"refusal","text":"d"},{"type":"text","text":1}]},
          {"type":"function_call_output","output":[{"type":"input_text","text":"t"}],"content":"never"},
          {"type":"function_call","arguments":"{}","content":"never"},
          {"type":"function_call_output","output":"out"},
          {"type":"function_call_output","output":{"text":"obj"}},
          {"type":"function_call","arguments":{}},
          "loose string",
          {"type":5,"content":"odd type"}]})",
       {"/input/0/content", "/input/1/content/0/text", "/input/1/content/2/text", "/input/1/content/3/text",
        "/input/2/output/0/text", "/input/3/arguments", "/input/4/output", "/input/8/content"}},
      {"tool output media parts are not text",
       R"({"input":[{"type":"function_call_output","output":[
          {"type":"input_image","image_url":"data:image/png;base64,iVBORw0KGgo=","detail":"auto"},
          {"type":"input_text","text":"t"},
          {"type":"input_file","filename":"r.pdf","file_data":"data:application/pdf;base64,JVBERi0x"},
          {"type":"input_audio","input_audio":{"data":"UklGRg==","format":"wav"}},
          "loose",{"type":"log","line":"kept"}]}]})",
       {"/input/0/output/1/text"}},
      {"tool output parts other than text are not text",
       R"({"input":[{"type":"function_call_output","output":[
          {"type":"output_text","text":"a"},{"type":"text","text":"b"},
          {"type":"log_lines","text":"unknown type"},{"text":"no type"},{"type":7,"text":"odd type"},
          {"type":"input_file","file_id":"file-abc","detail":"high"},{"type":"input_text","text":["not a string"]},
          {"type":"input_text","text":"c","annotations":["kept"]}]}]})",
       {"/input/0/output/0/text", "/input/0/output/1/text", "/input/0/output/7/text"}},
      {"chat tool message parts other than text are not text",
       R"({"messages":[{"role":"tool","tool_call_id":"c1","content":[
          {"type":"text","text":"a"},{"type":"input_text","text":"unknown in chat"},{"text":"no type"},
          {"type":"tool_result","content":"an Anthropic block"},{"type":"tool_use","input":{"q":"x"}},
          {"type":"document","source":{"type":"text","media_type":"text/plain","data":"doc"}},
          {"type":"file","file":{"file_id":"file-abc"}}]}]})",
       {"/messages/0/content/0/text"}},
      {"not an object", R"(["messages"])", {}},
  };
  // A body that is not an object yields no pointers.
  for (const auto& c : cases) EXPECT_EQ(kOpenAi.content_pointers(parse(c.body)), c.expected) << c.name;
}

TEST(OpenAiAdapterTest, RoleAt) {
  // Roles match exactly. developer counts as system, while the capitalised Assistant falls back to
  // user, and a message with no role gets no role at all.
  const Json chat = parse(R"({"messages":[{"role":"developer","content":"d"},{"role":"Assistant","content":"a"},
      {"content":"no role"},{"role":"tool","content":"t"}]})");
  // In the input list, function calls and their outputs are tool turns whatever role they state. A
  // loose string or a non-string role reads as user, an explicit assistant stays assistant, and
  // instructions gets no role.
  const Json responses = parse(R"({"instructions":"i","input":[{"type":"message","content":"m"},
      {"type":"function_call","role":"assistant"},{"type":"function_call_output"},"s",{"role":"assistant"},{"role":3}]})");
  struct Case {
    const Json* body;
    const char* pointer;
    std::optional<Role> role;
  } cases[] = {
      {&chat, "/messages/0/content", Role::System},
      {&chat, "/messages/1/content", Role::User},
      {&chat, "/messages/2/content", std::nullopt},
      {&chat, "/messages/3/content", Role::Tool},
      {&chat, "/messages/9/content", std::nullopt},
      {&responses, "/instructions", std::nullopt},
      {&responses, "/input/0/content", Role::User},
      {&responses, "/input/1/arguments", Role::Tool},
      {&responses, "/input/2/output", Role::Tool},
      {&responses, "/input/3", Role::User},
      {&responses, "/input/4/content", Role::Assistant},
      {&responses, "/input/5/content", Role::User},
      {&responses, "/input/6/content", std::nullopt},
  };
  // Pointers past the end of an array, and any pointer into a non-object body, give no role.
  for (const auto& c : cases) EXPECT_EQ(kOpenAi.role_at(*c.body, c.pointer), c.role) << c.pointer;
  EXPECT_EQ(kOpenAi.role_at(parse(R"("x")"), "/messages/0"), std::nullopt);
}

TEST(OpenAiAdapterTest, MaxTokensKeys) {
  // In chat bodies, a max_tokens key, even a null one, takes precedence for reading and writing,
  // so the first row reads nothing although max_completion_tokens is 500. Otherwise
  // max_completion_tokens is read and is added when missing. Bodies with input use
  // max_output_tokens and leave max_tokens alone.
  struct Case {
    const char* body;
    std::optional<uint64_t> before;
    const char* after_set_700;
  } cases[] = {
      {R"({"max_tokens":null,"max_completion_tokens":500,"m":1})", std::nullopt,
       R"({"max_tokens":700,"max_completion_tokens":500,"m":1})"},
      {R"({"max_completion_tokens":500,"m":1})", 500, R"({"max_completion_tokens":700,"m":1})"},
      {R"({"messages":[]})", std::nullopt, R"({"messages":[],"max_completion_tokens":700})"},
      {R"({"input":"x","max_tokens":5,"max_output_tokens":9})", 9,
       R"({"input":"x","max_tokens":5,"max_output_tokens":700})"},
      {R"({"input":"x"})", std::nullopt, R"({"input":"x","max_output_tokens":700})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    EXPECT_EQ(kOpenAi.get_max_tokens(body), c.before) << c.body;
    kOpenAi.set_max_tokens(body, 700);
    EXPECT_EQ(body.dump(), c.after_set_700) << c.body;
    // Reading right after writing gives 700 in every row, so set and get agree on the key they
    // use.
    EXPECT_EQ(kOpenAi.get_max_tokens(body), 700u) << c.body;
  }
}

TEST(OpenAiAdapterTest, StopSequencesOnlyForChat) {
  // In chat bodies, a string stop becomes an array holding both values. An existing array is
  // appended to even with non-string entries, and null or a missing stop becomes a new array.
  // Bodies with input are left unchanged.
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"stop":"a","n":1})", R"({"stop":["a","x"],"n":1})"},
      {R"({"stop":["a",3]})", R"({"stop":["a",3,"x"]})"},
      {R"({"stop":null,"n":1})", R"({"stop":["x"],"n":1})"},
      {R"({"messages":[]})", R"({"messages":[],"stop":["x"]})"},
      {R"({"input":"i","stop":"a"})", R"({"input":"i","stop":"a"})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kOpenAi.add_stop_sequence(body, "x");
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

TEST(OpenAiAdapterTest, AppendSystemText) {
  // In chat bodies, the text is appended after a newline to string content, even empty content,
  // and as a new text part to a part array. Null or missing content is replaced by the text.
  // Numbers and objects are left as they are and named in the error.
  struct Case {
    const char* body;
    const char* after;
    const char* error = nullptr;  // set: the call fails with it and the body stays
  } cases[] = {
      {R"({"messages":[{"role":"system","content":"s"}]})", R"({"messages":[{"role":"system","content":"s\nX"}]})"},
      {R"({"messages":[{"role":"system","content":""}]})", R"({"messages":[{"role":"system","content":"\nX"}]})"},
      {R"({"messages":[{"role":"system","content":[{"type":"text","text":"s"}]}]})",
       R"({"messages":[{"role":"system","content":[{"type":"text","text":"s"},{"type":"text","text":"X"}]}]})"},
      {R"({"messages":[{"content":null,"role":"system","name":"n"}]})",
       R"({"messages":[{"content":"X","role":"system","name":"n"}]})"},
      {R"({"messages":[{"role":"system"}]})", R"({"messages":[{"role":"system","content":"X"}]})"},
      {R"({"messages":[{"role":"system","content":42},{"role":"user","content":"u"}]})",
       R"({"messages":[{"role":"system","content":42},{"role":"user","content":"u"}]})",
       "cannot add to the system prompt: /messages/0/content holds a number"},
      {R"({"messages":[{"role":"system","content":{"text":"keep me"}}]})",
       R"({"messages":[{"role":"system","content":{"text":"keep me"}}]})",
       "cannot add to the system prompt: /messages/0/content holds an object"},
      {R"({"messages":[{"role":"developer","content":"d"}]})",
       R"({"messages":[{"role":"system","content":"X"},{"role":"developer","content":"d"}]})"},
      {R"({"messages":[]})", R"({"messages":[{"role":"system","content":"X"}]})"},
      {R"({"messages":["odd"]})", R"({"messages":[{"role":"system","content":"X"},"odd"]})"},
      {R"({"messages":{}})", R"({"messages":{}})"},
      {R"({"model":"m"})", R"({"model":"m"})"},
      {R"({"instructions":"i","input":[]})", R"({"instructions":"i\nX","input":[]})"},
      {R"({"instructions":"","input":[]})", R"({"instructions":"X","input":[]})"},
      {R"({"instructions":null,"input":[]})", R"({"instructions":"X","input":[]})"},
      {R"({"instructions":7,"input":[]})", R"({"instructions":7,"input":[]})",
       "cannot add to the system prompt: /instructions holds a number"},
      {R"({"instructions":{"text":"keep me"},"input":"u"})", R"({"instructions":{"text":"keep me"},"input":"u"})",
       "cannot add to the system prompt: /instructions holds an object"},
      {R"({"instructions":["keep me"],"input":"u"})", R"({"instructions":["keep me"],"input":"u"})",
       "cannot add to the system prompt: /instructions holds an array"},
      {R"({"input":[]})", R"({"input":[],"instructions":"X"})"},
  };
  // Without a system message, a new one goes at the front, ahead of developer messages and
  // non-object entries. A messages value that is not an array, or a body of neither shape, stays
  // unchanged with no error. Unlike chat content, empty instructions take the text with no leading
  // newline.
  for (const auto& c : cases) {
    Json body = parse(c.body);
    const Status status = kOpenAi.append_system_text(body, "X");
    EXPECT_EQ(body.dump(), c.after) << c.body;
    // An empty status means success, so it is compared as an empty message.
    EXPECT_EQ(status ? status->message() : "", c.error ? c.error : "") << c.body;
  }
}

TEST(OpenAiAdapterTest, ResponseSchema) {
  // Chat bodies get the schema under response_format.json_schema, while bodies with input get name
  // and schema beside type under text.format. In both, the old value is replaced whole, which
  // drops text.verbosity.
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"response_format":{"type":"text"},"n":1})",
       R"({"response_format":{"type":"json_schema","json_schema":{"name":"r","schema":{"type":"object"},"strict":true}},"n":1})"},
      {R"({"input":"x","text":{"verbosity":"low"},"n":1})",
       R"({"input":"x","text":{"format":{"type":"json_schema","name":"r","schema":{"type":"object"},"strict":true}},"n":1})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kOpenAi.set_response_schema(body, "r", parse(R"({"type":"object"})"));
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

TEST(OpenAiAdapterTest, PromptCacheKeyOnlyWhenAbsent) {
  // An existing prompt_cache_key is kept even when it is null; only a missing key is added, in
  // both shapes.
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"model":"m"})", R"({"model":"m","prompt_cache_key":"k"})"},
      {R"({"prompt_cache_key":null,"model":"m"})", R"({"prompt_cache_key":null,"model":"m"})"},
      {R"({"prompt_cache_key":"mine"})", R"({"prompt_cache_key":"mine"})"},
      {R"({"input":"x"})", R"({"input":"x","prompt_cache_key":"k"})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kOpenAi.set_prompt_cache_key(body, "k");
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

TEST(OpenAiAdapterTest, ListAndRetainToolsShareTheirPositions) {
  Json body = parse(R"({"tools":[
      {"type":"function","function":{"name":"a","description":"da"}},
      {"type":"function","function":"broken","name":"outer","description":"outer"},
      {"name":"c","description":5},
      "d",
      {"type":"function","function":{"name":"e"}}]})");
  // One summary per array entry, with empty fields where a name or description is not a readable
  // string. Index i of the list therefore matches index i of the mask given to retain_tools.
  const std::vector<ToolSummary> tools = kOpenAi.list_tools(body);
  ASSERT_EQ(tools.size(), 5u);
  // A top-level name is read only when there is no function key: the string function in entry 1
  // hides its outer name.
  const std::pair<const char*, const char*> expected[] = {{"a", "da"}, {"", ""}, {"c", ""}, {"", ""}, {"e", ""}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(tools[i].name, expected[i].first) << i;
    EXPECT_EQ(tools[i].description, expected[i].second) << i;
  }
  // The mask is shorter than the list, and entries past its end are kept, so d and e survive while
  // entries 1 and 2 are dropped.
  kOpenAi.retain_tools(body, {true, false, false});
  EXPECT_EQ(body.dump(), R"({"tools":[{"type":"function","function":{"name":"a","description":"da"}},)"
                         R"("d",{"type":"function","function":{"name":"e"}}]})");
  // A tools object, rather than an array, lists nothing.
  EXPECT_TRUE(kOpenAi.list_tools(parse(R"({"tools":{"a":{}}})")).empty());
}

TEST(OpenAiAdapterTest, ResponseText) {
  // Chat string content is returned as is, even empty and even beside tool calls. Null content
  // falls back to the first tool call's function object as JSON text. In the Responses shape, only
  // output_text parts of message items are joined, and a function_call item is returned as JSON
  // only when no text was found. An empty join gives no text.
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> text;
  } cases[] = {
      {"chat content", R"({"choices":[{"message":{"content":"hi","tool_calls":[{"function":{}}]}}]})", "hi"},
      {"empty chat content", R"({"choices":[{"message":{"content":""}}]})", ""},
      {"chat tool call", R"({"choices":[{"message":{"content":null,"tool_calls":[{"function":{"name":"f","arguments":"{\"a\": 1}"}}]}}]})",
       R"({"name":"f","arguments":"{\"a\": 1}"})"},
      {"responses output text",
       R"({"output":[{"type":"reasoning","content":[{"type":"output_text","text":"no"}]},
          {"type":"message","content":[{"type":"output_text","text":"a"},{"type":"refusal","text":"r"},{"type":"output_text","text":"b"}]},
          {"type":"message","content":[{"type":"output_text","text":"c"}]}]})",
       "abc"},
      {"responses function call",
       R"({"output":[{"type":"message","content":[]},{"type":"function_call","name":"f","arguments":"{}"}]})",
       R"({"type":"function_call","name":"f","arguments":"{}"})"},
      {"responses nothing", R"({"output":[{"type":"message","content":[{"type":"output_text","text":""}]}]})", std::nullopt},
      {"no output", R"({"id":"x"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kOpenAi.response_text(parse(c.body)), c.text) << c.name;
}

TEST(OpenAiAdapterTest, ImageDetail) {
  // An existing detail is overwritten and a missing one added. A chat image_url given as a plain
  // string has no object to hold detail, so it is left alone, and Responses input_image parts take
  // detail beside image_url.
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"u","detail":"high"}},
          {"type":"image_url","image_url":"u"},{"type":"text","text":"t"}]},{"content":"s"}]})",
       R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"u","detail":"low"}},)"
       R"({"type":"image_url","image_url":"u"},{"type":"text","text":"t"}]},{"content":"s"}]})"},
      {R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"u"}}]}]})",
       R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"u","detail":"low"}}]}]})"},
      {R"({"input":[{"content":[{"type":"input_image","image_url":"u"}]},"x"]})",
       R"({"input":[{"content":[{"type":"input_image","image_url":"u","detail":"low"}]},"x"]})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kOpenAi.set_image_detail(body, "low");
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

TEST(OpenAiAdapterTest, CompressImagesLeavesLinksAndUndecodableDataAlone) {
  // None of these URLs carries a decodable image: remote links, a data URL without a base64
  // marker, base64 data that does not decode to an image, and a bare "data:" prefix.
  const char* bodies[] = {
      R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"https://example.com/a.png"}},
          {"type":"image_url","image_url":{"url":"data:image/png,notbase64"}},
          {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},
          {"type":"image_url","image_url":{"url":"data:"}}]}]})",
      R"({"input":[{"content":[{"type":"input_image","image_url":"data:image/png;base64,!!!"},
          {"type":"input_image","image_url":"http://x/y.png"}]}]})",
  };
  for (const char* text : bodies) {
    Json body = parse(text);
    kOpenAi.compress_images(body);
    // The body must compare equal to a fresh parse, so no key may be added or reordered.
    EXPECT_EQ(body, parse(text)) << text;
  }
}

TEST(OpenAiAdapterTest, DataUrlsWithoutBase64OrCommaAreNotRecompressed) {
  // Only a data: URL with ;base64 before the comma and a non-empty payload after it is considered.
  // An http URL holding both markers is still rejected.
  for (const char* url : {"data:image/png", "data:image/png,iVBORw0KGgo=", "https://x/a,b;base64", "data:;base64,"})
    EXPECT_EQ(recompress_data_url(url), std::nullopt) << url;
}

}  // namespace
}  // namespace tersify
