#include "bpe.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <mutex>

#include "digit_bpe.h"

namespace tersify {

namespace {

constexpr uint32_t kNoRank = RankTable::kNoRank;
constexpr uint64_t kEmptySlot = ~uint64_t{0};
constexpr uint32_t kRankMask = 0xFFFFF;  // ranks below this fit a slot

uint32_t load_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Fast, well-mixed hash of short byte strings; only ever compared within a process.
inline uint64_t hash_bytes(const char* p, size_t n) {
  constexpr uint64_t kMul = 0x9FB21C651E98DF25ull;
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xFF51AFD7ED558CCDull);
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 32;
    p += 8;
    n -= 8;
  }
  if (n) {
    uint64_t w = 0;
    if (n >= 4) {
      uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      w = uint64_t{a} | uint64_t{b} << 32;
    } else {
      w = uint64_t{static_cast<unsigned char>(p[0])} |
          uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
          uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
    }
    h = (h ^ w) * kMul;
  }
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return h;
}

// Most tokens are short: overlapping fixed-size loads beat a memcmp call.
inline bool bytes_equal(const char* a, const char* b, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&a1, a + n - 8, 8);
    std::memcpy(&b1, b + n - 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n >= 4 && n < 8) {
    uint32_t a0, a1, b0, b1;
    std::memcpy(&a0, a, 4);
    std::memcpy(&b0, b, 4);
    std::memcpy(&a1, a + n - 4, 4);
    std::memcpy(&b1, b + n - 4, 4);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
  }
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  return std::memcmp(a, b, n) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// RankTable

struct RankTable::Lazy {
  std::once_flag digits_once;
  std::unique_ptr<DigitRunMerger> digits;
};

const DigitRunMerger* RankTable::digit_runs() const {
  if (!lazy_) return nullptr;
  std::call_once(lazy_->digits_once, [&] { lazy_->digits = DigitRunMerger::build(*this); });
  return lazy_->digits.get();
}

Result<RankTable> RankTable::from_blob(std::string_view blob) {
  if (blob.size() < 12 || blob.substr(0, 4) != "TKV1") return EngineError("bad rank blob header");
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  uint32_t n = load_u32(b + 4);
  size_t head = 8 + 4 * (size_t{n} + 1);
  if (n == 0 || head > blob.size()) return EngineError("bad rank blob size");
  RankTable t;
  t.lazy_ = std::make_shared<Lazy>();
  t.offsets_ = b + 8;
  t.pool_ = blob.data() + head;
  t.n_ = n;
  size_t pool_size = blob.size() - head;
  if (t.offset(0) != 0 || t.offset(n) > pool_size) return EngineError("bad rank blob offsets");
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t a = t.offset(r), e = t.offset(r + 1);
    if (e < a) return EngineError("bad rank blob offsets");
    if (e > a) {
      ++t.count_;
      t.max_len_ = std::max<size_t>(t.max_len_, e - a);
    }
  }
  if (n > kRankMask || pool_size > (size_t{1} << 24) || t.max_len_ > 256)
    return EngineError("rank blob too large to index");
  // Load factor below 0.4 keeps probe chains short.
  size_t cap = std::bit_ceil(t.count_ * 5 / 2 + 16);
  t.slots_.assign(cap, kEmptySlot);
  t.mask_ = cap - 1;
  for (uint32_t r = 0; r < n; ++r) {
    uint32_t a = t.offset(r), e = t.offset(r + 1);
    if (e == a) continue;
    const char* p = t.pool_ + a;
    if (t.hashed_rank(p, e - a) != kNoRank) return EngineError("rank blob repeats a token");
    uint64_t h = hash_bytes(p, e - a);
    size_t i = h & t.mask_;
    while (t.slots_[i] != kEmptySlot) i = (i + 1) & t.mask_;
    t.slots_[i] = (h >> 52) << 52 | uint64_t{a} << 28 | uint64_t{e - a - 1} << 20 | r;
  }
  t.pair_ranks_.resize(size_t{1} << 16);
  for (size_t pair = 0; pair < t.pair_ranks_.size(); ++pair) {
    const char bytes[2] = {static_cast<char>(pair >> 8), static_cast<char>(pair & 0xFF)};
    t.pair_ranks_[pair] = t.hashed_rank(bytes, 2);
  }
  return t;
}

