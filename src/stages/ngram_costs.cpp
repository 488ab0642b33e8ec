/*
 * Counts the tokens of repeated grams and of their glossary entries. The constructor picks a kind
 * from the counter's dynamic type; for a byte-pair or estimating counter it builds prefix sums of
 * " w" units and leaves per-word memos for "w", "=w" and " w; " to fill on demand. A phrase or
 * entry cost then adds a head, a spaced middle and a tail in units and converts to tokens once.
 * Any other counter is handed the spelled-out text on every call.
 */
#include "stages/ngram_costs.h"

#include "stages/ngram.h"

namespace tersify {

GramCosts::GramCosts(const TokenCounter& counter, std::span<const std::string_view> words,
                     std::span<const uint32_t> sequence)
    : counter_(counter), words_(words), sequence_(sequence) {
  if (dynamic_cast<const BpeTokenCounter*>(&counter)) {
    kind_ = Kind::Bpe;
  } else if (dynamic_cast<const HeuristicTokenCounter*>(&counter)) {
    kind_ = Kind::Estimate;
  } else {
    kind_ = Kind::Whole;
    // The early return leaves spaced_ and the memos empty, so only the Kind::Whole branches may
    // run for this counter.
    return;
  }
  const size_t vocabulary = words.size();
  std::vector<uint8_t> seen(vocabulary, 0);
  for (uint32_t id : sequence) {
    // The tally stops at 2; ids at or past the vocabulary are separators and are never counted.
    if (id < vocabulary && seen[id] < 2) ++seen[id];
  }
  std::vector<uint64_t> spaced_word(vocabulary, kUnknown);
  spaced_.assign(sequence.size() + 1, 0);
  std::string text;
  for (size_t i = 0; i < sequence.size(); ++i) {
    const uint32_t id = sequence[i];
    uint64_t add = 0;
    // Words seen once and separators add 0: no repeated gram holds them, so their prefix entries
    // are never read as part of a gram.
    if (id < vocabulary && seen[id] == 2) {
      if (spaced_word[id] == kUnknown) {
        text.assign(" ").append(words[id]);
        spaced_word[id] = units(text);
      }
      add = spaced_word[id];
    }
    spaced_[i + 1] = spaced_[i] + static_cast<uint32_t>(add);
  }
  alone_.assign(vocabulary, kUnknown);
  after_equals_.assign(vocabulary, kUnknown);
  before_end_.assign(vocabulary, kUnknown);
}

uint64_t GramCosts::units(std::string_view text) const {
  // For the estimate, raw units are summed first and tokens() scales the total once, not each word
  // on its own.
  return kind_ == Kind::Estimate ? estimate_token_units(text) : counter_.count(text);
}

uint64_t GramCosts::tokens(uint64_t units) const {
  return kind_ == Kind::Estimate ? scale_token_units(units) : units;
}

uint64_t GramCosts::word_units(std::vector<uint64_t>& memo, uint32_t id, std::string_view before,
                               std::string_view after) const {
  if (memo[id] == kUnknown) {
    std::string text(before);
    text.append(words_[id]).append(after);
    memo[id] = units(text);
  }
  return memo[id];
}

uint64_t GramCosts::spaced(uint32_t from, uint32_t to) const {
  // Narrowing to uint32_t makes the wrapped modulo-2^32 difference exact again.
  return static_cast<uint32_t>(spaced_[to] - spaced_[from]);
}

uint64_t GramCosts::alias_units(std::string_view alias) const { return units(alias); }

uint64_t GramCosts::alias_tokens(uint64_t alias_units) const { return tokens(alias_units); }

uint64_t GramCosts::phrase_tokens(uint32_t start, uint32_t length) const {
  if (kind_ == Kind::Whole) return counter_.count(phrase(start, length));
  // Example: a gram of length 3 at start 5 costs the units of word 5 alone plus spaced(6, 8),
  // which covers " w6" and " w7".
  const uint64_t head = word_units(alone_, sequence_[start], "", "");
  return tokens(head + spaced(start + 1, start + length));
}

uint64_t GramCosts::entry_tokens(std::string_view alias, uint64_t alias_units, uint32_t start,
                                 uint32_t length) const {
  if (kind_ == Kind::Whole) {
    return counter_.count(glossary_entry_cost_text(alias, phrase(start, length)));
  }
  const uint32_t end = start + length;
  const uint64_t head = word_units(after_equals_, sequence_[start], "=", "");
  // For a gram of length 2 the middle range is empty, so the entry is alias + "=w1" + " w2; ".
  const uint64_t tail = word_units(before_end_, sequence_[end - 1], " ", "; ");
  return tokens(alias_units + head + spaced(start + 1, end - 1) + tail);
}

std::string GramCosts::phrase(uint32_t start, uint32_t length) const {
  std::string out;
  for (uint32_t k = 0; k < length; ++k) {
    if (k) out.push_back(' ');
    out.append(words_[sequence_[start + k]]);
  }
  return out;
}

}  // namespace tersify
