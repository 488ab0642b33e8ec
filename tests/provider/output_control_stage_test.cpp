/*
 * Tests the stage that adds output-length instructions to a request's system text and can set an
 * output token limit. Each case builds a DenseConfig, wraps a parsed body in a Request, and runs
 * OutputControlStage::apply through the provider's adapter. It then compares the dumped JSON. The
 * appended helper reads the added texts back one by one. Cases cover the level that picks the
 * first instruction, the budget and compact lines, callable tools, existing limits, and non-object
 * bodies.
 */
#include "provider/output_control_stage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>
#include "json_fixture.h"

namespace tersify {
namespace {

// Runs the stage once and returns the resulting JSON text. An error value from apply counts as a
// test failure, so every caller expects the stage to succeed.
std::string run_stage(const DenseConfig& config, std::string_view body, Provider provider) {
  OutputControlStage stage(config);
  Request request{parse(body), provider};
  std::vector<Json> artifacts;
  EXPECT_FALSE(stage.apply(request, adapter_for(provider), artifacts).has_value());
  return request.body.dump();
}

// The texts the stage appended, one per append_system_text call: with a system message
// whose content is an array, the OpenAI adapter adds each as its own block.
std::vector<std::string> appended(const DenseConfig& config, std::string_view extra_members) {
  // The empty content array is what makes each appended instruction a block of its own, so the
  // result reads back as a list. When extra_members is not empty, it must start with a comma to
  // keep the object valid.
  std::string body = R"({"messages":[{"role":"system","content":[]}])";
  body += extra_members;
  body += "}";
  Json out = parse(run_stage(config, body, Provider::OpenAi));
  std::vector<std::string> texts;
  for (const Json& block : out.at_pointer("/messages/0/content")->as_array())
    texts.push_back(block.get("text")->as_string());
  return texts;
}

const std::string kConcise(CONCISE_INSTRUCTION);
const std::string kDraft(CHAIN_OF_DRAFT_INSTRUCTION);
const std::string kCompact(COMPACT_CODE_INSTRUCTION);

// Pins the exact wording of each instruction. The budget text keeps a {budget} placeholder that
// the stage fills with the configured number, for example 1500 in the next test.
TEST(OutputControlStageTest, InstructionTextsAreExact) {
  EXPECT_EQ(kConcise, "Be concise: no preamble, no restating the question, no filler. Answer directly.");
  EXPECT_EQ(kDraft,
            "Think step by step, but keep each reasoning step to a terse draft of at most ~5 words. "
            "Put the final answer on its own line after the drafts.");
  EXPECT_EQ(std::string(TOKEN_BUDGET_INSTRUCTION), "Keep your answer within about {budget} tokens.");
  EXPECT_EQ(kCompact,
            "When you output code, write it minified: strip comments and non-significant "
            "whitespace/newlines while keeping it syntactically valid.");
}

TEST(OutputControlStageTest, OutputLevelSelectsTheFirstInstruction) {
  // Only a case-insensitive "draft" or "cod" selects the chain-of-draft text. Added letters, a
  // leading or inner space, or an empty level fall back to the concise text.
  struct Case { const char* level; bool draft; } cases[] = {
      {"draft", true}, {"Draft", true}, {"COD", true}, {"cod", true},
      {"terse", false}, {"", false}, {"drafts", false}, {" draft", false}, {"co d", false},
  };
  for (const auto& c : cases) {
    DenseConfig config;
    config.output_control = true;
    config.output_level = c.level;
    // chain_of_draft reports the choice made from the level, and the single appended text must
    // agree with it.
    EXPECT_EQ(OutputControlStage(config).chain_of_draft(), c.draft) << c.level;
    EXPECT_EQ(appended(config, ""), std::vector<std::string>{c.draft ? kDraft : kConcise})
        << c.level;
  }
}

TEST(OutputControlStageTest, BudgetAndCompactLinesInOrder) {
  DenseConfig config;
  config.output_control = true;
  config.output_token_budget = 1500;
  config.output_compact_code = true;
  const std::string budget = "Keep your answer within about 1500 tokens.";
  // The order is fixed: the level instruction first, then the budget line, then the compact-code
  // line.
  struct Case { const char* extra; std::vector<std::string> texts; } cases[] = {
      {"", {kConcise, budget, kCompact}},
      // The request's own reasoning settings keep the budget line out, whatever their value.
      {R"(,"reasoning":{"effort":"low"})", {kConcise, kCompact}},
      {R"(,"reasoning_effort":null)", {kConcise, kCompact}},
      {R"(,"thinking":{"type":"enabled"})", {kConcise, kCompact}},
  };
  for (const auto& c : cases) EXPECT_EQ(appended(config, c.extra), c.texts) << c.extra;

  // The largest uint64 value comes out in full digits. Turning compact off drops only the last
  // line.
  config.output_token_budget = 18446744073709551615ull;
  config.output_compact_code = false;
  EXPECT_EQ(appended(config, ""),
            (std::vector<std::string>{
                kConcise, "Keep your answer within about 18446744073709551615 tokens."}));
}

TEST(OutputControlStageTest, CallableToolsSkipTheInstructionsButNotTheLimit) {
  DenseConfig config;
  config.output_control = true;
  config.output_max_tokens = 1000;
  // Instructions are skipped when tools is a non-empty array and tool_choice is missing, null,
  // "auto" or an object. With tool_choice "none", an empty tools array, or tools given as an
  // object, the system message is still added. The limit is written in every case.
  struct Case { const char* tools; bool instructed; } cases[] = {
      {R"(,"tools":[{"type":"function"}])", false},
      {R"(,"tools":[{"type":"function"}],"tool_choice":"auto")", false},
      {R"(,"tools":[{"type":"function"}],"tool_choice":{"type":"function"})", false},
      {R"(,"tools":[{"type":"function"}],"tool_choice":null)", false},
      {R"(,"tools":[{"type":"function"}],"tool_choice":"none")", true},
      {R"(,"tools":[])", true},
      {R"(,"tools":{"a":1})", true},
  };
  for (const auto& c : cases) {
    std::string body = R"({"messages":[{"role":"user","content":"q"}])";
    body += c.tools;
    body += "}";
    Json out = parse(run_stage(config, body, Provider::OpenAi));
    // An added system message becomes message 0, ahead of the single user message.
    const Json* first = out.at_pointer("/messages/0/role");
    EXPECT_EQ(first->as_string() == "system", c.instructed) << c.tools;
    ASSERT_NE(out.get("max_completion_tokens"), nullptr) << c.tools;
    EXPECT_EQ(out.get("max_completion_tokens")->as_number_text(), "1000") << c.tools;
  }
}

TEST(OutputControlStageTest, ExistingReadableLimitIsKept) {
  DenseConfig config;
  config.output_control = true;
  config.output_max_tokens = 1000;
  // An integer limit already in the body is kept, whether it is above or below the configured
  // 1000. For Anthropic, the text is joined to a string system with a blank line. For Google,
  // systemInstruction and generationConfig are created after the existing members.
  struct Case { const char* body; Provider provider; const char* out; } cases[] = {
      {R"({"max_completion_tokens":4000,"messages":[]})", Provider::OpenAi,
       R"({"max_completion_tokens":4000,"messages":[{"role":"system","content":"Be concise: no preamble, no restating the question, no filler. Answer directly."}]})"},
      {R"({"max_completion_tokens":10,"messages":[]})", Provider::OpenAi,
       R"({"max_completion_tokens":10,"messages":[{"role":"system","content":"Be concise: no preamble, no restating the question, no filler. Answer directly."}]})"},
      // 1e4 is no readable limit: it is replaced in place.
      {R"({"max_tokens":1e4,"messages":[]})", Provider::OpenAi,
       R"({"max_tokens":1000,"messages":[{"role":"system","content":"Be concise: no preamble, no restating the question, no filler. Answer directly."}]})"},
      {R"({"max_tokens":50,"system":"S","messages":[]})", Provider::Anthropic,
       R"({"max_tokens":50,"system":"S\n\nBe concise: no preamble, no restating the question, no filler. Answer directly.","messages":[]})"},
      {R"({"contents":[]})", Provider::Google,
       R"({"contents":[],"systemInstruction":{"parts":[{"text":"Be concise: no preamble, no restating the question, no filler. Answer directly."}]},"generationConfig":{"maxOutputTokens":1000}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_stage(config, c.body, c.provider), c.out) << c.body;
}

TEST(OutputControlStageTest, AnthropicThinkingKeepsCompactLineOnly) {
  DenseConfig config;
  config.output_control = true;
  config.output_token_budget = 1500;
  config.output_compact_code = true;
  // With thinking enabled, the budget line is left out while the concise and compact lines still
  // go in, each as a text block of the system array.
  EXPECT_EQ(run_stage(config, R"({"thinking":{"type":"enabled"},"system":[],"messages":[]})",
                      Provider::Anthropic),
            R"({"thinking":{"type":"enabled"},"system":[{"type":"text","text":")" + kConcise +
                R"("},{"type":"text","text":")" + kCompact + R"("}],"messages":[]})");
}

TEST(OutputControlStageTest, NonObjectBodyIsUnchanged) {
  DenseConfig config;
  config.output_control = true;
  // Every option that writes something is set, yet an array body comes back unchanged for all
  // three providers.
  config.output_max_tokens = 5;
  config.output_token_budget = 5;
  for (Provider p : {Provider::OpenAi, Provider::Anthropic, Provider::Google}) {
    EXPECT_EQ(run_stage(config, R"([{"tools":[]}])", p), R"([{"tools":[]}])");
  }
}

}  // namespace
}  // namespace tersify