uint32_t RankTable::offset(uint32_t r) const { return load_u32(offsets_ + 4 * size_t{r}); }

// A slot holds everything a lookup needs, so a miss touches one cache line and a hit
// one more (the bytes): rank (20 bits), length - 1 (8), pool offset (24), hash tag (12).
uint32_t RankTable::hashed_rank(const char* data, size_t len) const {
  if (len == 0 || len > max_len_) return kNoRank;
  uint64_t h = hash_bytes(data, len);
  uint64_t want = (h >> 52) << 52 | uint64_t{len - 1} << 20;
  constexpr uint64_t kCompare = uint64_t{0xFFF} << 52 | uint64_t{0xFF} << 20;
  for (size_t i = h & mask_;; i = (i + 1) & mask_) {
    uint64_t s = slots_[i];
    if (s == kEmptySlot) return kNoRank;
    if ((s & kCompare) == want && bytes_equal(pool_ + ((s >> 28) & 0xFFFFFF), data, len))
      return static_cast<uint32_t>(s & kRankMask);
  }
}

std::string_view RankTable::token(uint32_t r) const {
  if (r >= n_) return {};
  uint32_t a = offset(r);
  return {pool_ + a, offset(r + 1) - a};
}

// ---------------------------------------------------------------------------
// Merging one chunk

namespace {

// Chunks up to this length merge by rescanning a small array, as the reference does;
// longer ones through a heap.
constexpr size_t kSmallChunk = 64;

// Calls emit(data, len) for each final part of `chunk` (length >= 2, not a token).
template <class Emit>
void merge_small(const RankTable& ranks, std::string_view chunk, Emit&& emit) {
  struct Part {
    uint32_t start;
    uint32_t rank;  // rank of the pair that starts here
  };
  const char* p = chunk.data();
  size_t n = chunk.size();
  Part parts[kSmallChunk + 1];
  size_t m = 0;
  for (size_t i = 0; i + 1 < n; ++i) parts[m++] = {static_cast<uint32_t>(i), ranks.rank(p + i, 2)};
  parts[m++] = {static_cast<uint32_t>(n - 1), kNoRank};
  parts[m++] = {static_cast<uint32_t>(n), kNoRank};
  auto pair_rank = [&](size_t i) {
    return i + 3 < m ? ranks.rank(p + parts[i].start, parts[i + 3].start - parts[i].start)
                     : kNoRank;
  };
  for (;;) {
    uint32_t best = kNoRank;
    size_t at = 0;
    for (size_t i = 0; i + 1 < m; ++i) {
      if (parts[i].rank < best) {
        best = parts[i].rank;
        at = i;
      }
    }
    if (best == kNoRank) break;
    if (at > 0) parts[at - 1].rank = pair_rank(at - 1);
    parts[at].rank = pair_rank(at);
    std::memmove(&parts[at + 1], &parts[at + 2], (m - at - 2) * sizeof(Part));
    --m;
  }
  for (size_t i = 0; i + 1 < m; ++i) emit(p + parts[i].start, parts[i + 1].start - parts[i].start);
}

// Same result as merge_small: a min-heap on (rank, start) replaces the rescans, and
// entries made stale by a neighbouring merge are skipped when popped. Equal ranks
// mean equal bytes, so an entry is current exactly when its start still holds a pair
// of that rank.
template <class Emit>
void merge_large(const RankTable& ranks, std::string_view chunk, Emit&& emit) {
  const char* p = chunk.data();
  const uint32_t n = static_cast<uint32_t>(chunk.size());
  std::vector<uint32_t> next(n + 1), prev(n + 1), pair(n + 1, kNoRank);
  std::vector<uint64_t> heap;
  heap.reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    next[i] = i + 1;
    prev[i] = i ? i - 1 : 0;
  }
  next[n] = n;
  auto rank_at = [&](uint32_t i) -> uint32_t {
    uint32_t j = next[i];
    if (j >= n) return kNoRank;
    return ranks.rank(p + i, next[j] - i);
  };
  for (uint32_t i = 0; i + 1 < n; ++i) {
    pair[i] = ranks.rank(p + i, 2);
    if (pair[i] != kNoRank) heap.push_back(uint64_t{pair[i]} << 32 | i);
  }
  auto cmp = std::greater<uint64_t>();
  std::make_heap(heap.begin(), heap.end(), cmp);
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), cmp);
    uint64_t top = heap.back();
    heap.pop_back();
    uint32_t r = static_cast<uint32_t>(top >> 32), i = static_cast<uint32_t>(top);
    if (pair[i] != r) continue;  // stale
    uint32_t j = next[i], k = next[j];
    next[i] = k;
    if (k < n) prev[k] = i;
    pair[j] = kNoRank;  // j is no longer a part start
    pair[i] = rank_at(i);
    if (pair[i] != kNoRank) {
      heap.push_back(uint64_t{pair[i]} << 32 | i);
      std::push_heap(heap.begin(), heap.end(), cmp);
    }
    if (i > 0) {
      uint32_t h = prev[i];
      pair[h] = rank_at(h);
      if (pair[h] != kNoRank) {
        heap.push_back(uint64_t{pair[h]} << 32 | h);
        std::push_heap(heap.begin(), heap.end(), cmp);
      }
    }
  }
  for (uint32_t i = 0; i < n; i = next[i]) emit(p + i, next[i] - i);
}

