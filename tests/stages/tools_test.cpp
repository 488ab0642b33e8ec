/*
 * Tests ToolsStage, which can drop tools unrelated to the conversation, minify tool schemas and
 * trim long descriptions. The test also covers the helpers it relies on: called-tool detection,
 * turn counting, name mentions, query building, schema property terms, fielded BM25 scoring and
 * the Snowball stemmer. The run helper applies the stage to a parsed body and expects no status
 * and no artifacts. The tool_names helper then lists what remains through the provider adapter's
 * list_tools. Cases span OpenAI chat and Responses, Anthropic and Google request shapes, each with
 * its tool_choice rules and built-in tools.
 */
#include "stages/tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "provider/shorten.h"
#include "stages/bm25.h"

namespace tersify {
namespace {

// Flags for selection, schema minification and description trimming; max_chars caps descriptions
// when trimming is on.
DenseConfig config(bool select, bool minify, bool trim, uint64_t max_chars = 300) {
  DenseConfig c = default_config();
  c.tool_select = select;
  c.tool_minify_schema = minify;
  c.tool_trim_desc = trim;
  c.tool_max_desc_chars = max_chars;
  return c;
}

Json run(const DenseConfig& c, const std::string& body, Provider provider) {
  Request request{parse(body), provider};
  std::vector<Json> artifacts;
  ToolsStage stage(c);
  const Status st = stage.apply(request, adapter_for(provider), artifacts);
  EXPECT_FALSE(st.has_value());
  EXPECT_TRUE(artifacts.empty());
  return std::move(request.body);
}

// Names of the tools left, as list_tools yields them, joined with commas.
std::string tool_names(const Json& body, Provider provider) {
  std::string out;
  for (const ToolSummary& t : adapter_for(provider).list_tools(body)) {
    if (!out.empty()) out += ',';
    out += t.name;
  }
  return out;
}

// An OpenAI chat tool with a description and top-level property names.
std::string openai_tool(const std::string& name, const std::string& description,
                        const std::string& property) {
  return R"({"type":"function","function":{"name":")" + name + R"(","description":")" + description +
         R"(","parameters":{"type":"object","properties":{")" + property + R"(":{"type":"string"}}}}})";
}

// "X" is a one-letter name that shares no words with any query, used below for mention-only
// selection.
const std::string kOpenAiTools = "[" +
                                 openai_tool("get_weather", "Current forecast", "city") + "," +
                                 openai_tool("send_email", "Deliver a message", "recipient") + "," +
                                 openai_tool("X", "Opaque helper", "blob") + "]";

std::string openai_chat(const std::string& messages) {
  return R"({"model":"gpt-4o","messages":)" + messages + R"(,"tools":)" + kOpenAiTools + "}";
}

TEST(ToolsStageTest, Names) {
  // The name is "tool_trim" whenever trimming is on, and "tools" otherwise, whatever the other
  // flags.
  EXPECT_EQ(ToolsStage(config(true, true, false)).name(), "tools");
  EXPECT_EQ(ToolsStage(config(false, false, true)).name(), "tool_trim");
  EXPECT_EQ(ToolsStage(config(true, false, true)).name(), "tool_trim");
  const ToolsStage stage(config(true, false, false));
  EXPECT_EQ(stage.kind(), StageKind::Reducing);
  EXPECT_EQ(stage.token_scope(), TokenScope::Tools);
  EXPECT_FALSE(stage.quality_gated());
}

