// run_pipeline: the engine's one entry. Parses the body, detects the provider when
// none is given, chooses the token counter, applies the `auto` pick, runs the enabled
// stages in their fixed order under the token gate and the quality gate, and
// serialises the body compactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "error.h"
#include "json.h"
#include "provider/request.h"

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

}  // namespace tersify