// Long chunks (a megabyte of digits is one chunk under the older patterns) merge block
// by block. Merges inside a block never look outside it, so a block's parts are final
// unless some merge in the whole chunk joins a part ending at a block edge with the
// part starting there. Whether that can happen is decided exactly from the two
// blocks' own merge histories: when each block pops its merges in non-decreasing rank
// order (the usual case), the whole chunk pops the union in (rank, position) order, so
// only the merges that grew the part on each side of the edge matter. Otherwise, or
// when a join does happen, the blocks are merged again as one; a chunk where that keeps
// failing falls back to merging whole.
constexpr uint32_t kBlockBytes = 96;
constexpr uint32_t kLongChunk = 4096;
// Blocks up to this size merge by rescanning an array, as merge_small does.
constexpr uint32_t kScanBlock = 256;
// A block grown by failed edges past this size means a pathological chunk.
constexpr uint32_t kMaxGrownBlock = 16384;

struct BlockMerge {
  uint32_t start = 0, end = 0;  // chunk offsets
  bool in_rank_order = true;    // merges popped in non-decreasing rank order
  std::vector<uint32_t> starts;  // part starts, ascending
  // Merges that grew the last part: (rank, new start); the first part: (rank, new end).
  std::vector<std::pair<uint32_t, uint32_t>> tail, head;
};

struct BlockScratch {
  std::vector<uint32_t> next, prev, pair;
  std::vector<uint64_t> heap;
};