TEST(ToolsStageTest, SelectionOnOpenAiChat) {
  struct Case {
    const char* name;
    std::string messages;
    const char* kept;
  } cases[] = {
      {"term in the property names", R"([{"role":"user","content":"Which city is warmest?"}])",
       "get_weather"},
      {"term in the name, system plus user is one turn",
       R"([{"role":"system","content":"Be brief."},{"role":"user","content":"weather please"}])",
       "get_weather"},
      {"term in the description", R"([{"role":"user","content":"the forecast"}])", "get_weather"},
      {"several tools match", R"([{"role":"user","content":"email the forecast"}])",
       "get_weather,send_email"},
      {"a mention keeps a tool that scores 0", R"([{"role":"user","content":"run X, then email"}])",
       "send_email,X"},
      {"a mention at the text's edges", R"([{"role":"user","content":"X"},{"role":"system","content":"city"}])",
       "get_weather,X"},
      {"letters, digits and _ next to a name are no mention",
       R"([{"role":"user","content":"Xy 2X X_ email"}])", "send_email"},
      {"case differs: no mention", R"([{"role":"user","content":"x email"}])", "send_email"},
      {"nothing matches: all stay", R"([{"role":"user","content":"zebra giraffe"}])",
       "get_weather,send_email,X"},
      {"stop words only: all stay", R"([{"role":"user","content":"the and of"}])",
       "get_weather,send_email,X"},
      {"user and assistant are two turns", R"([{"role":"user","content":"city"},{"role":"assistant","content":"ok"}])",
       "get_weather,send_email,X"},
      {"a tool call keeps every tool",
       R"([{"role":"user","content":"city"},{"role":"system","tool_calls":[{"function":{"name":"send_email"}}]}])",
       "get_weather,send_email,X"},
      {"query terms are lowercased", R"([{"role":"user","content":"CITY"}])", "get_weather"},
  };
  // Selection only: the schemas and descriptions stay as they are, so only the tool list changes.
  for (const Case& c : cases) {
    const Json body = run(config(true, false, false), openai_chat(c.messages), Provider::OpenAi);
    EXPECT_EQ(tool_names(body, Provider::OpenAi), c.kept) << c.name;
  }
}

TEST(ToolsStageTest, EverydayWordsOfTheQuestionSelect) {
  // Four browser and file tools; the cases check that plain words of a question ("screenshot",
  // "open", "page", "read", "file") select the tools whose names or descriptions use them.
  const std::string tools =
      "[" + openai_tool("browser_take_screenshot", "Capture a PNG of the current viewport.", "format") +
      "," + openai_tool("browser_navigate", "Open a page at the given URL.", "url") + "," +
      openai_tool("browser_click", "Click an element.", "selector") + "," +
      openai_tool("read_file", "Read a file from disk.", "path") + "]";
  struct Case {
    const char* question;
    const char* kept;
  } cases[] = {
      {"Take a screenshot of example.com and open the page", "browser_take_screenshot,browser_navigate"},
      {"Open the page and read the file", "browser_navigate,read_file"},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":")" +
                             std::string(c.question) + R"("}],"tools":)" + tools + "}";
    EXPECT_EQ(tool_names(run(config(true, false, false), body, Provider::OpenAi), Provider::OpenAi), c.kept)
        << c.question;
  }
}

TEST(ToolsStageTest, ProviderToolsStayWithTheSelection) {
  const std::string read_file =
      R"({"type":"function","name":"read_file","description":"Reads a file from the local filesystem.",)"
      R"("parameters":{"type":"object","properties":{"file_path":{"type":"string"}},"required":["file_path"]}})";
  const std::string send_email =
      R"({"type":"function","name":"send_email","description":"Deliver a message",)"
      R"("parameters":{"type":"object","properties":{"recipient":{"type":"string"}}}})";
  // Responses built-ins have no "name", so they show up as empty entries, and they are kept even
  // though nothing in the question scores them.
  const std::string responses_builtins =
      R"({"type":"web_search_preview"},{"type":"file_search","vector_store_ids":["vs_68a1c2"]},)"
      R"({"type":"mcp","server_label":"deepwiki","server_url":"https://mcp.deepwiki.com/mcp"})";
  const std::string anthropic_tools =
      R"([{"name":"read_file","description":"Reads a file from the local filesystem.",)"
      R"("input_schema":{"type":"object","properties":{"file_path":{"type":"string"}}}},)"
      R"({"name":"send_email","description":"Deliver a message","input_schema":{"type":"object"}},)"
      R"({"type":"web_search_20250305","name":"web_search","max_uses":5},)"
      R"({"type":"text_editor_20250429","name":"str_replace_based_edit_tool"}])";
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    const char* kept;
  } cases[] = {
      {"Responses built-in tools", Provider::OpenAi,
       R"({"model":"gpt-4.1","input":[{"role":"user","content":"Read the file /etc/hosts"}],"tools":[)" +
           read_file + "," + send_email + "," + responses_builtins + "]}",
       "read_file,,,"},
      {"Anthropic server and client tools", Provider::Anthropic,
       R"({"model":"claude-sonnet-4-20250514","max_tokens":512,)"
       R"("messages":[{"role":"user","content":"Read the file /etc/hosts"}],"tools":)" +
           anthropic_tools + "}",
       "read_file,web_search,str_replace_based_edit_tool"},
      {"nothing matches: every tool stays", Provider::OpenAi,
       R"({"model":"gpt-4.1","input":[{"role":"user","content":"zebra giraffe"}],"tools":[)" +
           read_file + "," + send_email + "," + responses_builtins + "]}",
       "read_file,send_email,,,"},
  };
  for (const Case& c : cases) {
    const Json body = run(config(true, false, false), c.body, c.provider);
    EXPECT_EQ(tool_names(body, c.provider), c.kept) << c.name;
  }
}

