// run_pipeline end to end with the cache and reasoning presets on each provider's shape.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline.h"
#include "provider/output_control_stage.h"

namespace tersify {
namespace {

// Looks up a named preset. If the name is unknown, this records a failure naming the preset and
// falls back to a default DenseConfig, so the test goes on and reports its own mismatches as well.
DenseConfig preset(const char* name) {
  std::optional<DenseConfig> c = preset_config(name);
  EXPECT_TRUE(c.has_value()) << name;
  return c.value_or(DenseConfig{});
}

// Runs the whole pipeline under one preset. With no provider given, run_pipeline receives nullopt,
// and the tests then expect out.provider to come from the body's shape. On error it prints the
// full error text and returns an empty PipelineOutput, so later checks fail instead of reading a
// missing value.
PipelineOutput run(const std::string& body, const char* preset_name,
                   std::optional<Provider> provider = std::nullopt) {
  Result<PipelineOutput> out = run_pipeline(body, provider, preset(preset_name));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().full_text());
  return out.ok() ? std::move(out).value() : PipelineOutput{};
}

// Linear search by stage name that returns the first match or nullptr. Callers ASSERT on nullptr
// before dereferencing.
const StageReport* find_report(const PipelineOutput& out, std::string_view name) {
  for (const StageReport& r : out.stages)
    if (r.name == name) return &r;
  return nullptr;
}

// Totals are chained: each report starts where the previous one ended.
void expect_chained(const PipelineOutput& out) {
  // Example: with 100 input tokens and stages A (100→90) and B (not applied), A must start at 100,
  // B must start and end at 90, and input_tokens_after must be 90.
  uint64_t before = out.input_tokens_before;
  for (const StageReport& r : out.stages) {
    EXPECT_EQ(r.tokens_before, before) << r.name;
    if (!r.applied) EXPECT_EQ(r.tokens_after, r.tokens_before) << r.name;
    before = r.tokens_after;
  }
  EXPECT_EQ(out.input_tokens_after, before);
}

// Returns s as a quoted JSON string literal. Callers take substr(1) to drop the opening quote, so
// the text continues a string already open in the expected JSON and its own closing quote ends
// that string.
std::string json_text(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

TEST(PipelineE2eTest, CachePresetOnOpenAiChat) {
  const std::string body =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are terse."},)"
      R"({"role":"user","content":"Hello there"}],"tools":[)"
      R"({"type":"function","function":{"name":"zeta","parameters":{"type":"object","properties":{}}}},)"
      R"({"type":"function","function":{"name":"alpha","description":"Find things"}}]})";
  // No provider is passed: the messages array with a model must be recognised as the OpenAI chat
  // shape.
  PipelineOutput out = run(body, "cache");
  EXPECT_EQ(out.provider, Provider::OpenAi);
  EXPECT_EQ(out.model, "gpt-4o");
  // The cache preset does not shape output, and its report carries no note.
  EXPECT_FALSE(out.output_shaped);
  // Tools canonical and sorted; the key hashes the tools only (no "system" key).
  EXPECT_EQ(out.request_json,
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are terse."},)"
            R"({"role":"user","content":"Hello there"}],"tools":[)"
            R"({"function":{"description":"Find things","name":"alpha"},"type":"function"},)"
            R"({"function":{"name":"zeta","parameters":{"properties":{},"type":"object"}},"type":"function"}],)"
            R"("prompt_cache_key":"803b8021ba4c90d0"})");
  ASSERT_FALSE(out.stages.empty());
  EXPECT_EQ(out.stages.back().name, "cache");
  EXPECT_TRUE(out.stages.back().applied);
  EXPECT_EQ(out.stages.back().note, std::nullopt);
  expect_chained(out);

  // The same request with its tools in another order and other key orders gives the
  // same bytes.
  const std::string shuffled =
      R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are terse."},)"
      R"({"role":"user","content":"Hello there"}],"tools":[)"
      R"({"function":{"description":"Find things","name":"alpha"},"type":"function"},)"
      R"({"type":"function","function":{"parameters":{"properties":{},"type":"object"},"name":"zeta"}}]})";
  // Input order of tools and keys must not reach the output. The sorted tools and the cache key
  // derived from them come out as identical bytes.
  EXPECT_EQ(run(shuffled, "cache").request_json, out.request_json);
}

TEST(PipelineE2eTest, CachePresetOnAnthropic) {
  const std::string body =
      R"({"model":"claude-sonnet-4","max_tokens":512,"system":"Rules.",)"
      R"("tools":[{"name":"b","input_schema":{"type":"object"}},{"name":"a"}],)"
      R"("messages":[{"role":"user","content":"First"},{"role":"assistant","content":"Reply"},)"
      R"({"role":"user","content":"Second"}]})";
  // The string system and the last user message become single text blocks carrying cache_control.
  // Tools are sorted by name, and only the last one gets a mark.
  PipelineOutput out = run(body, "cache");
  EXPECT_EQ(out.provider, Provider::Anthropic);
  // Anthropic counts come from an approximate tokenizer, and the label says so.
  EXPECT_EQ(out.tokenizer_label, "approx(anthropic)");
  EXPECT_FALSE(out.tokenizer_exact);
  EXPECT_EQ(out.request_json,
            R"({"model":"claude-sonnet-4","max_tokens":512,)"
            R"("system":[{"type":"text","text":"Rules.","cache_control":{"type":"ephemeral"}}],)"
            R"("tools":[{"name":"a"},{"input_schema":{"type":"object"},"name":"b","cache_control":{"type":"ephemeral"}}],)"
            R"("messages":[{"role":"user","content":"First"},{"role":"assistant","content":"Reply"},)"
            R"({"role":"user","content":[{"type":"text","text":"Second","cache_control":{"type":"ephemeral"}}]}]})");
  // Frozen texts are counted from the body before the stages: nothing was marked then.
  EXPECT_EQ(out.frozen_input_tokens, 0u);
  const StageReport* cache = find_report(out, "cache");
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(cache->applied);
  expect_chained(out);

  // Marks set by the caller are left alone: no reorder, no new marks.
  const std::string marked =
      R"({"system":[{"type":"text","text":"Rules.","cache_control":{"type":"ephemeral"}}],)"
      R"("tools":[{"name":"b"},{"name":"a"}],"messages":[{"role":"user","content":"Hi"}]})";
  // The caller's mark already exists in the input body, so frozen_input_tokens counts it, unlike
  // the unmarked body above.
  PipelineOutput kept = run(marked, "cache");
  EXPECT_EQ(kept.request_json, marked);
  EXPECT_GT(kept.frozen_input_tokens, 0u);
}

TEST(PipelineE2eTest, CachePresetOnGoogle) {
  const std::string body =
      R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],)"
      R"("tools":[{"functionDeclarations":[{"name":"z","description":"d"}]},{"googleSearch":{}}]})";
  // Detected as Google from the "contents" key alone; there is no model field.
  PipelineOutput out = run(body, "cache");
  EXPECT_EQ(out.provider, Provider::Google);
  EXPECT_EQ(out.tokenizer_label, "approx(google)");
  // Groups have no names, so their order stays; keys inside are canonical. No key, no marks.
  EXPECT_EQ(out.request_json,
            R"({"contents":[{"role":"user","parts":[{"text":"Hi"}]}],)"
            R"("tools":[{"functionDeclarations":[{"description":"d","name":"z"}]},{"googleSearch":{}}]})");
  expect_chained(out);
}