// merge_small on a block of at most kScanBlock bytes, recording what the edge check
// needs.
void merge_scan_block(const RankTable& ranks, std::string_view chunk, uint32_t start,
                      uint32_t end, BlockMerge& out) {
  struct Part {
    uint32_t start;
    uint32_t rank;  // rank of the pair that starts here
  };
  const char* p = chunk.data() + start;
  const uint32_t n = end - start;
  Part parts[kScanBlock + 1];
  size_t m = 0;
  for (uint32_t i = 0; i + 1 < n; ++i) parts[m++] = {i, ranks.rank(p + i, 2)};
  parts[m++] = {n - 1, kNoRank};
  parts[m++] = {n, kNoRank};
  auto pair_rank = [&](size_t i) {
    return i + 3 < m ? ranks.rank(p + parts[i].start, parts[i + 3].start - parts[i].start)
                     : kNoRank;
  };
  uint32_t last_rank = 0;
  for (;;) {
    // Lowest (rank, position) without branches: rank in the high half, so ties go to
    // the leftmost pair.
    uint64_t least = ~uint64_t{0};
    for (size_t i = 0; i + 1 < m; ++i) {
      const uint64_t key = uint64_t{parts[i].rank} << 32 | i;
      least = key < least ? key : least;
    }
    const uint32_t best = static_cast<uint32_t>(least >> 32);
    const size_t at = static_cast<uint32_t>(least);
    if (best == kNoRank) break;
    if (best < last_rank) out.in_rank_order = false;
    last_rank = best;
    if (at + 3 == m) out.tail.push_back({best, start + parts[at].start});
    if (at == 0) out.head.push_back({best, start + parts[2].start});
    if (at > 0) parts[at - 1].rank = pair_rank(at - 1);
    parts[at].rank = pair_rank(at);
    std::memmove(&parts[at + 1], &parts[at + 2], (m - at - 2) * sizeof(Part));
    --m;
  }
  for (size_t i = 0; i + 1 < m; ++i) out.starts.push_back(start + parts[i].start);
}

// merge_large on chunk[start, end), recording what the edge check needs.
void merge_block(const RankTable& ranks, std::string_view chunk, uint32_t start, uint32_t end,
                 BlockScratch& s, BlockMerge& out) {
  const char* p = chunk.data();
  out.start = start;
  out.end = end;
  out.in_rank_order = true;
  out.starts.clear();
  out.tail.clear();
  out.head.clear();
  const uint32_t n = end - start;
  if (n <= kScanBlock) return merge_scan_block(ranks, chunk, start, end, out);
  s.next.resize(n + 1);
  s.pair.assign(n + 1, kNoRank);
  s.heap.clear();
  for (uint32_t i = 0; i <= n; ++i) s.next[i] = i + 1;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    s.pair[i] = ranks.rank(p + start + i, 2);
    if (s.pair[i] != kNoRank) s.heap.push_back(uint64_t{s.pair[i]} << 32 | i);
  }
  s.prev.resize(n + 1);
  for (uint32_t i = 0; i <= n; ++i) s.prev[i] = i ? i - 1 : 0;
  auto rank_at = [&](uint32_t i) -> uint32_t {
    const uint32_t j = s.next[i];
    if (j >= n) return kNoRank;
    return ranks.rank(p + start + i, s.next[j] - i);
  };
  auto cmp = std::greater<uint64_t>();
  std::make_heap(s.heap.begin(), s.heap.end(), cmp);
  uint32_t last_rank = 0;
  while (!s.heap.empty()) {
    std::pop_heap(s.heap.begin(), s.heap.end(), cmp);
    const uint64_t top = s.heap.back();
    s.heap.pop_back();
    const uint32_t r = static_cast<uint32_t>(top >> 32), i = static_cast<uint32_t>(top);
    if (s.pair[i] != r) continue;  // stale
    if (r < last_rank) out.in_rank_order = false;
    last_rank = r;
    const uint32_t j = s.next[i], k = s.next[j];
    s.next[i] = k;
    if (k < n) s.prev[k] = i;
    if (k >= n) out.tail.push_back({r, start + i});
    if (i == 0) out.head.push_back({r, start + k});
    s.pair[j] = kNoRank;
    s.pair[i] = rank_at(i);
    if (s.pair[i] != kNoRank) {
      s.heap.push_back(uint64_t{s.pair[i]} << 32 | i);
      std::push_heap(s.heap.begin(), s.heap.end(), cmp);
    }
    if (i > 0) {
      const uint32_t h = s.prev[i];
      s.pair[h] = rank_at(h);
      if (s.pair[h] != kNoRank) {
        s.heap.push_back(uint64_t{s.pair[h]} << 32 | h);
        std::push_heap(s.heap.begin(), s.heap.end(), cmp);
      }
    }
  }
  for (uint32_t i = 0; i < n; i = s.next[i]) out.starts.push_back(start + i);
}