// A forced or allowed tool stays even when the question shares no term with it: the
// provider rejects a choice that names an undeclared tool.
TEST(ToolsStageTest, ToolsNamedByTheToolChoiceStay) {
  // The question shares terms only with get_weather ("forecast", "city"), so any other tool kept
  // below comes from the tool choice.
  const std::string question = "What is the forecast for the city of Lyon?";
  const std::string anthropic_tools =
      R"([{"name":"get_weather","description":"Current forecast","input_schema":{"type":"object","properties":{"city":{"type":"string"}}}},)"
      R"({"name":"send_email","description":"Deliver a message","input_schema":{"type":"object","properties":{"recipient":{"type":"string"}}}},)"
      R"({"name":"X","description":"Opaque helper","input_schema":{"type":"object","properties":{"blob":{"type":"string"}}}}])";
  const std::string google_tools =
      R"([{"functionDeclarations":[{"name":"get_weather","description":"Current forecast","parameters":{"type":"object","properties":{"city":{"type":"string"}}}},)"
      R"({"name":"send_email","description":"Deliver a message","parameters":{"type":"object","properties":{"recipient":{"type":"string"}}}}]}])";
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    const char* kept;
  } cases[] = {
      {"chat forced function", Provider::OpenAi,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":")" + question + R"("}],"tools":)" +
           kOpenAiTools + R"(,"tool_choice":{"type":"function","function":{"name":"send_email"}}})",
       "get_weather,send_email"},
      {"chat allowed tools", Provider::OpenAi,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":")" + question + R"("}],"tools":)" +
           kOpenAiTools +
           R"(,"tool_choice":{"type":"allowed_tools","allowed_tools":{"mode":"required","tools":[{"type":"function","function":{"name":"X"}}]}}})",
       "get_weather,X"},
      {"chat auto choice", Provider::OpenAi,
       R"({"model":"gpt-4o","messages":[{"role":"user","content":")" + question + R"("}],"tools":)" +
           kOpenAiTools + R"(,"tool_choice":"auto"})",
       "get_weather"},
      {"Anthropic forced tool", Provider::Anthropic,
       R"({"model":"claude-sonnet-4-5","max_tokens":256,"messages":[{"role":"user","content":")" + question +
           R"("}],"tools":)" + anthropic_tools + R"(,"tool_choice":{"type":"tool","name":"X"}})",
       "get_weather,X"},
      {"Google allowed function names", Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":")" + question + R"("}]}],"tools":)" + google_tools +
           R"(,"toolConfig":{"functionCallingConfig":{"mode":"ANY","allowedFunctionNames":["send_email"]}}})",
       "get_weather,send_email"},
      {"Google snake-case config", Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":")" + question + R"("}]}],"tools":)" + google_tools +
           R"(,"tool_config":{"function_calling_config":{"mode":"ANY","allowed_function_names":["send_email"]}}})",
       "get_weather,send_email"},
  };
  for (const Case& c : cases) {
    const Json body = run(config(true, false, false), c.body, c.provider);
    EXPECT_EQ(tool_names(body, c.provider), c.kept) << c.name;
  }
}

