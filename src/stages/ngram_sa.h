// Repeated-phrase search over a sequence of word ids.
//
// A suffix array (prefix doubling) and its longest-common-prefix array (Kasai) give,
// for every length n from 2 to 32, the grams of n ids that start at two or more
// positions: each is one maximal run of neighbouring suffixes whose common prefix is
// at least n long. The runs nest, and are read off the LCP array as a tree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tersify {

inline constexpr uint32_t kMinPhraseWords = 2;
inline constexpr uint32_t kMaxPhraseWords = 32;

// The bit for a gram length in a 32-bit set of lengths 1..32.
constexpr uint32_t length_bit(uint32_t length) { return 1u << (length - 1); }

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

// The repeated grams of a sequence as a tree. Grams of different lengths that start at
// exactly the same positions share one node: the node for an interval of neighbouring
// suffixes that agree on their first `max_length` ids (clamped to 32) stands for the
// grams of min_length..max_length ids starting at those suffixes. A parent's interval
// holds its children's, with a shorter common prefix. A text pasted twice gives one
// node per word instead of 31 grams, and no gram's occurrence list is ever copied.
struct GramNode {
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  uint32_t parent = kNone;
  uint32_t rank_begin = 0;  // ranks [rank_begin, rank_end) of GramIndex::order
  uint32_t rank_end = 0;
  uint32_t first = 0;  // the smallest start
  // Index in GramIndex::kept_counts of the min_length gram's count, the others
  // following; kNone for a node with few starts, whose counts are read off `kept`.
  uint32_t counts_begin = kNone;
  uint8_t min_length = 0;
  uint8_t max_length = 0;

  uint32_t start_count() const { return rank_end - rank_begin; }
};

struct GramIndex {
  // Nodes with at most this many starts keep no counts.
  static constexpr uint32_t kFewStarts = 8;

  // Positions ordered by their first 32 ids (ties in no particular order).
  std::vector<uint32_t> order;
  std::vector<GramNode> nodes;
  // Per position: the node of the longest repeated gram starting there (its shorter
  // grams belong to the ancestors), or GramNode::kNone.
  std::vector<uint32_t> deepest;
  // Per position: length_bit(n) is set when the occurrence of the n-id gram starting
  // there is kept by the left-to-right non-overlap rule of that gram.
  std::vector<uint32_t> kept;
  // Kept occurrences per gram of the nodes with many starts.
  std::vector<uint32_t> kept_counts;

  bool is_kept(uint32_t position, uint32_t length) const {
    return (kept[position] & length_bit(length)) != 0;
  }
  std::span<const uint32_t> starts(const GramNode& node) const {
    return std::span<const uint32_t>(order).subspan(node.rank_begin, node.start_count());
  }
  uint32_t kept_count(const GramNode& node, uint32_t length) const;
};

// The tree of every gram of 2 to 32 ids that starts at two or more positions, with
// each gram's kept occurrences. Ids that occur only once (text separators) never join
// a gram, because two suffixes cannot share them. Positions are sorted by their first
// 32 ids only (five rounds of doubling), so building costs O(L) plus the number of
// (position, length) pairs of repeated grams, at most 31 L.
GramIndex build_gram_index(std::span<const uint32_t> sequence);

// Every gram of 2 to 32 ids that occurs at two or more non-overlapping positions, with
// its occurrence list spelled out. Candidates come in no meaningful order.
RepeatedPhrases find_repeated_phrases(std::span<const uint32_t> sequence);

}  // namespace tersify