// True when merging the two adjacent blocks together could join the part ending at
// their edge with the part starting there (or when that cannot be told).
bool edge_may_join(const RankTable& ranks, std::string_view chunk, const BlockMerge& left,
                   const BlockMerge& right) {
  if (!left.in_rank_order || !right.in_rank_order) return true;
  const char* p = chunk.data();
  const uint32_t edge = right.start;
  size_t a = 0, b = 0;
  for (;;) {
    const uint32_t from = a == 0 ? edge - 1 : left.tail[a - 1].second;
    const uint32_t to = b == 0 ? edge + 1 : right.head[b - 1].second;
    const uint32_t next_left = a < left.tail.size() ? left.tail[a].first : kNoRank;
    const uint32_t next_right = b < right.head.size() ? right.head[b].first : kNoRank;
    // The joined pair pops before the next growth of either side: the left side's
    // merge starts further left and wins a tie, the right side's loses it.
    const uint32_t joined = ranks.rank(p + from, to - from);
    if (joined != kNoRank && joined < next_left && joined <= next_right) return true;
    if (next_left == kNoRank && next_right == kNoRank) return false;
    if (next_left <= next_right)
      ++a;
    else
      ++b;
  }
}

// Where the block starting at `from` should end: near from + kBlockBytes, at the edge
// whose byte pair merges latest (or never), so that a join across it is unlikely.
uint32_t block_end(const RankTable& ranks, std::string_view chunk, uint32_t from) {
  const uint32_t n = static_cast<uint32_t>(chunk.size());
  const uint32_t target = from + kBlockBytes;
  if (target + kBlockBytes / 2 >= n) return n;
  uint32_t best = target, best_rank = 0;
  for (uint32_t i = target; i < target + kBlockBytes / 4; ++i) {
    const uint32_t r = ranks.rank(chunk.data() + i - 1, 2);
    if (r == kNoRank) return i;
    if (r > best_rank) {
      best_rank = r;
      best = i;
    }
  }
  return best;
}

// The starts of the merged parts of a long chunk, found block by block; false when the
// chunk should be merged whole instead.
bool merge_blockwise(const RankTable& ranks, std::string_view chunk, std::vector<uint32_t>& out) {
  const uint32_t n = static_cast<uint32_t>(chunk.size());
  BlockScratch scratch;
  BlockMerge before, current, following;
  bool has_before = false;
  merge_block(ranks, chunk, 0, block_end(ranks, chunk, 0), scratch, current);
  while (current.end < n) {
    merge_block(ranks, chunk, current.end, block_end(ranks, chunk, current.end), scratch,
                following);
    if (!edge_may_join(ranks, chunk, current, following)) {
      out.insert(out.end(), current.starts.begin(), current.starts.end());
      std::swap(before, current);
      has_before = true;
      std::swap(current, following);
      continue;
    }
    // Merge the two as one block; its own left edge must hold again.
    if (following.end - current.start > kMaxGrownBlock) return false;
    merge_block(ranks, chunk, current.start, following.end, scratch, current);
    if (has_before && edge_may_join(ranks, chunk, before, current)) return false;
  }
  out.insert(out.end(), current.starts.begin(), current.starts.end());
  return true;
}

template <class Emit>
void merge_whole(const RankTable& ranks, std::string_view chunk, Emit&& emit) {
  // Offsets are 32-bit; a chunk beyond 4 GiB merges in slices.
  constexpr size_t kMaxChunk = size_t{1} << 31;
  if (chunk.size() > kMaxChunk) {
    for (size_t at = 0; at < chunk.size(); at += kMaxChunk) {
      std::string_view slice = chunk.substr(at, kMaxChunk);
      merge_large(ranks, slice, emit);
    }
    return;
  }
  if (chunk.size() <= kSmallChunk)
    merge_small(ranks, chunk, emit);
  else
    merge_large(ranks, chunk, emit);
}