// Even with no match at all, a lone tool is kept.
TEST(ToolsStageTest, SingleToolIsNeverRemoved) {
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"zebra"}],"tools":[)" +
                           openai_tool("get_weather", "Forecast", "city") + "]}";
  EXPECT_EQ(tool_names(run(config(true, false, false), body, Provider::OpenAi), Provider::OpenAi),
            "get_weather");
}

TEST(ToolsStageTest, AnthropicSchemaTermsAndFrozenTexts) {
  // "shipment" matches only in lookup_shipment's name, and "currency" only in refund's property
  // name.
  const std::string tools =
      R"([{"name":"lookup_shipment","description":"Tracks a parcel","input_schema":{"properties":{"tracking_code":{}}}},)"
      R"({"name":"refund","description":"Money back","input_schema":{"properties":{"currency":{}}}}])";
  struct Case {
    const char* name;
    std::string messages;
    const char* kept;
  } cases[] = {
      {"property name term", R"([{"role":"user","content":"what about the currency"}])", "refund"},
      {"frozen texts still count",
       R"([{"role":"user","content":[{"type":"text","text":"shipment status","cache_control":{"type":"ephemeral"}}]}])",
       "lookup_shipment"},
      {"a tool_use block keeps every tool",
       R"([{"role":"assistant","content":[{"type":"tool_use","name":"refund","input":{}}]}])",
       "lookup_shipment,refund"},
  };
  for (const Case& c : cases) {
    const std::string body = R"({"model":"claude-sonnet-4","messages":)" + c.messages + R"(,"tools":)" + tools + "}";
    const Json out = run(config(true, false, false), body, Provider::Anthropic);
    EXPECT_EQ(tool_names(out, Provider::Anthropic), c.kept) << c.name;
  }
}

TEST(ToolsStageTest, GoogleDeclarationsAreScoredWithTheirOwnProperties) {
  // Each declaration is scored with its own properties: beta and gamma declare "recipient" and
  // stay, while alpha and delta do not match.
  const std::string body =
      R"({"contents":[{"role":"user","parts":[{"text":"which recipient?"}]}],"tools":[)"
      R"({"googleSearch":{}},)"
      R"({"functionDeclarations":[{"name":"alpha","parameters":{"properties":{"city":{}}}},)"
      R"({"name":"beta","parameters":{"properties":{"recipient":{}}}}]},)"
      R"({"functionDeclarations":[{"name":"gamma","parameters":{"properties":{"recipient":{}}}}]},)"
      R"({"functionDeclarations":[{"name":"delta","parameters":{"properties":{"zone":{}}}}]}]})";
  const Json out = run(config(true, false, false), body, Provider::Google);
  EXPECT_EQ(tool_names(out, Provider::Google), "beta,gamma");
  // The search group declares no functions and stays.
  EXPECT_TRUE(out.at_pointer("/tools/0/googleSearch"));
}

