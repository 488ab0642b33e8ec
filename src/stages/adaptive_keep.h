// adaptive_keep_count: how many of a list of items (lines of a tool output, chunks of
// a document) are worth keeping, between a minimum and a maximum.
//
// The count sits at the knee of the cumulative word-pair coverage curve (where each
// further item adds less new vocabulary than its share of the list) and is capped by
// the number of items that are not near duplicates of an earlier one (SimHash distance
// of 3 or less). Word pairs are the features of make_candidate (select.h).
//
//   - min_keep >= n: n.
//   - min_keep >= max_keep: min_keep.
//   - otherwise min_keep when the knee is below it, else
//     min(max(distinct, min_keep), knee, min(n, max_keep)).
//
// `n` is the number of items looked at (the first n; never more than items.size()).
// Pure computation; two passes over the items.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "word_lists.h"

namespace tersify {

uint64_t adaptive_keep_count(std::span<const std::string_view> items, uint64_t n,
                             uint64_t min_keep, uint64_t max_keep);
uint64_t adaptive_keep_count(std::span<const std::string> items, uint64_t n, uint64_t min_keep,
                             uint64_t max_keep);
// The same count from each item's lowercase_words, when the caller already has them.
uint64_t adaptive_keep_count(std::span<const std::vector<std::string>> item_words, uint64_t n,
                             uint64_t min_keep, uint64_t max_keep);
uint64_t adaptive_keep_count(const WordLists& item_words, uint64_t n, uint64_t min_keep,
                             uint64_t max_keep);

}  // namespace tersify