// Each shape joins the instruction differently. Chat system content and Responses "instructions"
// get one newline, and the Anthropic system string gets a blank line. A Google body with no system
// gets a new systemInstruction holding the whole quoted instruction.
TEST(PipelineE2eTest, ReasoningPresetAddsTheDraftInstruction) {
  const std::string draft = json_text(CHAIN_OF_DRAFT_INSTRUCTION);
  struct Case { std::string body; std::string want; Provider provider; } cases[] = {
      {R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be helpful."},{"role":"user","content":"Why?"}]})",
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be helpful.\n)" +
           draft.substr(1) + R"(},{"role":"user","content":"Why?"}]})",
       Provider::OpenAi},
      {R"({"model":"o3","input":"Why?","instructions":"Be helpful."})",
       R"({"model":"o3","input":"Why?","instructions":"Be helpful.\n)" + draft.substr(1) + "}",
       Provider::OpenAi},
      {R"({"system":"Be helpful.","messages":[{"role":"user","content":"Why?"}]})",
       R"({"system":"Be helpful.\n\n)" + draft.substr(1) +
           R"(,"messages":[{"role":"user","content":"Why?"}]})",
       Provider::Anthropic},
      {R"({"contents":[{"role":"user","parts":[{"text":"Why?"}]}]})",
       R"({"contents":[{"role":"user","parts":[{"text":"Why?"}]}],"systemInstruction":{"parts":[{"text":)" +
           draft + "}]}}",
       Provider::Google},
  };
  // Every case runs without a provider, so detection must choose the expected one from the body.
  for (const auto& c : cases) {
    PipelineOutput out = run(c.body, "reasoning");
    EXPECT_EQ(out.provider, c.provider) << c.body;
    EXPECT_TRUE(out.output_shaped);
    // The request must match byte for byte: only the instruction is added, and every other key
    // keeps its place.
    EXPECT_EQ(out.request_json, c.want);
    const StageReport* oc = find_report(out, "output-control");
    ASSERT_NE(oc, nullptr) << c.body;
    EXPECT_TRUE(oc->applied);
    EXPECT_EQ(oc->note, std::nullopt);
    // Output shaping may raise the count; the result stays.
    EXPECT_GT(oc->tokens_after, oc->tokens_before) << c.body;
    EXPECT_GT(out.input_tokens_after, out.input_tokens_before);
    expect_chained(out);
  }
}

