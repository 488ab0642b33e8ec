#include "stages/near_index.h"

#include <bit>
#include <limits>

#include "stages/hamming_scan.h"

namespace tersify {

namespace {

// From this distance on, bands of 64 / (distance + 1) bits are too narrow to tell
// entries apart; the row scan alone serves.
constexpr uint32_t kBandsBelow = 8;
constexpr uint32_t kEnd = std::numeric_limits<uint32_t>::max();
// A chain step (two dependent loads) costs about this many entries of the row scan.
constexpr size_t kChainStepCost = 64;
// Below this many entries a row scan costs less than the band lookups.
constexpr size_t kBandsFrom = 1024;
// Bands up to this width keep their buckets in a table indexed by value.
constexpr uint32_t kMaxTableWidth = 16;

// The first entry of a chain, below `stop`, within `d` of `h`; kEnd when none.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(__POPCNT__)
__attribute__((target_clones("popcnt", "default")))
#endif
uint32_t
walk_chain(const uint64_t* hashes, const uint32_t* next, uint32_t j, uint32_t stop, uint64_t h,
           uint32_t d) {
  for (; j != kEnd && j < stop; j = next[j]) {
    if (static_cast<uint32_t>(std::popcount(h ^ hashes[j])) <= d) return j;
  }
  return kEnd;
}

}  // namespace

NearIndex::NearIndex(uint32_t max_distance) : max_distance_(max_distance) {
  if (max_distance_ >= kBandsBelow) return;
  const uint32_t count = max_distance_ + 1;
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
  // Chains cover the row only while entry numbers fit their 32-bit links.
  if (!filed_ || hashes_.size() >= kEnd) return first_within(hashes_, h, max_distance_);
  const Bucket* met[kBandsBelow];
  size_t listed = 0;
  for (size_t b = 0; b < bands_.size(); ++b) {
    met[b] = find_bucket(bands_[b], band_value(bands_[b], h));
    if (met[b]) listed += met[b]->count;
  }
  if (listed * kChainStepCost >= hashes_.size()) return first_within(hashes_, h, max_distance_);
  uint32_t best = kEnd;
  for (size_t b = 0; b < bands_.size(); ++b) {
    if (!met[b]) continue;
    const uint32_t j =
        walk_chain(hashes_.data(), bands_[b].next.data(), met[b]->first, best, h, max_distance_);
    if (j != kEnd) best = j;
  }
  if (best == kEnd) return std::nullopt;
  return best;
}

void NearIndex::add(uint64_t h) {
  const size_t j = hashes_.size();
  hashes_.push_back(h);
  if (bands_.empty() || j >= kEnd - 1) return;  // past the links' range lookups scan the row
  if (filed_) {
    for (Band& band : bands_) file(band, static_cast<uint32_t>(j));
    return;
  }
  if (hashes_.size() < kBandsFrom) return;
  filed_ = true;
  for (Band& band : bands_) {
    if (band.width <= kMaxTableWidth) band.table.resize(size_t{1} << band.width);
    band.next.reserve(2 * hashes_.size());
    for (size_t i = 0; i < hashes_.size(); ++i) file(band, static_cast<uint32_t>(i));
  }
}

}  // namespace tersify
