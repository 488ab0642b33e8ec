/*
 * Checks GoogleAdapter against request and response bodies written as JSON text and parsed with
 * the fixture's parse. It covers which string leaves count as content and what role they get,
 * reading and writing the output-token cap, stop sequences and a JSON response schema, appending
 * system text, listing and pruning function declarations, collecting response text, and leaving
 * undecodable inline images alone. Most tests loop over a table of cases and stream the input body
 * into each failure message. Tests that make two edits re-parse the input before each one, so the
 * result of one edit never feeds the next.
 */
#include "provider/google.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "json_fixture.h"

namespace tersify {
namespace {

// One const adapter is shared by every test, so each method called here must be a const member.
const GoogleAdapter kGoogle;
using Pointers = std::vector<ContentPointer>;

// When the camelCase system-instruction key is present it is used even if null, which hides the
// snake_case key. Non-text parts, bare strings, a contents entry without parts and a non-object
// entry are skipped but still use up their index (hence /contents/3). Only string leaves of a
// functionResponse response are reported, or the response itself when it is a string. A snake_case
// function_response yields nothing, and a part holding both text and functionCall yields the text
// first.
TEST(GoogleAdapterTest, ContentPointersAndRoles) {
  struct Case {
    const char* name;
    const char* body;
    Pointers expected;
  } cases[] = {
      {"camelCase system instruction wins",
       R"({"system_instruction":{"parts":[{"text":"snake"}]},"systemInstruction":{"parts":[{"text":"s"},{"inlineData":{}},{"text":"t"}]}})",
       {"/systemInstruction/parts/0/text", "/systemInstruction/parts/2/text"}},
      {"present but unusable camelCase hides snake_case",
       R"({"systemInstruction":null,"system_instruction":{"parts":[{"text":"snake"}]}})", {}},
      {"snake_case system instruction", R"({"system_instruction":{"parts":[{"text":"s"}]}})",
       {"/system_instruction/parts/0/text"}},
      {"parts of every kind",
       R"({"contents":[{"role":"user","parts":[{"text":"a"},{"inlineData":{"data":"x"}},"s",
          {"functionResponse":{"name":"f","response":{"out":"o","n":1}}},
          {"text":"both","functionCall":{"name":"g","args":{"q":["x"]}}},
          {"function_response":{"response":{"out":"snake"}}},
          {"functionResponse":{"response":"whole"}}]},
          {"role":"model"},"x",{"parts":[{"text":"b"}]}]})",
       {"/contents/0/parts/0/text", "/contents/0/parts/3/functionResponse/response/out",
        "/contents/0/parts/4/text", "/contents/0/parts/4/functionCall/args/q/0",
        "/contents/0/parts/6/functionResponse/response", "/contents/3/parts/0/text"}},
  };
  // The result is compared as an ordered vector, so the order in which pointers are found is part
  // of what is tested.
  for (const auto& c : cases) EXPECT_EQ(kGoogle.content_pointers(parse(c.body)), c.expected) << c.name;

  // The parts arrays are empty, so role_at must take the role from the contents entry alone,
  // without the pointed-to part existing.
  const Json body = parse(R"({"contents":[{"role":"user","parts":[]},{"role":"model","parts":[]},{"parts":[]},{"role":"function"}]})");
  EXPECT_EQ(kGoogle.role_at(body, "/contents/0/parts/0/text"), Role::User);
  EXPECT_EQ(kGoogle.role_at(body, "/contents/1/parts/0/text"), Role::Assistant);
  // An entry with no role gets no role rather than a default.
  EXPECT_EQ(kGoogle.role_at(body, "/contents/2/parts/0/text"), std::nullopt);
  EXPECT_EQ(kGoogle.role_at(body, "/contents/3/parts/0/text"), Role::Tool);
  // Pointers outside contents, such as the system instruction, get no role.
  EXPECT_EQ(kGoogle.role_at(body, "/systemInstruction/parts/0/text"), std::nullopt);
}