// With tools in the request, output-control still reports applied and sets output_shaped. It
// leaves the body byte for byte and the token count unchanged.
TEST(PipelineE2eTest, ReasoningPresetLeavesToolUseAlone) {
  const std::string body =
      R"({"model":"gpt-4o","max_completion_tokens":50,"messages":[{"role":"user","content":"Hi"}],)"
      R"("tools":[{"type":"function","function":{"name":"f"}}]})";
  PipelineOutput out = run(body, "reasoning");
  EXPECT_EQ(out.request_json, body);
  const StageReport* oc = find_report(out, "output-control");
  ASSERT_NE(oc, nullptr);
  EXPECT_TRUE(oc->applied);
  EXPECT_EQ(oc->tokens_after, oc->tokens_before);
  EXPECT_TRUE(out.output_shaped);
}

TEST(PipelineE2eTest, CacheKeyIncludesInstructionsOfEarlierStages) {
  // With both stages on, the key is taken after output-control extended the system prompt.
  DenseConfig config = preset("reasoning");
  // Cache is switched on over the reasoning preset, and the provider is given explicitly rather
  // than detected.
  config.cache = true;
  const std::string body = R"({"system":"S","messages":[{"role":"user","content":"Hi"}]})";
  Result<PipelineOutput> out = run_pipeline(body, Provider::Anthropic, config);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> names;
  for (const StageReport& r : out->stages) names.push_back(r.name);
  ASSERT_GE(names.size(), 2u);
  // The order matters. Cache runs last, right after output-control, so its mark lands on the
  // system text after the instruction was appended.
  EXPECT_EQ(names[names.size() - 2], "output-control");
  EXPECT_EQ(names.back(), "cache");
  // The system string, now "S", a blank line and the instruction, becomes one text block carrying
  // the cache mark.
  EXPECT_EQ(out->request_json,
            R"({"system":[{"type":"text","text":"S\n\n)" +
                json_text(CHAIN_OF_DRAFT_INSTRUCTION).substr(1) +
                R"(,"cache_control":{"type":"ephemeral"}}],"messages":[{"role":"user","content":"Hi"}]})");
}

}  // namespace
}  // namespace tersify
