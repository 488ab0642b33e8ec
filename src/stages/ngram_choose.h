// Greedy choice of glossary entries over the repeated grams of a sequence.
//
// Each pass takes the unused gram with the greatest gain (then more words, then the
// earlier first occurrence), gain = (phrase tokens - alias tokens) x free uses - entry
// tokens, where a free use is a kept occurrence none of whose positions an earlier
// entry covers; only gains above 0 count. The result is exactly that of weighing every
// gram in every pass, but a pass does not rescan: gains never grow while aliases do
// not get cheaper, so nodes wait in a max-heap under their last exact best, and only
// nodes that a cover touched or that were weighed under another alias are weighed
// again when they reach the top. Covering an occurrence updates the free uses of just
// the grams that start within 31 positions before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stages/ngram_costs.h"
#include "stages/ngram_sa.h"

namespace tersify {

// (alias, phrase) in the order chosen, at most `max_entries`; aliases are `marker`
// followed by 1, 2, ... The index's kept counts are taken over as free uses. When `uses`
// is given, it receives per entry the sorted starts of the occurrences the entry was
// counted for (at least two each, no two of any entries overlapping).
std::vector<std::pair<std::string, std::string>> choose_entries(
    GramIndex& index, const GramCosts& costs, std::string_view marker, uint64_t max_entries,
    std::vector<std::vector<uint32_t>>* uses = nullptr);

}  // namespace tersify
