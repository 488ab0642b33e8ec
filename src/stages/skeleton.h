// skeleton: shortens fenced source code. The functions that share the most identifier
// words with the question stay whole; every other function keeps only its signature,
// its body replaced by the language's placeholder; with skeleton_drop_unmatched, long
// functions that share nothing with the question are removed. The question is the last
// user message plus every short text (< 600 characters) of the request, fenced code
// excluded. Without query terms every function body is replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "stage.h"
#include "stages/functions.h"
#include "stages/parse_ledger.h"
#include "words.h"

namespace tersify {

// Texts shorter than this (in characters) join the query whatever their turn.
inline constexpr uint64_t kSkeletonShortTextChars = 600;

class SkeletonStage : public Stage {
 public:
  explicit SkeletonStage(const DenseConfig& config, const PieceLimits& limits = kDefaultPieceLimits);
  // Parses fenced code on the accounts of `parses`, which the later stages of the call
  // share; without it, each call of apply has a ledger of its own.
  SkeletonStage(const DenseConfig& config, std::shared_ptr<ParseLedger> parses);
  std::string_view name() const override { return "skeleton"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t keep_full_top_k_;
  bool drop_unmatched_;
  uint64_t drop_min_body_lines_;
  PieceLimits limits_;
  std::shared_ptr<ParseLedger> parses_;
};

// The turn index of a "/messages/<n>..." pointer; "+" before the digits is accepted.
std::optional<uint64_t> message_index_of_pointer(std::string_view pointer);

// True when "/messages/<index>/role" is the string "user".
bool is_user_message(const Json& body, uint64_t index);

// Inserts each word of 2+ characters that is not a stop word.
void add_query_terms(const StopWordSet& stop_words, WordSet& terms, const WordSet& words);

// The query terms of a request (empty when no text yields any).
WordSet skeleton_query_terms(const Json& body, const ProviderAdapter& adapter);

// Reduces every function of every known fence in the editable texts to its skeleton,
// parsing on the accounts of `parses` when it is set.
void skeletonize_all(Request& request, const ProviderAdapter& adapter,
                     const PieceLimits& limits = kDefaultPieceLimits, ParseLedger* parses = nullptr);

}  // namespace tersify
