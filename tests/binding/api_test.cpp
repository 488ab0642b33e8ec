/*
 * Tests the C++ API's compress, which returns a std::variant holding either a CompressOutput or a
 * TersifyError. Each test picks an alternative with get_if and asserts on what it holds. Each test
 * first installs a NoConfigEnvironment, so neither a preset nor a configuration file from the
 * environment changes the result. The cases cover a body that comes back unchanged, each error
 * kind, system prompts that cannot take added text, and numbers with exponents too large for 32
 * bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "binding/env_guard.h"
#include "tersify/tersify.hpp"

namespace {

using tersify::api::CompressOutput;
using tersify::api::Provider;
using tersify::api::TersifyError;

// Written with spaces after the colons; Success expects the result without them, so the returned
// text is serialised compactly, in the same key order.
const char kChat[] =
    R"({"model": "gpt-4o", "messages": [{"role": "system", "content": "You are terse."},)"
    R"( {"role": "user", "content": "Say hi."}]})";

TEST(CppApiTest, Success) {
  tersify::testing_env::NoConfigEnvironment env;
  auto r = tersify::api::compress(kChat);
  auto* out = std::get_if<CompressOutput>(&r);
  // The streamed std::get runs only when the assertion fails, that is when the variant holds the
  // error, so it prints that error's text.
  ASSERT_NE(out, nullptr) << std::get<TersifyError>(r).text;
  EXPECT_EQ(out->request_json,
            R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are terse."},)"
            R"({"role":"user","content":"Say hi."}]})");
  EXPECT_EQ(out->provider, "openai");
  EXPECT_EQ(out->model, "gpt-4o");
  EXPECT_EQ(out->tokenizer_label, "tiktoken");
  EXPECT_TRUE(out->tokenizer_exact);
  // The stage reports are filled in even though the body comes back unchanged.
  EXPECT_FALSE(out->stages.empty());
}

TEST(CppApiTest, ErrorsAreValues) {
  tersify::testing_env::NoConfigEnvironment env;
  struct Case {
    std::string label;
    std::string input;
    std::optional<Provider> provider;
    std::optional<std::string_view> preset;
    TersifyError::Kind kind;
    std::string text;  // exact for UnknownPreset; empty: any non-empty text
  };
  // An empty preset string counts as an unknown preset, not as an absent one. An unparsable body
  // and a body whose shape cannot be detected both fail as Compress.
  const std::vector<Case> cases = {
      {"unknown preset", kChat, std::nullopt, "Turbo", TersifyError::Kind::UnknownPreset, "Turbo"},
      {"empty preset", kChat, std::nullopt, "", TersifyError::Kind::UnknownPreset, ""},
      {"invalid JSON", "{\"model\": ", Provider::OpenAi, std::nullopt, TersifyError::Kind::Compress, ""},
      {"undetectable shape", R"({"messages": []})", std::nullopt, "safe", TersifyError::Kind::Compress, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    auto r = tersify::api::compress(tc.input, tc.provider, tc.preset);
    auto* err = std::get_if<TersifyError>(&r);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(err->kind, tc.kind);
    // Only UnknownPreset carries a fixed text: the preset exactly as spelled ("Turbo", not
    // lowercased).
    if (tc.kind == TersifyError::Kind::UnknownPreset) {
      EXPECT_EQ(err->text, tc.text);
    } else {
      EXPECT_FALSE(err->text.empty());
    }
  }
}

// A system prompt that cannot take the preset's instructions reaches the host as sent,
// and the report of the stage that would have added them says why.
TEST(CppApiTest, ASystemPromptThatIsNotTextComesBackAsSent) {
  tersify::testing_env::NoConfigEnvironment env;
  struct Case {
    const char* body;
    Provider provider;
    const char* note;
  };
  const Case cases[] = {
      {R"({"systemInstruction":"keep me","contents":[{"role":"user","parts":[{"text":"Say hi."}]}]})",
       Provider::Google, "error: cannot add to the system prompt: /systemInstruction holds a string"},
      {R"({"model":"claude-sonnet-4","system":42,"messages":[{"role":"user","content":"Say hi."}]})",
       Provider::Anthropic, "error: cannot add to the system prompt: /system holds a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The expectations below rely on "reasoning" running output-control as its last stage, the
    // stage that adds to the system prompt.
    auto r = tersify::api::compress(c.body, c.provider, "reasoning");
    auto* out = std::get_if<CompressOutput>(&r);
    ASSERT_NE(out, nullptr) << std::get<TersifyError>(r).text;
    // The body comes back byte for byte as sent, because the stage that would have changed it was
    // not applied.
    EXPECT_EQ(out->request_json, c.body);
    ASSERT_FALSE(out->stages.empty());
    const tersify::api::StageReport& last = out->stages.back();
    EXPECT_EQ(last.name, "output-control");
    EXPECT_FALSE(last.applied);
    EXPECT_EQ(last.note, c.note);
  }
}

// A number with an exponent past 32 bits is read by its grammar: a valid one comes back
// as written, a malformed one fails the call instead of being handed back unchanged.
TEST(CppApiTest, HugeExponentNumbersFollowTheGrammar) {
  tersify::testing_env::NoConfigEnvironment env;
  // The head leaves the value of "n" open, so each number below closes the body.
  const std::string head = R"({"model":"gpt-4o","messages":[{"role":"user","content":"Say hi."}],"n":)";
  // Both numbers are valid JSON: the exponent digits may be any length and may carry leading
  // zeros.
  for (const char* number : {"1e9999999999", "-0.5E+00000000000000000001"}) {
    auto r = tersify::api::compress(head + number + "}", Provider::OpenAi, "safe");
    auto* out = std::get_if<CompressOutput>(&r);
    ASSERT_NE(out, nullptr) << std::get<TersifyError>(r).text;
    EXPECT_EQ(out->request_json, head + number + "}");
  }
  // Each number has text after a valid prefix, such as a sign, a fraction, a second exponent or a
  // second dot, so the number is malformed.
  for (const char* number : {"1e9999999999-", "2E5000000000.0", "1e+99999999999..5e-", "1e99999999999e5",
                             "1e5000000000+3"}) {
    auto r = tersify::api::compress(head + number + "}", Provider::OpenAi, "safe");
    auto* err = std::get_if<TersifyError>(&r);
    ASSERT_NE(err, nullptr) << number << " -> " << std::get<CompressOutput>(r).request_json;
    EXPECT_EQ(err->kind, TersifyError::Kind::Compress);
    // The message gives the byte position at which reading failed.
    EXPECT_NE(err->text.find("byte "), std::string::npos) << err->text;
  }
}

}  // namespace
