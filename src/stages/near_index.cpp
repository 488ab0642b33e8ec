#include "stages/near_index.h"

#include <cmath>
#include <limits>

#include "stages/simhash.h"

namespace tersify {

namespace {

// Above this distance a band count of the fixed-band layout would leave bands too
// narrow to tell entries apart.
constexpr uint32_t kFixedBandsBelow = 8;
// The band count is chosen again each time the entries double from this count.
constexpr size_t kFirstPlan = 64;
// One bucket lookup costs about this many entry comparisons.
constexpr double kLookupCost = 2.0;
// Planned bands are at most this wide, so that their buckets fit in a direct table.
constexpr uint32_t kMaxTableWidth = 16;
constexpr uint32_t kMinPlannedBands = (64 + kMaxTableWidth - 1) / kMaxTableWidth;

uint32_t band_width(uint32_t bands, uint32_t b) { return 64 / bands + (b < 64 % bands ? 1 : 0); }

// Values within `radius` bits of a `width`-bit value.
double ball_size(uint32_t width, uint32_t radius) {
  double total = 0, term = 1;
  for (uint32_t i = 0; i <= radius && i <= width; ++i) {
    total += term;
    term = term * static_cast<double>(width - i) / static_cast<double>(i + 1);
  }
  return total;
}

}  // namespace

NearIndex::NearIndex(uint32_t max_distance) : max_distance_(max_distance) {
  if (max_distance_ < kFixedBandsBelow) {
    rebuild(max_distance_ + 1);
  } else {
    next_plan_ = kFirstPlan;
  }
}

uint64_t NearIndex::band_value(const Band& band, uint64_t h) {
  const uint64_t mask = band.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << band.width) - 1;
  return (h >> band.start) & mask;
}

bool NearIndex::within(uint64_t h, size_t j) const {
  return static_cast<uint32_t>(hamming_distance(h, hashes_[j])) <= max_distance_;
}

uint32_t NearIndex::planned_bands() const {
  // Expected work of one lookup over uniformly spread hashes: the bucket lookups plus
  // the entries met in them; a scan of every entry is the alternative.
  if (hashes_.size() >= std::numeric_limits<uint32_t>::max()) return 0;  // table ids are 32-bit
  const double n = static_cast<double>(hashes_.size());
  double best_cost = n;
  uint32_t best = 0;
  for (uint32_t bands = kMinPlannedBands; bands <= 64; ++bands) {
    const uint32_t radius = max_distance_ / bands;
    double cost = 0;
    for (uint32_t b = 0; b < bands; ++b) {
      const uint32_t width = band_width(bands, b);
      const double probes = ball_size(width, radius);
      cost += probes * kLookupCost + probes * n / std::ldexp(1.0, static_cast<int>(width));
    }
    if (cost < best_cost) {
      best_cost = cost;
      best = bands;
    }
  }
  return best;
}

void NearIndex::rebuild(uint32_t count) {
  bands_.clear();
  radius_ = count == 0 ? 0 : max_distance_ / count;
  for (uint32_t b = 0, start = 0; b < count; ++b) {
    const uint32_t width = band_width(count, b);
    bands_.push_back({start, width, {}, {}});
    if (max_distance_ >= kFixedBandsBelow) bands_.back().table.resize(size_t{1} << width);
    start += width;
  }
  for (Band& band : bands_) {
    for (size_t j = 0; j < hashes_.size(); ++j) file(band, j);
  }
}

void NearIndex::file(Band& band, size_t j) {
  const uint64_t value = band_value(band, hashes_[j]);
  if (!band.table.empty()) {
    band.table[value].push_back(static_cast<uint32_t>(j));
  } else {
    band.buckets[value].push_back(j);
  }
}

void NearIndex::search_bucket(const Band& band, uint64_t value, uint64_t h,
                              std::optional<size_t>& best) const {
  const auto scan = [&](const auto& entries) {
    for (const size_t j : entries) {
      if (best && j >= *best) return;
      if (within(h, j)) {
        best = j;
        return;
      }
    }
  };
  if (!band.table.empty()) {
    scan(band.table[value]);
    return;
  }
  const auto it = band.buckets.find(value);
  if (it != band.buckets.end()) scan(it->second);
}

void NearIndex::search_ball(const Band& band, uint64_t value, uint32_t from_bit,
                            uint32_t flips_left, uint64_t h, std::optional<size_t>& best) const {
  search_bucket(band, value, h, best);
  if (flips_left == 0) return;
  for (uint32_t bit = from_bit; bit < band.width; ++bit) {
    search_ball(band, value ^ (uint64_t{1} << bit), bit + 1, flips_left - 1, h, best);
  }
}

std::optional<size_t> NearIndex::find_first(uint64_t h) const {
  if (hashes_.empty()) return std::nullopt;
  if (max_distance_ >= 64) return 0;
  if (bands_.empty()) {
    for (size_t j = 0; j < hashes_.size(); ++j) {
      if (within(h, j)) return j;
    }
    return std::nullopt;
  }
  std::optional<size_t> best;
  for (const Band& band : bands_) search_ball(band, band_value(band, h), 0, radius_, h, best);
  return best;
}

void NearIndex::add(uint64_t h) {
  const size_t j = hashes_.size();
  hashes_.push_back(h);
  if (next_plan_ != 0 && hashes_.size() >= next_plan_) {
    next_plan_ = next_plan_ > std::numeric_limits<size_t>::max() / 2 ? 0 : 2 * next_plan_;
    const uint32_t bands = planned_bands();
    if (bands != bands_.size()) {
      rebuild(bands);
      return;
    }
  }
  for (Band& band : bands_) file(band, j);
}

}  // namespace tersify
