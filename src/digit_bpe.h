// Byte-pair merging of long digit runs in linear time.
//
// Under the older patterns a run of digits, with at most one leading space, is one
// chunk however long it is. Merging it pair by pair costs a rank lookup per merge and
// a search for the lowest pair; this tokeniser gives the same tokens by a walk over
// the run instead.
//
// Why that is exact: call a token sound when merging its own bytes gives back the
// token, and two tokens compatible when merging their bytes together gives exactly
// the two. A sequence of sound tokens whose neighbours are all compatible is what
// pair-by-pair merging makes of its bytes (every merge inside a token happens in the
// token's own order, and a merge across an edge would already have happened when the
// two neighbours were merged alone), and no other sequence is. So every such sequence
// covering the run from some position to its end is the merge of those bytes, and a
// depth-first search from the end, longest sound token first, finds the one for the
// whole run; a position from which it cannot go on is marked once and never entered
// again, which keeps the work at most the run's length times the longest digit token.
// (From the end because digits meet fewer dead ends that way than from the start.)
//
// Every token of a digit run is itself digits (the first may start with the space),
// so only those few thousand tokens are looked at, each with its own merge history.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace tersify {

class RankTable;

class DigitRunMerger {
 public:
  // Null when some digit or the space is not a token of `ranks` (merging then stays
  // pair by pair).
  static std::unique_ptr<DigitRunMerger> build(const RankTable& ranks);

  // True when `chunk` is ASCII digits, optionally after one leading space.
  static bool applies(std::string_view chunk);

  // Appends the lengths of the tokens of `chunk` (which applies) to `lengths`, in
  // order; false, with `lengths` unspecified, if no sequence was found (never
  // expected: the caller then merges pair by pair).
  bool merge(std::string_view chunk, std::vector<uint8_t>& lengths) const;

 private:
  // A merge of a token's own history that changes the part at one of its ends;
  // parts are themselves sound tokens.
  struct Edge {
    uint32_t rank;  // rank of the merge
    int32_t part;   // the part at that end after it
  };
  struct Token {
    uint32_t rank;
    uint32_t tail;         // offset in edges_ of the merges that grow its last part
    uint32_t head;         // ... and its first part
    uint8_t tail_count, head_count;
    uint8_t len;
    uint8_t last_byte, first_byte;  // their one-byte tokens' trie symbols
    uint8_t reach = 0;     // longest token it starts, as the first of two parts
    uint16_t follows = 0;  // first bytes (trie symbols) of the parts that join it
    int32_t shorter = -1;  // longest sound token that is a proper suffix, or -1
  };
  struct Node {
    int32_t child[11];  // '0'..'9', then ' '
    int32_t token;      // sound token spelled by the path backwards, or -1
  };

  DigitRunMerger() = default;
  // Longest sound token ending at run[end].
  int32_t longest(const char* run, size_t end) const;
  // Sound token spelled exactly by `t`, or -1.
  int32_t find(std::string_view t) const;
  // Rank of the token spelled by sound tokens x then y, or kNoRank.
  uint32_t joined(int32_t x, int32_t y) const {
    const Token& tx = tokens_[static_cast<size_t>(x)];
    const Token& ty = tokens_[static_cast<size_t>(y)];
    if (!(tx.follows >> ty.first_byte & 1) || tx.len + ty.len > tx.reach) return 0xFFFFFFFFu;
    if (static_cast<size_t>(x) < short_ && static_cast<size_t>(y) < short_)
      return dense_[static_cast<size_t>(x) * short_ + static_cast<size_t>(y)];
    const uint64_t key = uint64_t{static_cast<uint32_t>(x)} << 16 | static_cast<uint32_t>(y);
    for (size_t i = (key * 0x9E3779B97F4A7C15ull) >> shift_;; i = (i + 1) & mask_) {
      const uint64_t s = joined_[i];
      if (s >> 32 == key) return static_cast<uint32_t>(s);
      if (s == ~uint64_t{0}) return 0xFFFFFFFFu;
    }
  }
  // Whether tokens a and b stay apart when their bytes merge together.
  bool compatible(int32_t a, int32_t b) const;
  // The same, worked out from the two merge histories.
  bool replay(int32_t a, int32_t b) const;
  // Fills the compatibility row of token a, once.
  void fill_row(size_t a) const;

  std::vector<Token> tokens_;
  std::vector<Edge> edges_;
  std::vector<Node> nodes_;
  int32_t single_[11] = {};  // the one-byte tokens, by trie symbol
  // Open addressing on (x << 16 | y) << 32 | rank; ~0 is empty.
  std::vector<uint64_t> joined_;  // pairs with a part of three bytes or more
  size_t mask_ = 0;
  int shift_ = 0;
  size_t short_ = 0;             // tokens of one or two bytes come first
  std::vector<uint32_t> dense_;  // [x * short_ + y] for those
  static constexpr int32_t kDeeper = -2;
  // By the value of four digits: the longest sound token they end with, or kDeeper
  // when a longer one may end with them.
  std::vector<int32_t> by_four_;
  // Compatibility of two tokens of up to three bytes (ids below small_, the bulk of
  // any run) as bits, a row per left token. A row is worked out on its first use,
  // once per process (about a thousand replays), and only read after that. Tokens
  // with the space, which only ever start a run, have no row and no bit.
  size_t small_ = 0, row_words_ = 0;
  mutable std::vector<uint64_t> rows_;
  std::unique_ptr<std::atomic<bool>[]> row_ready_;
  std::unique_ptr<std::once_flag[]> row_once_;
};

}  // namespace tersify
