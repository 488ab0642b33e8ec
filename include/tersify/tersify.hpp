// tersify C++ interface.
//
//   auto result = tersify::api::compress(body);            // provider detected, config from env/file
//   auto result = tersify::api::compress(body, tersify::api::Provider::Anthropic, "agent");
//   if (auto* out = std::get_if<tersify::api::CompressOutput>(&result)) send(out->request_json);
//
// `compress` rewrites one LLM API request body (OpenAI chat completions or Responses,
// Anthropic messages, Google generateContent) so it costs fewer input tokens, and returns
// the body in the same shape with a report per pipeline stage. Without a preset the
// configuration comes from TERSIFY_PRESET, else the TOML configuration file
// (TERSIFY_CONFIG, else tersify/config.toml under XDG_CONFIG_HOME or ~/.config), else the
// defaults; configuration problems print one warning line on standard error and never fail
// the call. Presets: safe, lossless, auto, cache, reasoning, rag, code, agent, aggressive
// (ASCII case ignored).
//
// The call is synchronous, starts no threads, never throws, and may run on several threads
// at once. The types below use the C++ standard library across the library boundary: build
// the host with the same standard library as libtersify, or use the C interface (tersify.h).
#ifndef TERSIFY_TERSIFY_HPP_
#define TERSIFY_TERSIFY_HPP_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tersify/tersify.h"

namespace tersify::api {

enum class Provider { OpenAi, Anthropic, Google };

struct StageReport {
  std::string name;
  bool applied = false;  // the stage's result was kept
  uint64_t tokens_before = 0;
  uint64_t tokens_after = 0;
  std::optional<std::string> note;  // why a stage was undone, or what it did

  friend bool operator==(const StageReport&, const StageReport&) = default;
};

struct CompressOutput {
  std::string request_json;  // the compressed body, compact JSON
  std::string provider;      // "openai", "anthropic" or "google"
  std::optional<std::string> model;
  std::string tokenizer_label;
  bool tokenizer_exact = false;
  uint64_t input_tokens_before = 0;
  uint64_t input_tokens_after = 0;
  uint64_t frozen_input_tokens = 0;  // tokens inside the prompt-cache prefix
  bool output_shaped = false;        // the request now asks for shorter answers
  std::vector<StageReport> stages;

  friend bool operator==(const CompressOutput&, const CompressOutput&) = default;
};

struct TersifyError {
  enum class Kind {
    Compress,       // the body could not be compressed (invalid JSON, unknown shape...)
    UnknownPreset,  // the preset argument names no preset
    Internal,       // an unexpected failure inside the library (out of memory...)
  };
  Kind kind = Kind::Compress;
  // Compress and Internal: the error with all its causes, joined with ": ".
  // UnknownPreset: the preset exactly as passed.
  std::string text;

  friend bool operator==(const TersifyError&, const TersifyError&) = default;
};

using CompressResult = std::variant<CompressOutput, TersifyError>;

TERSIFY_EXPORT CompressResult compress(std::string_view input,
                                       std::optional<Provider> provider = std::nullopt,
                                       std::optional<std::string_view> preset = std::nullopt) noexcept;

}  // namespace tersify::api

#endif  // TERSIFY_TERSIFY_HPP_