TEST(ToolsStageTest, CalledTools) {
  struct Case {
    const char* name;
    const char* body;
    bool called;
  } cases[] = {
      {"responses function_call", R"({"input":[{"type":"function_call","name":"f"}]})", true},
      {"function_call without a name", R"({"input":[{"type":"function_call"}]})", false},
      {"chat tool_calls", R"({"messages":[{"tool_calls":[{"function":{"name":"f"}}]}]})", true},
      {"anthropic tool_use", R"({"messages":[{"content":[{"type":"tool_use","name":"f"}]}]})", true},
      {"google functionCall", R"({"contents":[{"parts":[{"functionCall":{"name":"f"}}]}]})", true},
      {"an empty name still counts", R"({"contents":[{"parts":[{"functionCall":{"name":""}}]}]})", true},
      {"the first present member decides",
       R"({"messages":{},"contents":[{"parts":[{"functionCall":{"name":"f"}}]}]})", false},
      {"messages before input", R"({"messages":[],"input":[{"type":"function_call","name":"f"}]})", false},
      {"no conversation", R"({"tools":[]})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_called_tools(parse(c.body)), c.called) << c.name;
}

TEST(ToolsStageTest, ConversationTurns) {
  struct Case {
    const char* body;
    size_t turns;
  } cases[] = {
      {R"({})", 0},
      {R"({"messages":[{"role":"system"},{"role":"user"}]})", 1},
      {R"({"messages":[{"role":"developer"},{"role":"user"}]})", 2},
      {R"({"messages":[1,{"content":"x"},{"role":"System"}]})", 3},
      {R"({"messages":[{"role":"user"}],"input":[{"role":"user"},{"role":"user"}]})", 2},
      {R"({"contents":"x","input":{}})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(conversation_turns(parse(c.body)), c.turns) << c.body;
}

TEST(ToolsStageTest, Mentions) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
  } cases[] = {
      {"search", "search", true},
      {"use search.", "search", true},
      {"(search)", "search", true},
      {"research", "search", false},
      {"searches", "search", false},
      {"search_all", "search", false},
      {"search2", "search", false},
      {"Search", "search", false},
      {"research then search", "search", true},
      {"\xC3\xA9search", "search", false},     // é before
      {"search\xE2\x80\x94x", "search", true},  // em dash after
      {"\xE4\xB8\xADsearch", "search", false},  // CJK letter before
      {"aab aaab", "aab", true},                // overlapping attempts
      {"aaaab", "aab", false},
      {"anything", "", false},
      {"ab", "abc", false},
  };
  for (const Case& c : cases) EXPECT_EQ(mentions_tool_name(c.text, c.name), c.found) << c.text << " / " << c.name;
}

TEST(ToolsStageTest, QueryTakesTextsLastFirstUpToTheCap) {
  // One byte below the cap would leave "b" under it; big + "B" is one byte over on its own.
  const std::string big(kToolQueryMaxBytes, 'a');
  JsonObject body;
  body.set("a", Json::string("First"));
  body.set("b", Json::string(big + "B"));
  body.set("c", Json::string("Third"));
  body.set("n", Json::number(1));
  const Json json = Json::object(std::move(body));
  // Strings are taken from the last pointer to the first, lowercased and each followed by a space;
  // the number and the missing pointer are skipped. This yields "third first ".
  EXPECT_EQ(tool_query(json, {"/a", "/n", "/missing", "/c"}), "third first ");
  // The text that crosses the cap is taken whole, and nothing after it.
  EXPECT_EQ(tool_query(json, {"/a", "/b", "/c"}), "third " + big + "b ");
}

TEST(ToolsStageTest, SchemaPropertyTerms) {
  struct Case {
    const char* declaration;
    std::vector<std::string> terms;
  } cases[] = {
      {R"({"input_schema":{"properties":{"City_Name":{},"zip":{"properties":{"inner":{}}}}}})",
       {"city", "name", "zip"}},
      {R"({"input_schema":{"type":"object"},"parameters":{"properties":{"unit":{}}}})", {"unit"}},
      {R"({"input_schema":{"properties":[]},"parameters":{"properties":{"unit":{}}}})", {}},
      {R"({"parameters":{"properties":"x"}})", {}},
      {R"("x")", {}},
  };
  static const StopWordSet no_stop_words;
  for (const Case& c : cases) {
    const Json decl = parse(c.declaration);
    std::vector<std::string> got;
    // Each term appears once with count 1; the order is not fixed, so the terms are sorted before
    // comparing.
    for (const TermCount& t : schema_property_terms(&decl, no_stop_words)) {
      EXPECT_EQ(t.count, 1u);
      got.push_back(t.term);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.terms) << c.declaration;
  }
}

TEST(ToolsStageTest, MinifyAndTrimRunOnEveryShape) {
  std::string long_desc = "Looks things up.";
  for (int i = 0; i < 10; ++i) long_desc += " Detail number " + std::to_string(i) + " about option_" + std::to_string(i) + ".";
  std::string short_desc = long_desc;
  // The expected trimmed text comes from the same shorten_description call with the 60-character
  // cap passed to the stage.
  shorten_description(short_desc, 60);
  const std::string schema = R"({"title":"T","type":"object","properties":{"q":{"type":["string"],"examples":["a"]}}})";
  // Minification drops "title" and "examples" and turns the one-element type array into a plain
  // string.
  const std::string minified = R"({"type":"object","properties":{"q":{"type":"string"}}})";
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    const char* schema_at;
    const char* description_at;
  } cases[] = {
      {"openai chat", Provider::OpenAi,
       R"({"messages":[],"tools":[{"type":"function","function":{"name":"f","description":")" + long_desc +
           R"(","parameters":)" + schema + "}}]}",
       "/tools/0/function/parameters", "/tools/0/function/description"},
      {"openai responses", Provider::OpenAi,
       R"({"input":[],"tools":[{"type":"function","name":"f","description":")" + long_desc +
           R"(","parameters":)" + schema + "}]}",
       "/tools/0/parameters", "/tools/0/description"},
      {"anthropic", Provider::Anthropic,
       R"({"messages":[],"tools":[{"name":"f","description":")" + long_desc + R"(","input_schema":)" + schema + "}]}",
       "/tools/0/input_schema", "/tools/0/description"},
      {"google", Provider::Google,
       R"({"contents":[],"tools":[{"functionDeclarations":[{"name":"f","description":")" + long_desc +
           R"(","parameters":)" + schema + "}]}]}",
       "/tools/0/functionDeclarations/0/parameters", "/tools/0/functionDeclarations/0/description"},
  };
  for (const Case& c : cases) {
    // Each flag alone touches only its own field: minification leaves the description whole, and
    // trimming leaves the schema text as it was.
    const Json minify_only = run(config(false, true, false, 60), c.body, c.provider);
    EXPECT_EQ(minify_only.at_pointer(c.schema_at)->dump(), minified) << c.name;
    EXPECT_EQ(minify_only.at_pointer(c.description_at)->as_string(), long_desc) << c.name;
    const Json trim_only = run(config(false, false, true, 60), c.body, c.provider);
    EXPECT_EQ(trim_only.at_pointer(c.schema_at)->dump(), schema) << c.name;
    EXPECT_EQ(trim_only.at_pointer(c.description_at)->as_string(), short_desc) << c.name;
  }
}

