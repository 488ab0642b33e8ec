// Stages that add text to the system prompt, in every request shape: a prompt they can
// extend gets the text; one held in a form the adapter cannot extend comes back as the
// caller sent it, with the stage undone and its report saying why.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

// "SYSTEM" stands for the system prompt's value, "TEXT" for the user's text.
struct Shape {
  const char* name;
  Provider provider;
  const char* body;
  const char* odd;       // a value the adapter cannot add to
  const char* pointer;   // where it stands
  const char* held;      // what it is
  const char* extended;  // a value it can add to
};

constexpr Shape kShapes[] = {
    {"openai-chat", Provider::OpenAi,
     R"({"model":"gpt-4o","messages":[{"role":"system","content":SYSTEM},{"role":"user","content":TEXT}]})",
     "42", "/messages/0/content", "a number", R"("You are terse.")"},
    {"openai-responses", Provider::OpenAi,
     R"({"model":"gpt-4o","instructions":SYSTEM,"input":[{"role":"user","content":TEXT}]})",
     R"({"text":"keep me"})", "/instructions", "an object", R"("You are terse.")"},
    {"anthropic", Provider::Anthropic,
     R"({"model":"claude-sonnet-4","max_tokens":1024,"system":SYSTEM,"messages":[{"role":"user","content":TEXT}]})",
     R"({"type":"text","text":"keep me"})", "/system", "an object",
     R"([{"type":"text","text":"You are terse."}])"},
    {"google", Provider::Google,
     R"({"model":"gemini-1.5-pro","systemInstruction":SYSTEM,"contents":[{"role":"user","parts":[{"text":TEXT}]}]})",
     R"("keep me")", "/systemInstruction", "a string", R"({"parts":[{"text":"You are terse."}]})"},
};

std::string table_rows(int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"item )" + std::to_string(i) +
           R"(","status":")" + (i % 7 == 3 ? "failed" : "ok") + R"("})";
  }
  return out + "]";
}

std::string repeated_prose() {
  std::string out;
  for (int i = 0; i < 12; ++i) {
    out += "On day " + std::to_string(i) +
           " we restart the payment reconciliation service on the primary database host and "
           "check the nightly settlement report for missing transactions.\n";
  }
  return out;
}

struct Adder {
  const char* stage;
  void (*turn_on)(DenseConfig&);
  std::string text;  // a user text that makes the stage add to the system prompt
};

std::vector<Adder> adders() {
  return {
      {"output-control", [](DenseConfig& c) { c.output_control = true; }, "Say hi."},
      {"serialize-toon", [](DenseConfig& c) { c.serialize = true; }, table_rows(40)},
      {"json-crush", [](DenseConfig& c) { c.json_crush = true; }, table_rows(80)},
      {"ngram", [](DenseConfig& c) { c.ngram = true; }, repeated_prose()},
  };
}

std::string request_text(std::string_view pattern, std::string_view system, const std::string& text) {
  std::string out(pattern);
  out.replace(out.find("SYSTEM"), 6, system);
  out.replace(out.find("TEXT"), 4, Json::string(text).dump());
  return out;
}

const StageReport* report_of(const PipelineOutput& out, std::string_view stage) {
  for (const StageReport& r : out.stages)
    if (r.name == stage) return &r;
  return nullptr;
}

TEST(PipelineSystemPromptTest, APromptThatIsNotTextIsLeftAndTheStageUndone) {
  for (const Adder& adder : adders()) {
    DenseConfig config;
    config.hygiene = config.serialize = config.dedup = config.quality_gate = false;
    adder.turn_on(config);
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(adder.stage) + " on " + shape.name);

      // The same request with a prompt the adapter can extend: the stage applies.
      const std::string good = request_text(shape.body, shape.extended, adder.text);
      Result<PipelineOutput> extended = run_pipeline(good, shape.provider, config);
      ASSERT_TRUE(extended.ok());
      const StageReport* applied = report_of(*extended, adder.stage);
      ASSERT_NE(applied, nullptr);
      EXPECT_TRUE(applied->applied) << applied->note.value_or("");
      EXPECT_NE(parse(extended->request_json).at_pointer(shape.pointer)->dump(),
                parse(shape.extended).dump());

      const std::string odd = request_text(shape.body, shape.odd, adder.text);
      Result<PipelineOutput> out = run_pipeline(odd, shape.provider, config);
      ASSERT_TRUE(out.ok());
      EXPECT_TRUE(parse(out->request_json) == parse(odd)) << out->request_json;
      const StageReport* undone = report_of(*out, adder.stage);
      ASSERT_NE(undone, nullptr);
      EXPECT_FALSE(undone->applied);
      EXPECT_EQ(undone->tokens_after, undone->tokens_before);
      EXPECT_EQ(undone->note.value_or(""), std::string("error: cannot add to the system prompt: ") +
                                               shape.pointer + " holds " + shape.held);
    }
  }
}

}  // namespace
}  // namespace tersify
