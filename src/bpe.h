// Byte-pair encoding, tiktoken-compatible.
//
// A RankTable maps token bytes to ranks over a rank blob that stays where it is (the
// embedded vocabulary data); building one allocates a hash index and nothing else. A
// BytePairEncoding adds the pre-tokenising pattern and the special tokens. Text is
// first cut at special tokens (all of them allowed: each counts as one token), each
// stretch in between is cut into chunks by the pattern, and each chunk is merged
// pair by pair, lowest rank first (leftmost on ties), exactly as the reference
// encoder does. Long chunks merge through a heap, so a megabyte of one repeated
// character costs O(n log n), not O(n^2); long digit runs are tokenised in one walk
// instead (digit_bpe.h).
//
// Both types are immutable after construction and safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error.h"
#include "pattern.h"

namespace tersify {

class DigitRunMerger;

class RankTable {
 public:
  static constexpr uint32_t kNoRank = 0xFFFFFFFFu;

  // `blob`: "TKV1", u32 n, u32 offsets[n + 1], token bytes in rank order (little-
  // endian; an empty span is an unused rank). The blob must outlive the table.
  static Result<RankTable> from_blob(std::string_view blob);

  // Rank of exactly these bytes, or kNoRank.
  uint32_t rank(const char* data, size_t len) const {
    if (len == 2)
      return pair_ranks_[static_cast<unsigned char>(data[0]) << 8 | static_cast<unsigned char>(data[1])];
    return hashed_rank(data, len);
  }
  uint32_t rank(std::string_view bytes) const { return rank(bytes.data(), bytes.size()); }
  // Bytes of the token with this rank (empty when unused).
  std::string_view token(uint32_t rank) const;
  // Number of tokens.
  size_t size() const { return count_; }
  // One past the highest rank (unused ranks included).
  uint32_t end_rank() const { return n_; }
  // Merger of digit runs over this table, built on first use; null when the table
  // cannot have one.
  const DigitRunMerger* digit_runs() const;

 private:
  RankTable() = default;
  uint32_t offset(uint32_t r) const;
  uint32_t hashed_rank(const char* data, size_t len) const;

  const unsigned char* offsets_ = nullptr;  // u32 LE [n + 1], possibly unaligned
  const char* pool_ = nullptr;
  uint32_t n_ = 0;
  size_t count_ = 0;
  size_t max_len_ = 0;
  std::vector<uint64_t> slots_;  // packed rank, length, offset and hash tag; ~0 = empty
  // Ranks of all two-byte tokens, indexed by the bytes: merging asks for pairs of
  // single bytes more than for anything else.
  std::vector<uint32_t> pair_ranks_;
  size_t mask_ = 0;
  struct Lazy;
  std::shared_ptr<Lazy> lazy_;
};

struct SpecialToken {
  std::string text;
  uint32_t rank = 0;
};

// Appends the ranks of the tokens of one pre-tokenised chunk to `out`: the whole
// chunk when it is a token, else the result of merging its bytes. Bytes missing from
// the table (never the case in the published vocabularies) give kNoRank.
void byte_pair_encode_chunk(const RankTable& ranks, std::string_view chunk,
                            std::vector<uint32_t>& out);

// The same result as byte_pair_encode_chunk, always merging the chunk as one piece
// (long chunks otherwise merge block by block, and digit runs in one walk, which is
// faster and gives the same ranks).
void byte_pair_encode_chunk_whole(const RankTable& ranks, std::string_view chunk,
                                  std::vector<uint32_t>& out);

// Number of tokens of one pre-tokenised chunk, without building the token list.
size_t byte_pair_count_chunk(const RankTable& ranks, std::string_view chunk);

class BytePairEncoding {
 public:
  // `pattern` is the published pre-tokenising pattern; `\s` and `\S` in it are read
  // as Unicode White_Space (PCRE2's own \s also takes U+180E). `ranks` must outlive
  // the encoding. Special tokens must have the "<|...|>" shape.
  static Result<BytePairEncoding> create(std::string name, const RankTable& ranks,
                                         std::string_view pattern,
                                         std::vector<SpecialToken> specials);

  BytePairEncoding(BytePairEncoding&&) noexcept = default;
  BytePairEncoding& operator=(BytePairEncoding&&) noexcept = default;

  const std::string& name() const { return name_; }
  const RankTable& ranks() const { return *ranks_; }

  // Token count of `text` with every special token allowed.
  uint64_t count(std::string_view text) const;
  // Same, reusing `scratch` for the pattern matches: setting up a match block costs
  // far more than counting a short text, so callers counting many texts keep one.
  uint64_t count(std::string_view text, RegexMatch& scratch) const;
  // Token ranks of `text` with every special token allowed.
  std::vector<uint32_t> encode(std::string_view text) const;

 private:
  BytePairEncoding(std::string name, const RankTable& ranks, Regex pattern)
      : name_(std::move(name)), ranks_(&ranks), pattern_(std::move(pattern)) {}
  template <class OnChunk, class OnSpecial>
  void walk(std::string_view text, RegexMatch& m, OnChunk&& on_chunk,
            OnSpecial&& on_special) const;
  // Rank of the special token starting at text[pos], or kNoRank; `len` gets its size.
  uint32_t special_at(std::string_view text, size_t pos, size_t& len) const;

  std::string name_;
  const RankTable* ranks_;
  Regex pattern_;
  std::unordered_map<std::string, uint32_t> specials_;
  size_t max_special_ = 0;
};

// The published pattern with `\s` / `\S` spelled as explicit Unicode White_Space
// classes, ready for PCRE2.
Result<std::string> rewrite_whitespace_classes(std::string_view pattern);

}  // namespace tersify