TEST(ToolsStageTest, StepsRunAfterATakenSelectionAndOnOddBodies) {
  // A tool was called: nothing is removed, but the schemas are still minified.
  const std::string body = openai_chat(
      R"([{"role":"user","content":"city"},{"role":"assistant","tool_calls":[{"function":{"name":"X"}}]}])");
  // The assistant's tool call stops selection, yet minification still runs on the schemas.
  const Json out = run(config(true, true, false), body, Provider::OpenAi);
  EXPECT_EQ(tool_names(out, Provider::OpenAi), "get_weather,send_email,X");

  // Bodies with no usable tools array come back equal to their parsed input with all three steps
  // on.
  for (const char* odd : {"[]", "\"x\"", R"({"tools":"x"})", R"({"tools":[1,null,{"function":3}]})"}) {
    const Json before = parse(odd);
    EXPECT_EQ(run(config(true, true, true), odd, Provider::OpenAi), before) << odd;
  }
}

TEST(ToolsStageTest, FieldedBm25) {
  // Two documents; the term sits once in the first one's name field only.
  const std::vector<std::vector<FieldTerms>> docs = {
      {{{"weather", 1}}, {}, {}},
      {{{"email", 1}}, {}, {}},
  };
  const std::vector<Bm25FieldParams> fields = {{4.0}, {2.0}, {1.0}};
  const std::vector<double> s = fielded_bm25_scores(docs, fields, {"weather"});
  ASSERT_EQ(s.size(), 2u);
  // avg = 1 (raised from 1.0), B = 1, u = 4, idf = ln(1.5 / 1.5 + 1).
  EXPECT_NEAR(s[0], std::log(2.0) * 4.0 / 5.2, 1e-12);
  // A document that lacks the term scores exactly 0.
  EXPECT_EQ(s[1], 0.0);

  // A name match outweighs a description match; a longer field dilutes its counts.
  const std::vector<std::vector<FieldTerms>> three = {
      {{{"city", 1}}, {}, {}},
      {{}, {}, {{"city", 1}}},
      {{}, {}, {{"city", 1}, {"a1", 1}, {"b1", 1}, {"c1", 1}}},
  };
  const std::vector<double> t = fielded_bm25_scores(three, fields, {"city"});
  EXPECT_GT(t[0], t[1]);
  EXPECT_GT(t[1], t[2]);
  EXPECT_GT(t[2], 0.0);
}

