// Token counting. One TokenCounter is chosen per call from the provider and model:
// OpenAI requests count with the published byte-pair vocabularies (exact when the
// model is known, o200k_base as an estimate otherwise); Anthropic and Google requests
// with a character heuristic. Vocabularies are embedded in the library, built at most
// once per process on first use, and then shared read-only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "json.h"
#include "provider/request.h"

namespace tersify {

class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  virtual uint64_t count(std::string_view text) const = 0;
  virtual bool is_exact() const = 0;
  virtual std::string_view label() const = 0;
};

// Per-call memo from text to token count.
using TokenMemo = std::unordered_map<std::string, uint64_t>;

// Never fails.
std::unique_ptr<TokenCounter> choose_token_counter(Provider provider,
                                                   const std::optional<std::string>& model);

// Sum of the counts of the strings at `pointers` (the adapter's content_pointers),
// each text counted once per call through `memo`.
uint64_t count_content_tokens(const Json& body, const std::vector<ContentPointer>& pointers,
                              const TokenCounter& counter, TokenMemo& memo);

// Count of the compact text of the body's top-level "tools" value (0 when absent).
uint64_t count_tool_tokens(const Json& body, const TokenCounter& counter);

// Character heuristic used for Anthropic and Google.
uint64_t estimate_tokens(std::string_view text);

}  // namespace tersify
