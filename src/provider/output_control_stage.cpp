/*
 * Adds output-shaping instructions to the system prompt and a default output-token limit to the
 * request body. The constructor reads the config once, and `apply` then edits the body only
 * through the provider adapter, so each provider's own system-prompt and token-limit layout is
 * used. Instructions are appended one call at a time in a fixed order, and the first failing call
 * stops the rest.
 */
#include "provider/output_control_stage.h"

#include <string>

namespace tersify {

namespace {

// Lowercases ASCII only: bytes outside 'A'..'Z', including UTF-8 sequences, pass through
// unchanged, and no locale is consulted.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Tools the model may call: a non-empty "tools" array unless "tool_choice" is "none".
bool offers_callable_tools(const Json& body) {
  const Json* tools = body.get("tools");
  // A missing, non-array or empty "tools" member all count as no tools, so the instructions are
  // added.
  if (!tools || !tools->is_array() || tools->as_array().empty()) return false;
  const Json* choice = body.get("tool_choice");
  // Any other tool_choice, including a non-string one such as an object, leaves the tools
  // callable.
  return !(choice && choice->is_string() && choice->as_string() == "none");
}

std::string budget_line(uint64_t budget) {
  static constexpr std::string_view kSlot = "{budget}";
  const std::string n = std::to_string(budget);
  std::string out(TOKEN_BUDGET_INSTRUCTION);
  // Each search resumes after the inserted digits, so inserted text is never rescanned. For
  // example, budget 500 turns "{budget}" into "500" and the next find starts three bytes later.
  for (size_t at = out.find(kSlot); at != std::string::npos; at = out.find(kSlot, at + n.size()))
    out.replace(at, kSlot.size(), n);
  return out;
}

}  // namespace

OutputControlStage::OutputControlStage(const DenseConfig& config)
    : output_max_tokens_(config.output_max_tokens),
      output_token_budget_(config.output_token_budget),
      output_compact_code_(config.output_compact_code) {
  const std::string level = ascii_lower(config.output_level);
  chain_of_draft_ = level == "cod" || level == "draft";
}

Status OutputControlStage::apply(Request& request, const ProviderAdapter& adapter,
                                 std::vector<Json>&) {
  Json& body = request.body;
  if (!offers_callable_tools(body)) {
    // An error returns at once, so the budget and compact-code lines are not appended after a
    // failed concise line.
    if (Status s = adapter.append_system_text(
            body, chain_of_draft_ ? CHAIN_OF_DRAFT_INSTRUCTION : CONCISE_INSTRUCTION))
      return s;
    // A request with its own reasoning settings keeps them without a competing budget.
    if (output_token_budget_ && !body.has("reasoning") && !body.has("reasoning_effort") &&
        !body.has("thinking")) {
      if (Status s = adapter.append_system_text(body, budget_line(*output_token_budget_))) return s;
    }
    if (output_compact_code_) {
      if (Status s = adapter.append_system_text(body, COMPACT_CODE_INSTRUCTION)) return s;
    }
  }
  // This sits outside the tools check, so the default limit is also set on requests that offer
  // tools.
  if (output_max_tokens_ && !adapter.get_max_tokens(body)) {
    adapter.set_max_tokens(body, *output_max_tokens_);
  }
  // An empty Status means success.
  return std::nullopt;
}

}  // namespace tersify
