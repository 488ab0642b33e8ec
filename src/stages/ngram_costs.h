// Token counts of repeated grams and of their glossary entries, without spelling the
// phrases out.
//
// Both counters in use split a phrase's count at its single spaces: a byte-pair
// pre-tokenising pattern never carries a space after other characters inside one
// chunk (a space only opens a chunk), and the character estimate sums runs that a
// space ends. So the count of "w1 w2 ... wn" is the count of "w1" plus the counts of
// " w2" ... " wn"; the entry "<alias>=w1 ... wn; " is the alias, "=w1", the middle
// words and " wn; " (the alias ends in a digit, which "=" never joins). Word counts
// are taken once per word and summed through prefix sums, so any gram costs O(1).
// A counter of another kind is asked about whole texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tokens.h"

namespace tersify {

class GramCosts {
 public:
  // `words` by id; `sequence` as the gram index saw it (ids at or past words.size()
  // are text separators). Both must outlive the costs.
  GramCosts(const TokenCounter& counter, std::span<const std::string_view> words,
            std::span<const uint32_t> sequence);

  // Additive measure of an alias, the unit in which alias_tokens and entry_tokens
  // grow: a greater measure never gives a smaller count.
  uint64_t alias_units(std::string_view alias) const;
  uint64_t alias_tokens(uint64_t alias_units) const;
  // Count of the gram's phrase (its words joined by single spaces).
  uint64_t phrase_tokens(uint32_t start, uint32_t length) const;
  // Count of the entry's cost text, "<alias>=<phrase>; ".
  uint64_t entry_tokens(std::string_view alias, uint64_t alias_units, uint32_t start,
                        uint32_t length) const;
  // False when counts do not split at spaces: every figure comes from a whole text,
  // and nothing follows from one alias's figures about another's.
  bool splits() const { return kind_ != Kind::Whole; }

  // The gram's phrase.
  std::string phrase(uint32_t start, uint32_t length) const;

 private:
  enum class Kind { Bpe, Estimate, Whole };
  static constexpr uint64_t kUnknown = ~uint64_t{0};

  uint64_t units(std::string_view text) const;
  // Units of " w" over positions [from, to).
  uint64_t spaced(uint32_t from, uint32_t to) const;
  uint64_t tokens(uint64_t units) const;
  uint64_t word_units(std::vector<uint64_t>& memo, uint32_t id, std::string_view before,
                      std::string_view after) const;

  const TokenCounter& counter_;
  Kind kind_;
  std::span<const std::string_view> words_;
  std::span<const uint32_t> sequence_;
  // Units of " w" summed over positions of words that occur twice or more (the only
  // ones a repeated gram holds): spaced_[i] covers positions before i. Kept modulo
  // 2^32: a difference over at most 32 words is far below that.
  std::vector<uint32_t> spaced_;
  // Per word id, filled on first use: "w", "=w", " w; ".
  mutable std::vector<uint64_t> alone_, after_equals_, before_end_;
};

}  // namespace tersify