TEST(ToolsStageTest, SnowballStemmer) {
  SnowballStemmer english("english");
  ASSERT_TRUE(english.valid());
  struct Case {
    const char* word;
    const char* stem;
  } cases[] = {{"running", "run"}, {"connections", "connect"}, {"generously", "generous"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(english.stem(c.word), c.stem) << c.word;
  SnowballStemmer unknown("klingon");
  EXPECT_FALSE(unknown.valid());
  // An unknown language gives an invalid stemmer that returns words unchanged.
  EXPECT_EQ(unknown.stem("running"), "running");
}

TEST(ToolsStageTest, PathologicalInputStaysLinear) {
  // A long self-overlapping name over a long text of its prefix: quadratic with a naive
  // search.
  const std::string name = std::string(20000, 'a') + "b";
  const std::string text(2'000'000, 'a');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(mentions_tool_name(text, name));
  // Appending a space and the name makes one bounded occurrence, which must be found.
  EXPECT_TRUE(mentions_tool_name(text + " " + name, name));

  std::string tools = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) tools += ',';
    // 200 tools whose names share a 100-byte prefix, against 100000 query words drawn from 5000
    // distinct ones.
    tools += openai_tool("tool_" + std::to_string(i) + "_" + name.substr(0, 100), "Does thing " + std::to_string(i), "p" + std::to_string(i));
  }
  tools += "]";
  std::string words;
  for (int i = 0; i < 100000; ++i) words += "word" + std::to_string(i % 5000) + " ";
  std::string body = R"({"messages":[{"role":"user","content":")" + words + R"("}],"tools":)" + tools + "}";
  const Json out = run(config(true, true, true), body, Provider::OpenAi);
  // No query word matches any tool, so all 200 stay; the whole block, search included, must finish
  // within 20 seconds.
  EXPECT_EQ(adapter_for(Provider::OpenAi).list_tools(out).size(), 200u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(ToolsStageTest, AgentPresetEndToEnd) {
  const std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are helpful."},)"
                           R"({"role":"user","content":"What is the weather in Paris?"}],"tools":[)" +
                           openai_tool("get_weather", "Current forecast for a city", "city") + "," +
                           openai_tool("send_email", "Deliver a message to a recipient", "recipient") + "," +
                           openai_tool("create_invoice", "Bill a customer for an order", "customer_id") + "]}";
  std::optional<DenseConfig> agent = preset_config("agent");
  ASSERT_TRUE(agent.has_value());
  // No provider is given, so the pipeline works out the format from the body itself.
  Result<PipelineOutput> out = run_pipeline(body, std::nullopt, *agent);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  const StageReport* report = nullptr;
  for (const StageReport& r : out->stages)
    if (r.name == "tool_trim") report = &r;
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->applied) << report->note.value_or("");
  EXPECT_LT(report->tokens_after, report->tokens_before);
  const Json result = parse(out->request_json);
  // Only get_weather shares terms with the question ("weather"), so send_email and create_invoice
  // are removed.
  EXPECT_EQ(tool_names(result, Provider::OpenAi), "get_weather");
}

}  // namespace
}  // namespace tersify
