// OutputControlStage ("output-control"): asks the model for shorter answers instead
// of shortening the input.
//
// Adds instructions to the system prompt (each through its own append_system_text
// call): the concise or chain-of-draft text, an optional token-budget line (left out
// when the request states its own reasoning settings) and an optional compact-code
// line. The instructions are skipped when the request offers tools the model may call,
// so tool use is not disturbed. A default output-token limit is set when the request
// has no readable one; an existing limit is never changed. Fails, and so is undone
// whole, only when the system prompt is held in a form it cannot be added to.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "config.h"
#include "stage.h"

namespace tersify {

inline constexpr std::string_view CONCISE_INSTRUCTION =
    "Be concise: no preamble, no restating the question, no filler. Answer directly.";
inline constexpr std::string_view CHAIN_OF_DRAFT_INSTRUCTION =
    "Think step by step, but keep each reasoning step to a terse draft of at most ~5 words. "
    "Put the final answer on its own line after the drafts.";
// "{budget}" is replaced by the decimal budget.
inline constexpr std::string_view TOKEN_BUDGET_INSTRUCTION =
    "Keep your answer within about {budget} tokens.";
inline constexpr std::string_view COMPACT_CODE_INSTRUCTION =
    "When you output code, write it minified: strip comments and non-significant "
    "whitespace/newlines while keeping it syntactically valid.";

class OutputControlStage : public Stage {
 public:
  explicit OutputControlStage(const DenseConfig& config);
  std::string_view name() const override { return "output-control"; }
  StageKind kind() const override { return StageKind::OutputShaping; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

  bool chain_of_draft() const { return chain_of_draft_; }

 private:
  std::optional<uint64_t> output_max_tokens_;
  std::optional<uint64_t> output_token_budget_;
  bool output_compact_code_;
  bool chain_of_draft_;  // output_level is "cod" or "draft", ASCII case ignored
};

}  // namespace tersify
