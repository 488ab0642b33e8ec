// Repeated-phrase search over a sequence of word ids.
//
// A suffix array (prefix doubling) and its longest-common-prefix array (Kasai) give,
// for every length n from 2 to 32, the grams of n ids that start at two or more
// positions: each is one maximal run of neighbouring suffixes whose common prefix is
// at least n long. Runs are read straight off the LCP array, so the search costs
// O(32 L) after the O(L log L) suffix sort, and no gram is ever hashed or copied.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tersify {

inline constexpr uint32_t kMinPhraseWords = 2;
inline constexpr uint32_t kMaxPhraseWords = 32;

// The positions 0..L-1 ordered by their suffixes (a shorter suffix that is a prefix of
// a longer one comes first). Ranks double in length each round; every round is two
// stable counting sorts, so the array is built in O(L log L).
std::vector<uint32_t> build_suffix_array(std::span<const uint32_t> sequence);

// lcp[r] = number of equal leading ids of the suffixes at sa[r-1] and sa[r]; lcp[0] = 0.
std::vector<uint64_t> build_lcp_array(std::span<const uint32_t> sequence,
                                      std::span<const uint32_t> suffix_array);

// One repeated gram: the ids sequence[first_occurrence .. first_occurrence + length].
// Its occurrences are sorted, distinct and non-overlapping (each one at least `length`
// after the previous kept one), at least two of them.
struct PhraseCandidate {
  uint32_t length = 0;
  uint64_t first_occurrence = 0;
  // Range of RepeatedPhrases::occurrences.
  uint64_t occurrences_begin = 0;
  uint64_t occurrences_end = 0;

  uint64_t occurrence_count() const { return occurrences_end - occurrences_begin; }
};

struct RepeatedPhrases {
  std::vector<PhraseCandidate> candidates;
  std::vector<uint32_t> occurrences;  // shared pool, sliced by the candidates

  std::span<const uint32_t> occurrences_of(const PhraseCandidate& c) const {
    return std::span<const uint32_t>(occurrences)
        .subspan(c.occurrences_begin, c.occurrences_end - c.occurrences_begin);
  }
};

// Every gram of 2 to 32 ids that occurs at two or more non-overlapping positions.
// Ids that occur only once (text separators) never join a gram, because two suffixes
// cannot share them. Candidates come in no meaningful order.
RepeatedPhrases find_repeated_phrases(std::span<const uint32_t> sequence);

}  // namespace tersify
