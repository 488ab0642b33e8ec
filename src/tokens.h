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
#include <utility>
#include <vector>

#include "bpe.h"
#include "json.h"
#include "provider/request.h"
#include "vocab.h"

namespace tersify {

class TokenCounter {
 public:
  virtual ~TokenCounter() = default;
  virtual uint64_t count(std::string_view text) const = 0;
  virtual bool is_exact() const = 0;
  virtual std::string_view label() const = 0;
};

// Counts with one of the process-wide byte-pair encodings, special tokens allowed.
// Belongs to one call (one thread): it keeps a match block between counts.
class BpeTokenCounter : public TokenCounter {
 public:
  BpeTokenCounter(const BytePairEncoding& vocabulary, std::string label, bool exact)
      : vocabulary_(&vocabulary), label_(std::move(label)), exact_(exact),
        scratch_(std::make_unique<RegexMatch>()) {}
  uint64_t count(std::string_view text) const override {
    return vocabulary_->count(text, *scratch_);
  }
  bool is_exact() const override { return exact_; }
  std::string_view label() const override { return label_; }
  const BytePairEncoding& vocabulary() const { return *vocabulary_; }

 private:
  const BytePairEncoding* vocabulary_;
  std::string label_;
  bool exact_;
  std::unique_ptr<RegexMatch> scratch_;
};

// Counts with estimate_tokens; never exact.
class HeuristicTokenCounter : public TokenCounter {
 public:
  explicit HeuristicTokenCounter(std::string label) : label_(std::move(label)) {}
  uint64_t count(std::string_view text) const override;
  bool is_exact() const override { return false; }
  std::string_view label() const override { return label_; }

 private:
  std::string label_;
};

// Per-call memo from text to token count.
using TokenMemo = std::unordered_map<std::string, uint64_t>;

// The encoding of an OpenAI model name: leading "ft:" wrappers are peeled (the part
// up to the next ':'), then the exact-name table, then the prefix table in order.
std::optional<Encoding> encoding_for_model(std::string_view model);

// Anthropic and Google: HeuristicTokenCounter "approx(anthropic)" / "approx(google)".
// OpenAI: the model's encoding, labelled "tiktoken" and exact; without a model or for
// an unknown one, o200k_base labelled "o200k-approx", not exact. Never fails.
std::unique_ptr<TokenCounter> choose_token_counter(Provider provider,
                                                   const std::optional<std::string>& model);

// Sum of the counts of the strings at `pointers` (the adapter's content_pointers),
// each text counted once per call through `memo`.
uint64_t count_content_tokens(const Json& body, const std::vector<ContentPointer>& pointers,
                              const TokenCounter& counter, TokenMemo& memo);

// Count of the compact text of the body's top-level "tools" value (0 when absent).
uint64_t count_tool_tokens(const Json& body, const TokenCounter& counter);

// Character heuristic used for Anthropic and Google: runs of alphanumerics cost
// ceil(len / 4), runs of Unicode White_Space ceil((len - 1) / 4), anything else 1
// each; the sum times 0.72, rounded half away from zero.
uint64_t estimate_tokens(std::string_view text);
// The sum before scaling, and the scaling: estimate_tokens(t) is
// scale_token_units(estimate_token_units(t)). The sum adds up over pieces cut where
// one run ends and another begins (a single space between words costs nothing), so
// the estimate of a phrase can be put together from its words.
uint64_t estimate_token_units(std::string_view text);
uint64_t scale_token_units(uint64_t units);

}  // namespace tersify
