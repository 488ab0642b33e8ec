// toolout and texts that are one JSON object or array: never cut, at most replaced whole
// by the generated-file note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_fixture.h"
#include "json_samples.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/toolout.h"

namespace tersify {
namespace {

using namespace json_samples;

// Builds an OpenAI chat body with three messages: a user turn, an assistant turn with null content
// and one "apply_edits" call "call_1" whose arguments are a JSON string, and a tool turn answering
// call_1 with result. The test reads them back by these indexes: 0 is user, 1 is assistant, 2 is
// the tool result.
Json openai_request(const std::string& arguments, const std::string& result,
                    const std::string& user_text) {
  JsonObject call_fn;
  call_fn.set("name", Json::string("apply_edits"));
  call_fn.set("arguments", Json::string(arguments));
  JsonObject call;
  call.set("id", Json::string("call_1"));
  call.set("type", Json::string("function"));
  call.set("function", Json::object(std::move(call_fn)));
  JsonObject user;
  user.set("role", Json::string("user"));
  user.set("content", Json::string(user_text));
  JsonObject assistant;
  assistant.set("role", Json::string("assistant"));
  assistant.set("content", Json::null());
  assistant.set("tool_calls", Json::array({Json::object(std::move(call))}));
  JsonObject tool;
  tool.set("role", Json::string("tool"));
  tool.set("tool_call_id", Json::string("call_1"));
  tool.set("content", Json::string(result));
  JsonObject body;
  body.set("model", Json::string("gpt-4o"));
  body.set("messages",
           Json::array({Json::object(std::move(user)), Json::object(std::move(assistant)),
                        Json::object(std::move(tool))}));
  return Json::object(std::move(body));
}

TEST(ToolOutputJsonTest, JsonTextsAreNotCut) {
  const std::string lock = package_lock(40);
  // The expected note is built from the lock text's line count as split by tool_lines and its
  // character count, so it matches the note the stage writes for it.
  const std::string lock_note = generated_file_note(tool_lines(lock).size(), char_count(lock));
  struct Case {
    const char* name;
    std::string arguments;
    std::string result;
    std::string user_text;
    std::string expected_result;
  };
  const std::string edits = edit_arguments();
  const std::string rows = issue_rows(200);
  const std::string records = log_records(120);
  // The user text and the call arguments must come back unchanged in every case. The tool result
  // must also come back unchanged, except the lockfile, which is replaced whole by the note. The
  // "JSON in a user turn" case places the issue rows in the user turn instead of the tool result.
  const Case cases[] = {
      {"rows of a search tool", "{\"q\": \"is:open\"}", rows, "List the open issues.", rows},
      {"long call arguments", edits, "{\"applied\": 30}", "Move the routes to v2.",
       "{\"applied\": 30}"},
      {"log records as JSON", "{}", records, "Why are requests failing?", records},
      {"JSON in a user turn", "{}", "[]", rows, "[]"},
      {"lockfile becomes the note", "{}", lock, "Update the lockfile.", lock_note},
  };
  for (const Case& c : cases) {
    Request request{openai_request(c.arguments, c.result, c.user_text), Provider::OpenAi};
    DenseConfig config = default_config();
    config.toolout = true;
    ToolOutputStage stage(config);
    std::vector<Json> artifacts;
    EXPECT_FALSE(stage.apply(request, adapter_for(Provider::OpenAi), artifacts).has_value());
    const Json::Array& messages = request.body.get("messages")->as_array();
    EXPECT_EQ(messages[0].get("content")->as_string(), c.user_text) << c.name;
    EXPECT_EQ(
        messages[1].get("tool_calls")->as_array()[0].get("function")->get("arguments")->as_string(),
        c.arguments)
        << c.name;
    EXPECT_EQ(messages[2].get("content")->as_string(), c.expected_result) << c.name;
  }
}

// Not even terminal clean-up: in JSON, text after a lone carriage return is data.
TEST(ToolOutputJsonTest, CarriageReturnsInJsonStay) {
  std::string rows = issue_rows(30);
  for (size_t at = rows.find(",\n"); at != std::string::npos; at = rows.find(",\n", at + 3)) {
    rows.replace(at, 2, ",\r");
  }
  ASSERT_TRUE(parse_json(rows).ok());
  Request request{openai_request("{}", rows, "List them."), Provider::OpenAi};
  DenseConfig config = default_config();
  config.toolout = true;
  // Even with toolout_min_lines at 1, the tool content must come back byte for byte equal to rows,
  // lone carriage returns included.
  config.toolout_min_lines = 1;
  ToolOutputStage stage(config);
  std::vector<Json> artifacts;
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::OpenAi), artifacts).has_value());
  EXPECT_EQ(request.body.get("messages")->as_array()[2].get("content")->as_string(), rows);
}

}  // namespace
}  // namespace tersify