// Digit runs longer than this skip pair-by-pair merging.
constexpr size_t kDigitRun = 16;

template <class Emit>
void merge_chunk(const RankTable& ranks, std::string_view chunk, Emit&& emit) {
  if (chunk.size() > kDigitRun && chunk.size() <= (size_t{1} << 31) &&
      DigitRunMerger::applies(chunk)) {
    if (const DigitRunMerger* digits = ranks.digit_runs()) {
      std::vector<uint8_t> lengths;
      if (digits->merge(chunk, lengths)) {
        const char* p = chunk.data();
        for (uint8_t len : lengths) {
          emit(p, len);
          p += len;
        }
        return;
      }
    }
  }
  if (chunk.size() >= kLongChunk && chunk.size() <= (size_t{1} << 31)) {
    std::vector<uint32_t> starts;
    if (merge_blockwise(ranks, chunk, starts)) {
      starts.push_back(static_cast<uint32_t>(chunk.size()));
      for (size_t i = 0; i + 1 < starts.size(); ++i)
        emit(chunk.data() + starts[i], starts[i + 1] - starts[i]);
      return;
    }
  }
  merge_whole(ranks, chunk, emit);
}

}  // namespace

namespace {

template <typename Merge>
void encode_chunk_with(const RankTable& ranks, std::string_view chunk,
                       std::vector<uint32_t>& out, Merge merge) {
  if (chunk.empty()) return;
  uint32_t whole = ranks.rank(chunk);
  if (whole != kNoRank || chunk.size() == 1) {
    out.push_back(whole);
    return;
  }
  merge(ranks, chunk,
        [&](const char* data, size_t len) { out.push_back(ranks.rank(data, len)); });
}

}  // namespace

void byte_pair_encode_chunk(const RankTable& ranks, std::string_view chunk,
                            std::vector<uint32_t>& out) {
  encode_chunk_with(ranks, chunk, out, [](const auto&... a) { merge_chunk(a...); });
}

void byte_pair_encode_chunk_whole(const RankTable& ranks, std::string_view chunk,
                                  std::vector<uint32_t>& out) {
  encode_chunk_with(ranks, chunk, out, [](const auto&... a) { merge_whole(a...); });
}

size_t byte_pair_count_chunk(const RankTable& ranks, std::string_view chunk) {
  if (chunk.size() <= 1) return chunk.size();
  if (ranks.rank(chunk) != kNoRank) return 1;
  size_t count = 0;
  merge_chunk(ranks, chunk, [&](const char*, size_t) { ++count; });
  return count;
}

// ---------------------------------------------------------------------------
// Pattern rewriting

Result<std::string> rewrite_whitespace_classes(std::string_view pattern) {
  // Unicode White_Space, as the reference's \s.
  static constexpr std::string_view kSpace =
      "\\t-\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
      "\\x{202F}\\x{205F}\\x{3000}";
  std::string out;
  out.reserve(pattern.size() + 256);
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return EngineError("pattern ends in a backslash");
      char d = pattern[++i];
      if (d == 's') {
        if (in_class) {
          out += kSpace;
        } else {
          out += '[';
          out += kSpace;
          out += ']';
        }
      } else if (d == 'S') {
        if (in_class) return EngineError("\\S inside a character class");
        out += "[^";
        out += kSpace;
        out += ']';
      } else {
        out += c;
        out += d;
      }
      continue;
    }
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  if (in_class) return EngineError("unterminated character class");
  return out;
}

// ---------------------------------------------------------------------------
// BytePairEncoding

