// Data that passes through the whole pipeline keeps its values: rows, numbers and order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json.h"
#include "pipeline.h"

namespace tersify {
namespace {

std::string json_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// One OpenAI chat request whose tool message holds `tool_output`; returns that message's
// text after the pipeline ran with `preset_name`.
std::string tool_text_after(const char* preset_name, const std::string& tool_output) {
  const std::string body =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"You run shell commands."},)"
      R"({"role":"user","content":"What is the state of the cluster?"},)"
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
      R"("function":{"name":"kubectl","arguments":"{\"args\":[\"get\",\"pods\"]}"}}]},)"
      R"({"role":"tool","tool_call_id":"c1","content":)" +
      json_text(tool_output) + "}]}";
  const std::optional<DenseConfig> config = preset_config(preset_name);
  EXPECT_TRUE(config.has_value());
  Result<PipelineOutput> out = run_pipeline(body, std::nullopt, config.value_or(DenseConfig{}));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().full_text());
  if (!out.ok()) return {};
  Result<Json> parsed = parse_json(out->request_json);
  EXPECT_TRUE(parsed.ok());
  if (!parsed.ok()) return {};
  const Json* text = parsed->at_pointer("/messages/3/content");
  EXPECT_TRUE(text && text->is_string());
  return text && text->is_string() ? text->as_string() : std::string();
}

struct Row {
  std::string json;  // one object
  std::string toon;  // its TOON row, without the indentation
};

struct TableCase {
  const char* name;
  const char* preset;
  std::string header;     // the TOON header, without the row count
  std::vector<Row> rows;  // listed in turn until the table holds `count` rows
  size_t count;
};

// A table written as TOON lists every row in its place: rows repeated further apart are
// rows of their own, not duplicate lines of prose.
TEST(DataFidelityTest, TablesKeepEveryRowInOrder) {
  const std::vector<TableCase> cases = {
      {"one column, values repeated apart", "safe", "{phase}:",
       {{R"({"phase":"Running"})", "Running"},
        {R"({"phase":"Pending"})", "Pending"},
        {R"({"phase":"Running"})", "Running"},
        {R"({"phase":"CrashLoopBackOff"})", "CrashLoopBackOff"},
        {R"({"phase":"Succeeded"})", "Succeeded"}},
       300},
      {"quoted commas make the rows uneven", "lossless", "{file,line,warning}:",
       {{R"({"file":"src/io.c","line":88,"warning":"unused variable 'n'"})",
         "src/io.c,88,unused variable 'n'"},
        {R"({"file":"src/net.c","line":140,"warning":"conversion from 'long' to 'int', consider a cast"})",
         "src/net.c,140,\"conversion from 'long' to 'int', consider a cast\""},
        {R"({"file":"src/main.c","line":12,"warning":"unused parameter 'argc'"})",
         "src/main.c,12,unused parameter 'argc'"},
        {R"j({"file":"src/util.c","line":311,"warning":"format '%d' expects 'int', got 'long', see printf(3)"})j",
         "src/util.c,311,\"format '%d' expects 'int', got 'long', see printf(3)\""}},
       36},
  };
  for (const auto& c : cases) {
    std::string json = "[";
    std::string expected = "[" + std::to_string(c.count) + "]" + c.header;
    for (size_t i = 0; i < c.count; ++i) {
      const Row& row = c.rows[i % c.rows.size()];
      if (i) json += ",";
      json += row.json;
      expected += "\n  " + row.toon;
    }
    json += "]";
    EXPECT_EQ(tool_text_after(c.preset, json), expected) << c.name;
  }
}

}  // namespace
}  // namespace tersify
