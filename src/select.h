// Budgeted selection: picks, from candidate items (rows, chunks), a subset whose total
// cost stays within a budget and that is both relevant and varied.
//
// Each candidate is reduced to the ordered word pairs of its text (its features), a
// cost and a relevance. The choice is a lazy greedy by gain per unit of cost, where
//   gain = 0.5 * relevance + 0.5 * sum over features of the coverage still earned,
// and a word pair found in k candidates earns at most rho * k in total. So among many
// near-duplicates only about rho of them earn coverage; the rest are worth no more
// than their relevance share. Ties go to the smaller index. Pure computation.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tersify {

struct SelectionCandidate {
  // FNV-1a 64 hashes of the lowercased word pairs ("w0\x1Fw1"), each once, in order of
  // first occurrence; a one-word text has the single feature "w\x1F".
  std::vector<uint64_t> features;
  uint64_t cost = 0;       // in the caller's unit (rows, words)
  double relevance = 0.0;  // larger is more relevant
};

SelectionCandidate make_candidate(std::string_view text, uint64_t cost, double relevance);

// The features make_candidate gives a text of these lowercased words, repeats kept,
// appended to `out` (for callers that only collect them into a set).
void append_pair_features(const std::vector<std::string>& words, std::vector<uint64_t>& out);
void append_pair_features(std::span<const std::string_view> words, std::vector<uint64_t>& out);

// Indices of the chosen candidates, ascending. Candidates of cost 0 or above the budget
// are never chosen; the sum of the chosen costs never exceeds `budget`. `rho` sets the
// coverage caps (json-crush uses 0.5, retrieve 0.3).
std::vector<size_t> select_within_budget(const std::vector<SelectionCandidate>& candidates,
                                         uint64_t budget, double rho);

}  // namespace tersify
