// Whole requests through the pipeline: in a tool output only the text of a text part is
// text. A part of another type, of a type this code does not know, or of none, comes back
// byte for byte under the presets that rewrite tool output; text parts beside it shrink.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

// A worker log of near-repeated lines, as a JSON string literal.
std::string worker_log(const char* worker) {
  std::string s = "\"";
  for (int i = 0; i < 40; ++i) {
    s += "2026-01-01 12:00:0" + std::to_string(i % 10) + " INFO " + worker + " started job id=" +
         std::to_string(i % 3) + " status=ok\\n";
  }
  return s + "\"";
}

struct PartsCase {
  const char* name;
  std::string body;
  std::string parts;               // pointer of the tool output's part array
  std::vector<size_t> text_parts;  // the parts whose text the stages may rewrite
};

std::vector<PartsCase> parts_cases() {
  // A log of its own per part: identical texts would leave all but one to dedup.
  const std::string a = worker_log("alpha"), c = worker_log("gamma");
  const std::string b1 = worker_log("beta"), b2 = worker_log("delta"), b3 = worker_log("epsilon"),
                    b4 = worker_log("zeta"), b5 = worker_log("eta"), b6 = worker_log("theta");
  std::vector<PartsCase> out;
  out.push_back({"responses function_call_output",
                 R"({"model":"gpt-4o","instructions":"You run tools.","input":[)"
                 R"({"role":"user","content":"What did the workers log?"},)"
                 R"({"type":"function_call","call_id":"c1","name":"logs","arguments":"{}"},)"
                 R"({"type":"function_call_output","call_id":"c1","output":[)"
                 R"({"type":"input_text","text":)" + a + R"(},)"
                 R"({"type":"log_lines","text":)" + b1 + R"(},)"
                 R"({"type":"log_lines","content":)" + b2 + R"(},)"
                 R"({"text":)" + b3 + R"(},)"
                 R"({"type":"input_file","file_id":"file-abc","filename":"worker.log","detail":)" + b4 + R"(},)"
                 R"({"type":"input_image","image_url":"https://example.com/a.png","detail":)" + b5 + R"(},)"
                 R"({"type":7,"text":)" + b6 + R"(},)"
                 R"({"type":"output_text","text":)" + c + R"(}]}]})",
                 "/input/2/output",
                 {0, 7}});
  out.push_back({"chat tool message",
                 R"({"model":"gpt-4o","messages":[{"role":"system","content":"You run tools."},)"
                 R"({"role":"user","content":"What did the workers log?"},)"
                 R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
                 R"("function":{"name":"logs","arguments":"{}"}}]},)"
                 R"({"role":"tool","tool_call_id":"c1","content":[)"
                 R"({"type":"text","text":)" + a + R"(},)"
                 R"({"type":"input_text","text":)" + b1 + R"(},)"
                 R"({"type":"log_lines","text":)" + b2 + R"(},)"
                 R"({"text":)" + b3 + R"(},)"
                 R"({"type":"tool_result","content":)" + b4 + R"(},)"
                 R"({"type":"tool_use","input":{"log":)" + b5 + R"(}},)"
                 R"({"type":"document","source":{"type":"text","media_type":"text/plain","data":)" + b6 + R"(}}]}]})",
                 "/messages/3/content",
                 {0}});
  return out;
}

TEST(PipelineToolPartsTest, OnlyTextPartsOfToolOutputsAreRewritten) {
  for (const PartsCase& c : parts_cases()) {
    const Json before = parse(c.body);
    const Json* old_parts = before.at_pointer(c.parts);
    ASSERT_TRUE(old_parts && old_parts->is_array()) << c.name;
    for (const char* preset : {"agent", "aggressive"}) {
      Result<PipelineOutput> out = run_pipeline(c.body, Provider::OpenAi, preset_config(preset).value());
      ASSERT_TRUE(out.ok()) << c.name << " " << preset << ": " << out.error().full_text();
      const Json after = parse(out->request_json);
      const Json* new_parts = after.at_pointer(c.parts);
      ASSERT_TRUE(new_parts && new_parts->is_array()) << c.name << " " << preset;
      ASSERT_EQ(new_parts->as_array().size(), old_parts->as_array().size()) << c.name << " " << preset;
      for (size_t k = 0; k < old_parts->as_array().size(); ++k) {
        const Json& was = old_parts->as_array()[k];
        const Json& got = new_parts->as_array()[k];
        const bool text = std::find(c.text_parts.begin(), c.text_parts.end(), k) != c.text_parts.end();
        if (text) {
          EXPECT_LT(got.dump().size(), was.dump().size()) << c.name << " " << preset << " part " << k;
        } else {
          EXPECT_EQ(got.dump(), was.dump()) << c.name << " " << preset << " part " << k;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tersify
