#include "stages/near_index.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "stages/hamming_scan.h"

namespace tersify {

namespace {

// Up to this distance the 64 bits are cut into distance + 1 bands and a lookup is exact.
// Beyond it they are cut as for this distance: bands of 16 bits, few entries per value.
constexpr uint32_t kExactUpTo = 3;
constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
// A chain step (two dependent loads) costs about this many entries of the row scan.
constexpr size_t kChainStepCost = 64;
// Below this many entries a row scan costs less than the band lookups.
constexpr size_t kBandsFrom = 1024;
// Beyond kExactUpTo, and up to it once the exact lookup would cost more than
// kExactBudget entries of the row scan: the most recent entries a lookup scans in full,
// and the chain steps it takes per band among the older ones.
constexpr size_t kRecent = 4096;
constexpr uint32_t kStepsPerBand = 32;
constexpr size_t kExactBudget = 4096;
// Bands up to this width keep their buckets in a table indexed by value.
constexpr uint32_t kMaxTableWidth = 16;

// The first entry of a chain, below `stop` and within `steps` links, within `d` of `h`;
// kEnd when none.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__POPCNT__) && \
    !defined(TERSIFY_NO_TARGET_CLONES)
__attribute__((target_clones("popcnt", "default")))
#endif
uint32_t
walk_chain(const uint64_t* hashes, const uint32_t* next, uint32_t j, uint32_t stop, uint64_t h,
           uint32_t d, uint32_t steps) {
  for (; j != kEnd && j < stop && steps != 0; j = next[j], --steps) {
    if (static_cast<uint32_t>(std::popcount(h ^ hashes[j])) <= d) return j;
  }
  return kEnd;
}

}  // namespace

NearIndex::NearIndex(uint32_t max_distance) : max_distance_(max_distance) {
  if (max_distance_ >= 64) return;
  const uint32_t count = std::min(max_distance_, kExactUpTo) + 1;
  for (uint32_t b = 0, start = 0; b < count; ++b) {
    const uint32_t width = 64 / count + (b < 64 % count ? 1 : 0);
    bands_.push_back({start, width, {}, {}, {}, {}});
    start += width;
  }
}

uint64_t NearIndex::band_value(const Band& band, uint64_t h) {
  const uint64_t mask = band.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << band.width) - 1;
  return (h >> band.start) & mask;
}

const NearIndex::Bucket* NearIndex::find_bucket(const Band& band, uint64_t value) {
  uint32_t slot = 0;
  if (!band.table.empty()) {
    slot = band.table[value];
  } else if (const auto it = band.map.find(value); it != band.map.end()) {
    slot = it->second;
  }
  return slot == 0 ? nullptr : &band.buckets[slot - 1];
}

void NearIndex::file(Band& band, uint32_t id) {
  const uint64_t value = band_value(band, hashes_[id]);
  band.next.push_back(kEnd);
  uint32_t& slot = band.table.empty() ? band.map[value] : band.table[value];
  if (slot == 0) {
    band.buckets.push_back({id, id, 1});
    slot = static_cast<uint32_t>(band.buckets.size());
    return;
  }
  Bucket& bucket = band.buckets[slot - 1];
  band.next[bucket.last] = id;
  bucket.last = id;
  ++bucket.count;
}

std::optional<size_t> NearIndex::find_first(uint64_t h) const {
  if (hashes_.empty()) return std::nullopt;
  if (max_distance_ >= 64) return 0;
  if (max_distance_ > kExactUpTo) return find_bounded(h);
  // Chains cover the row only while entry numbers fit their 32-bit links.
  if (!filed_ || hashes_.size() >= kEnd) return first_within(hashes_, h, max_distance_);
  const Bucket* met[kExactUpTo + 1];
  size_t listed = 0;
  for (size_t b = 0; b < bands_.size(); ++b) {
    met[b] = find_bucket(bands_[b], band_value(bands_[b], h));
    if (met[b]) listed += met[b]->count;
  }
  // Exact by the cheaper of the chains and the row scan while it stays within budget.
  const size_t chain_cost = listed * kChainStepCost;
  if (std::min(chain_cost, hashes_.size()) > kExactBudget) return find_bounded(h);
  if (chain_cost >= hashes_.size()) return first_within(hashes_, h, max_distance_);
  uint32_t best = kEnd;
  for (size_t b = 0; b < bands_.size(); ++b) {
    if (!met[b]) continue;
    const uint32_t j = walk_chain(hashes_.data(), bands_[b].next.data(), met[b]->first, best, h,
                                  max_distance_, kEnd);
    if (j != kEnd) best = j;
  }
  if (best == kEnd) return std::nullopt;
  return best;
}

std::optional<size_t> NearIndex::find_bounded(uint64_t h) const {
  const size_t n = hashes_.size();
  if (n <= kRecent) return first_within(hashes_, h, max_distance_);
  const size_t recent = n - kRecent;
  // Older entries: the first few of each band's chain, oldest first.
  if (filed_) {
    const uint32_t older = static_cast<uint32_t>(std::min<size_t>(recent, kEnd));
    uint32_t best = older;
    for (const Band& band : bands_) {
      const Bucket* bucket = find_bucket(band, band_value(band, h));
      if (!bucket) continue;
      const uint32_t j = walk_chain(hashes_.data(), band.next.data(), bucket->first, best, h,
                                    max_distance_, kStepsPerBand);
      if (j != kEnd) best = j;
    }
    if (best < older) return best;
  }
  const std::optional<size_t> at =
      first_within(std::span<const uint64_t>(hashes_).subspan(recent), h, max_distance_);
  if (!at) return std::nullopt;
  return recent + *at;
}

void NearIndex::add(uint64_t h) {
  const size_t j = hashes_.size();
  hashes_.push_back(h);
  if (bands_.empty() || j >= kEnd - 1) return;  // past the links' range lookups scan the row
  if (filed_) {
    for (Band& band : bands_) file(band, static_cast<uint32_t>(j));
    return;
  }
  // Beyond kExactUpTo the bands serve only entries older than the recent ones.
  if (hashes_.size() < (max_distance_ > kExactUpTo ? kRecent : kBandsFrom)) return;
  filed_ = true;
  for (Band& band : bands_) {
    if (band.width <= kMaxTableWidth) band.table.resize(size_t{1} << band.width);
    band.next.reserve(2 * hashes_.size());
    for (size_t i = 0; i < hashes_.size(); ++i) file(band, static_cast<uint32_t>(i));
  }
}

}  // namespace tersify