// get_max_tokens reads camelCase generationConfig.maxOutputTokens and falls back to the snake_case
// pair only when the camelCase config is absent, so a string there gives no value even though
// snake_case holds 7. In every case that changes the body, set_max_tokens writes the camelCase
// key. It adds that key beside an existing snake_case key rather than replacing it, and in the
// mixed case it puts it in generation_config and keeps the string. It appends a new
// generationConfig when none exists and leaves a null config alone.
TEST(GoogleAdapterTest, MaxTokens) {
  struct Case {
    const char* body;
    // Expected get_max_tokens result; nullopt where no usable number is found.
    std::optional<uint64_t> before;
    // Expected dump after set_max_tokens(body, 50).
    const char* after_set_50;
  } cases[] = {
      {R"({"generation_config":{"max_output_tokens":100}})", 100,
       R"({"generation_config":{"max_output_tokens":100,"maxOutputTokens":50}})"},
      {R"({"generationConfig":{"maxOutputTokens":"100"},"generation_config":{"max_output_tokens":7}})", std::nullopt,
       R"({"generationConfig":{"maxOutputTokens":"100"},"generation_config":{"max_output_tokens":7,"maxOutputTokens":50}})"},
      {R"({"generationConfig":{"maxOutputTokens":8,"topK":1}})", 8, R"({"generationConfig":{"maxOutputTokens":50,"topK":1}})"},
      {R"({"contents":[]})", std::nullopt, R"({"contents":[],"generationConfig":{"maxOutputTokens":50}})"},
      {R"({"generationConfig":null})", std::nullopt, R"({"generationConfig":null})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    EXPECT_EQ(kGoogle.get_max_tokens(body), c.before) << c.body;
    kGoogle.set_max_tokens(body, 50);
    // The dump keeps insertion order (maxOutputTokens lands after max_output_tokens), so these
    // strings also fix where new keys are placed.
    EXPECT_EQ(body.dump(), c.after_set_50) << c.body;
  }
}

// add_stop_sequence creates a config with a one-element list when none exists and appends to an
// existing camelCase list. It replaces a non-array camelCase value (the string "a") with a fresh
// list, leaves snake_case stop_sequences untouched and skips a null config. set_response_schema
// adds responseMimeType and responseSchema to whichever config exists. It overwrites a non-object
// responseSchema in place, so that key stays ahead of the newly appended mime type.
TEST(GoogleAdapterTest, ConfigurationEdits) {
  struct Case {
    const char* body;
    const char* after_stop;
    const char* after_schema;
  } cases[] = {
      {R"({})", R"({"generationConfig":{"stopSequences":["X"]}})",
       R"({"generationConfig":{"responseMimeType":"application/json","responseSchema":{"type":"object"}}})"},
      {R"({"generationConfig":null})", R"({"generationConfig":null})", R"({"generationConfig":null})"},
      {R"({"generation_config":{"stopSequences":"a","stop_sequences":["b"]}})",
       R"({"generation_config":{"stopSequences":["X"],"stop_sequences":["b"]}})",
       R"({"generation_config":{"stopSequences":"a","stop_sequences":["b"],"responseMimeType":"application/json","responseSchema":{"type":"object"}}})"},
      {R"({"generationConfig":{"stopSequences":["a"],"responseSchema":1}})",
       R"({"generationConfig":{"stopSequences":["a","X"],"responseSchema":1}})",
       R"({"generationConfig":{"stopSequences":["a"],"responseSchema":{"type":"object"},"responseMimeType":"application/json"}})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    kGoogle.add_stop_sequence(body, "X");
    EXPECT_EQ(body.dump(), c.after_stop) << c.body;
    // The schema edit starts from the original body, not from the one that already holds the stop
    // sequence.
    body = parse(c.body);
    // The name argument appears in no expected body.
    kGoogle.set_response_schema(body, "unused", parse(R"({"type":"object"})"));
    EXPECT_EQ(body.dump(), c.after_schema) << c.body;
  }
}

// A returned Status means failure: its message names the pointer and the JSON type found there,
// and the body must stay unchanged. A missing or null parts gets a new one-element array. A null
// camelCase instruction is replaced by a new object instead of falling back to the usable
// snake_case one. A body with neither key gets camelCase systemInstruction appended at the end.
TEST(GoogleAdapterTest, AppendSystemText) {
  struct Case {
    const char* body;
    const char* after;
    const char* error = nullptr;  // set: the call fails with it and the body stays
  } cases[] = {
      {R"({"system_instruction":{"parts":[{"text":"s"}]},"m":1})",
       R"({"system_instruction":{"parts":[{"text":"s"},{"text":"X"}]},"m":1})"},
      {R"({"systemInstruction":"keep me","m":1})", R"({"systemInstruction":"keep me","m":1})",
       "cannot add to the system prompt: /systemInstruction holds a string"},
      {R"({"system_instruction":7})", R"({"system_instruction":7})",
       "cannot add to the system prompt: /system_instruction holds a number"},
      {R"({"systemInstruction":[{"text":"keep me"}]})", R"({"systemInstruction":[{"text":"keep me"}]})",
       "cannot add to the system prompt: /systemInstruction holds an array"},
      {R"({"systemInstruction":{"role":"system","parts":"s"},"m":1})",
       R"({"systemInstruction":{"role":"system","parts":"s"},"m":1})",
       "cannot add to the system prompt: /systemInstruction/parts holds a string"},
      {R"({"systemInstruction":{"role":"system"},"m":1})",
       R"({"systemInstruction":{"role":"system","parts":[{"text":"X"}]},"m":1})"},
      {R"({"systemInstruction":{"parts":null,"role":"system"}})",
       R"({"systemInstruction":{"parts":[{"text":"X"}],"role":"system"}})"},
      {R"({"systemInstruction":null,"system_instruction":{"parts":[]}})",
       R"({"systemInstruction":{"parts":[{"text":"X"}]},"system_instruction":{"parts":[]}})"},
      {R"({"m":1})", R"({"m":1,"systemInstruction":{"parts":[{"text":"X"}]}})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    const Status status = kGoogle.append_system_text(body, "X");
    EXPECT_EQ(body.dump(), c.after) << c.body;
    // Status is tested like an optional: empty means success, so a success case must compare equal
    // to the empty string.
    EXPECT_EQ(status ? status->message() : "", c.error ? c.error : "") << c.body;
  }
}

// A parts value that is a single object rather than an array is wrapped into an array with the new
// text after it, and the call succeeds. The bare parts under contents stay as they are.
TEST(GoogleAdapterTest, AppendSystemTextKeepsABarePart) {
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"system_instruction":{"parts":{"text":"You are a cat. Your name is Neko."}},)"
       R"("contents":{"parts":{"text":"Hello there"}}})",
       R"({"system_instruction":{"parts":[{"text":"You are a cat. Your name is Neko."},{"text":"X"}]},)"
       R"("contents":{"parts":{"text":"Hello there"}}})"},
      {R"({"systemInstruction":{"role":"system","parts":{"text":"Answer in French."}}})",
       R"({"systemInstruction":{"role":"system","parts":[{"text":"Answer in French."},{"text":"X"}]}})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    EXPECT_EQ(kGoogle.append_system_text(body, "X"), std::nullopt) << c.body;
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

// list_tools flattens the camelCase functionDeclarations of each tools group in order and skips
// groups such as googleSearch and snake_case function_declarations, so A, B and C are positions 0,
// 1 and 2. retain_tools keeps or drops each flat position according to the keep vector and removes
// a declarations group left empty. It keeps positions past the vector's end, ignores surplus
// entries and leaves the other groups alone.
TEST(GoogleAdapterTest, ToolGroupsFlattenForListAndRetain) {
  const char* groups =
      R"({"tools":[{"functionDeclarations":[{"name":"A","description":"a"},{"name":"B"}]},)"
      R"({"googleSearch":{}},{"functionDeclarations":[{"name":"C"}]},{"function_declarations":[{"name":"D"}]}]})";
  Json body = parse(groups);
  const auto tools = kGoogle.list_tools(body);
  // ASSERT ends the test before tools[2] is read when fewer declarations were listed.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "A");
  EXPECT_EQ(tools[0].description, "a");
  EXPECT_EQ(tools[1].name, "B");
  EXPECT_EQ(tools[2].name, "C");

  struct Case {
    std::vector<bool> keep;
    const char* after;
  } cases[] = {
      {{true, false, false},
       R"({"tools":[{"functionDeclarations":[{"name":"A","description":"a"}]},{"googleSearch":{}},{"function_declarations":[{"name":"D"}]}]})"},
      {{false, false},
       R"({"tools":[{"googleSearch":{}},{"functionDeclarations":[{"name":"C"}]},{"function_declarations":[{"name":"D"}]}]})"},
      {{true, true, true, false}, groups},
  };
  for (const auto& c : cases) {
    // Each case starts from the unpruned groups, since the previous case changed body.
    body = parse(groups);
    kGoogle.retain_tools(body, c.keep);
    EXPECT_EQ(body.dump(), c.after);
  }

  // Declarations that are not objects still take a position.
  body = parse(R"({"tools":[{"functionDeclarations":["x",{"name":"B"}]},{"functionDeclarations":[]}]})");
  // The string "x" counts as position 0, and the empty second group adds nothing.
  ASSERT_EQ(kGoogle.list_tools(body).size(), 2u);
  // An empty keep vector keeps every declaration, yet the already empty group is still removed.
  kGoogle.retain_tools(body, {});
  EXPECT_EQ(body.dump(), R"({"tools":[{"functionDeclarations":["x",{"name":"B"}]}]})");
  // Position 0 is the non-object "x": it is kept while B is dropped.
  kGoogle.retain_tools(body, {true, false});
  EXPECT_EQ(body.dump(), R"({"tools":[{"functionDeclarations":["x"]}]})");
}

// response_text joins the text parts of the first candidate in order and skips other parts. It
// ignores later candidates ("c" is absent from "ab") and gives nullopt when there is no text part
// or no candidate.
TEST(GoogleAdapterTest, ResponseText) {
  struct Case {
    const char* body;
    std::optional<std::string> text;
  } cases[] = {
      {R"({"candidates":[{"content":{"parts":[{"text":"a"},{"functionCall":{}},{"text":"b"}]}},{"content":{"parts":[{"text":"c"}]}}]})", "ab"},
      {R"({"candidates":[{"content":{"parts":[{"functionCall":{}}]}}]})", std::nullopt},
      {R"({"candidates":[]})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kGoogle.response_text(parse(c.body)), c.text) << c.body;
}

// Each inline payload is expected to fail decoding: bad base64 or data that is not an image. The
// payloads sit under camelCase and snake_case keys, in the system instruction and in contents,
// next to a fileData reference. compress_images must leave the body equal to a fresh parse of the
// same text.
TEST(GoogleAdapterTest, CompressImagesLeavesUndecodableDataAlone) {
  const char* text = R"({"systemInstruction":{"parts":[{"inlineData":{"data":"AAAA"}}]},
      "contents":[{"parts":[{"inlineData":{"mimeType":"image/png","data":"!!"},"inline_data":{"data":"AAAA"}},
                            {"inline_data":{"data":"AAAA"}},{"fileData":{"fileUri":"gs://x"}}]}]})";
  Json body = parse(text);
  kGoogle.compress_images(body);
  // Parsed values are compared rather than dumps, so the whitespace in the raw text does not
  // matter.
  EXPECT_EQ(body, parse(text));
}

}  // namespace
}  // namespace tersify
