/*
 * Tests detect_provider, which chooses a provider from the top-level members of a request body.
 * When nothing distinguishes the body, it fails with one fixed message and no cause.
 */
#include "provider/detect.h"

#include <gtest/gtest.h>

namespace tersify {
namespace {

constexpr const char* kDetectionError =
    "could not auto-detect provider from request shape; pass --provider openai|anthropic";

TEST(DetectProviderTest, TopLevelKeysDecide) {
  // The cases show the precedence. Google keys beat everything. A "system" key of any type means
  // Provider::Anthropic, even alongside max_completion_tokens. A system-role message anywhere in
  // messages means Provider::OpenAi. Role matching is case-sensitive and requires a string role,
  // and an "input" key alone decides nothing.
  struct Case { const char* body; std::optional<Provider> want; } cases[] = {
      {R"({"contents":[]})", Provider::Google},
      {R"({"systemInstruction":null})", Provider::Google},
      {R"({"system_instruction":1})", Provider::Google},
      {R"({"generationConfig":{}})", Provider::Google},
      {R"({"generation_config":{}})", Provider::Google},
      // Google keys win over everything else.
      {R"({"messages":[{"role":"system","content":"s"}],"system":"x","contents":[]})", Provider::Google},
      {R"({"system":null})", Provider::Anthropic},
      {R"({"stop_sequences":[]})", Provider::Anthropic},
      {R"({"anthropic_version":"bedrock-2023-05-31","messages":[]})", Provider::Anthropic},
      {R"({"system":"s","max_completion_tokens":5})", Provider::Anthropic},
      {R"({"input":"x","instructions":"i"})", Provider::OpenAi},
      {R"({"input":[],"max_output_tokens":null})", Provider::OpenAi},
      {R"({"max_completion_tokens":10})", Provider::OpenAi},
      {R"({"response_format":{"type":"json_object"}})", Provider::OpenAi},
      {R"({"input":"x","messages":[{"role":"system","content":"s"}]})", Provider::OpenAi},
      {R"({"messages":[{"role":"user","content":"u"},{"role":"system","content":"s"}]})",
       Provider::OpenAi},
      // Failures: nothing distinguishing.
      {R"({})", std::nullopt},
      {R"({"input":"x"})", std::nullopt},
      {R"({"model":"gpt-4o","messages":[{"role":"developer","content":"d"}]})", std::nullopt},
      {R"({"messages":[{"role":"System","content":"s"}]})", std::nullopt},
      {R"({"messages":[{"role":["system"]}]})", std::nullopt},
      {R"({"messages":{"role":"system"}})", std::nullopt},
      {R"({"messages":["system"]})", std::nullopt},
      {R"([{"contents":[]}])", std::nullopt},
      {R"("contents")", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    // parse_json reports its own failure, so a malformed case stops here instead of passing as a
    // detection failure.
    auto body = parse_json(c.body);
    ASSERT_TRUE(body.ok()) << c.body;
    Result<Provider> got = detect_provider(*body);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.body;
      EXPECT_EQ(*got, *c.want) << c.body;
    } else {
      ASSERT_FALSE(got.ok()) << c.body;
      // The whole message is compared, and the error must not wrap a cause.
      EXPECT_EQ(got.error().full_text(), kDetectionError) << c.body;
      EXPECT_FALSE(got.error().has_cause());
    }
  }
}

}  // namespace
}  // namespace tersify
