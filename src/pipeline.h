// run_pipeline: the engine's one entry. Parses the body, detects the provider when
// none is given, chooses the token counter, applies the `auto` pick, runs the enabled
// stages in their fixed order under the token gate and the quality gate, and
// serialises the body compactly.
//
// Every stage runs on a deep copy's watch: a stage that fails, that does not lower the
// token count although it is Reducing, or that the quality gate rejects, is undone
// from the copy and its report carries the reason as its note. With TERSIFY_PROFILE
// set (to anything, the empty text included) one timing line per stage goes to
// standard error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "json.h"
#include "provider/request.h"
#include "stage.h"
#include "tokens.h"

namespace tersify {

struct StageReport {
  std::string name;
  bool applied = false;
  uint64_t tokens_before = 0;  // content plus tool tokens of the whole request
  uint64_t tokens_after = 0;
  std::optional<std::string> note;

  friend bool operator==(const StageReport&, const StageReport&) = default;
};

struct PipelineOutput {
  std::string request_json;
  Provider provider = Provider::OpenAi;
  std::optional<std::string> model;
  std::string tokenizer_label;
  bool tokenizer_exact = false;
  uint64_t input_tokens_before = 0;
  uint64_t input_tokens_after = 0;
  uint64_t frozen_input_tokens = 0;
  bool output_shaped = false;
  std::vector<StageReport> stages;
  std::vector<Json> artifacts;
};

// Only three errors leave it: invalid JSON (with the reader's cause), provider
// detection (no cause) and serialisation (with the writer's cause).
Result<PipelineOutput> run_pipeline(std::string_view input, std::optional<Provider> provider,
                                    const DenseConfig& config);

// Notes of undone stages ("error: " is followed by the error's outermost message).
inline constexpr std::string_view kNoReductionNote = "no token reduction";
inline constexpr std::string_view kQualityGateNote =
    "quality-gate reverted: coverage below threshold";

// The preset the request's shape suggests when `auto` is on: "agent" (tools offered),
// "code" (a text holds a code fence), "rag" (two or more turns and a text of 1,200
// characters or more) or "aggressive".
std::string_view pick_auto_preset(const Json& body, const ProviderAdapter& adapter);

// Running token counts of one call; reports carry their sum.
struct TokenTally {
  uint64_t content = 0;
  uint64_t tools = 0;
  uint64_t total() const { return content + tools; }
};

// What the stage loop needs besides the request and the stages.
struct StageLoopContext {
  const ProviderAdapter& adapter;
  const TokenCounter& counter;
  TokenMemo& memo;
  // Query words of the last user turn; empty when the quality gate is off or there
  // is nothing to measure, and then the gate never runs.
  const std::vector<std::string>& query;
  bool profile = false;  // timing lines on standard error
};

// Runs `stages` in order on `request` under the token and quality gates, keeping
// `tally` current. Returns one report per stage.
std::vector<StageReport> run_stages(Request& request,
                                    std::span<const std::unique_ptr<Stage>> stages,
                                    const StageLoopContext& context, TokenTally& tally,
                                    std::vector<Json>& artifacts);

// The body's compact text. `size_hint` (at least 128 bytes are reserved) saves the
// regrowth of a large buffer; the input's size is a good guess. A string that is not
// valid UTF-8 (only a stage can make one) fails with "failed to serialize request".
Result<std::string> serialize_request(const Json& body, size_t size_hint = 0);

// One timing line, newline included: "tersify profile: " + name (right-aligned, 14)
// + " " + milliseconds (2 decimals, right-aligned, 7) + " ms  " + tokens_before
// (right-aligned, 6) + " -> " + tokens_after (left-aligned, 6) + " tok", and
// "  (reverted)" when the stage was not applied. Wider fields are not cut.
std::string profile_line(const StageReport& report, double elapsed_ms);

}  // namespace tersify