Result<BytePairEncoding> BytePairEncoding::create(std::string name, const RankTable& ranks,
                                                  std::string_view pattern,
                                                  std::vector<SpecialToken> specials) {
  auto rewritten = rewrite_whitespace_classes(pattern);
  if (!rewritten.ok()) return std::move(rewritten).error().wrap("encoding " + name);
  auto re = Regex::compile(*rewritten);
  if (!re.ok()) return std::move(re).error().wrap("encoding " + name);
  BytePairEncoding enc(std::move(name), ranks, std::move(re).value());
  for (auto& s : specials) {
    std::string_view t = s.text;
    if (t.size() < 4 || t.substr(0, 2) != "<|" || t.find("|>", 2) != t.size() - 2)
      return EngineError("special token of unexpected shape: " + s.text).wrap("encoding " + enc.name_);
    enc.max_special_ = std::max(enc.max_special_, t.size());
    enc.specials_.emplace(std::move(s.text), s.rank);
  }
  return enc;
}

uint32_t BytePairEncoding::special_at(std::string_view text, size_t pos, size_t& len) const {
  // Every special token is "<|", a body without "|>", then "|>": the only candidate at
  // pos ends at the first "|>". Searching no further than the longest special token
  // keeps hostile runs of "<|" linear.
  size_t limit = std::min(text.size(), pos + max_special_);
  std::string_view window = text.substr(pos, limit - pos);
  size_t close = window.find("|>", 2);
  if (close == std::string_view::npos) return kNoRank;
  auto it = specials_.find(std::string(window.substr(0, close + 2)));
  if (it == specials_.end()) return kNoRank;
  len = close + 2;
  return it->second;
}

template <class OnChunk, class OnSpecial>
void BytePairEncoding::walk(std::string_view text, RegexMatch& m, OnChunk&& on_chunk,
                            OnSpecial&& on_special) const {
  size_t pos = 0;
  for (;;) {
    size_t special = std::string_view::npos, special_len = 0;
    uint32_t special_rank = kNoRank;
    if (!specials_.empty()) {
      for (size_t f = text.find("<|", pos); f != std::string_view::npos;
           f = text.find("<|", f + 1)) {
        special_rank = special_at(text, f, special_len);
        if (special_rank != kNoRank) {
          special = f;
          break;
        }
      }
    }
    // Each stretch is matched on its own, so lookaheads see its end as the end.
    std::string_view stretch =
        text.substr(pos, (special == std::string_view::npos ? text.size() : special) - pos);
    size_t done = 0;
    while (done < stretch.size() && pattern_.search(stretch, done, m)) {
      size_t start = m.start(), end = m.end();
      if (end <= start) break;
      // Bytes no alternative takes (only invalid UTF-8) still cost tokens.
      if (start > done) on_chunk(stretch.substr(done, start - done));
      on_chunk(stretch.substr(start, end - start));
      done = end;
    }
    // Whatever is left unmatched (invalid UTF-8, or a search that gave up) is one chunk.
    if (done < stretch.size()) on_chunk(stretch.substr(done));
    if (special == std::string_view::npos) return;
    on_special(special_rank);
    pos = special + special_len;
  }
}

uint64_t BytePairEncoding::count(std::string_view text) const {
  RegexMatch scratch;
  return count(text, scratch);
}

uint64_t BytePairEncoding::count(std::string_view text, RegexMatch& scratch) const {
  uint64_t total = 0;
  walk(
      text, scratch, [&](std::string_view chunk) { total += byte_pair_count_chunk(*ranks_, chunk); },
      [&](uint32_t) { ++total; });
  return total;
}

std::vector<uint32_t> BytePairEncoding::encode(std::string_view text) const {
  std::vector<uint32_t> out;
  RegexMatch scratch;
  walk(
      text, scratch, [&](std::string_view chunk) { byte_pair_encode_chunk(*ranks_, chunk, out); },
      [&](uint32_t r) { out.push_back(r); });
  return out;
}

}  // namespace tersify
