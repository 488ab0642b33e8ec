#include "stages/adaptive_keep.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "select.h"
#include "stages/simhash.h"
#include "words.h"

namespace tersify {

namespace {

constexpr int kNearDuplicateDistance = 3;
constexpr double kMinKneeGain = 0.05;

template <class Item>
uint64_t keep_count(std::span<const Item> items, uint64_t n, uint64_t min_keep,
                    uint64_t max_keep) {
  n = std::min<uint64_t>(n, items.size());
  if (min_keep >= n) return n;
  if (min_keep >= max_keep) return min_keep;
  const uint64_t hi = std::min(n, max_keep);

  // Cumulative coverage of distinct word pairs.
  std::unordered_set<uint64_t> features;
  std::vector<uint64_t> cum(n, 0);
  for (uint64_t k = 0; k < n; ++k) {
    const SelectionCandidate c = make_candidate(items[k], 0, 0.0);
    features.insert(c.features.begin(), c.features.end());
    cum[k] = features.size();
  }

  const uint64_t total = cum[n - 1];
  uint64_t knee;
  if (n <= 2) {
    knee = total > 0 ? hi : min_keep;
  } else if (total == 0) {
    knee = min_keep;
  } else {
    double best = 0.0;
    uint64_t best_k = 0;
    const double t = static_cast<double>(total);
    const double span = static_cast<double>(n - 1);
    for (uint64_t k = 0; k < n; ++k) {
      const double gain = static_cast<double>(cum[k]) / t - static_cast<double>(k) / span;
      if (gain > best) {
        best = gain;
        best_k = k;
      }
    }
    // A curve close to a straight line has no knee.
    knee = best > kMinKneeGain ? best_k + 1 : hi;
  }

  if (knee < min_keep) return min_keep;

  // Items that are not near duplicates of an earlier distinct item. Once there are
  // min(knee, hi) of them the answer no longer depends on the count.
  const uint64_t enough = std::min(knee, hi);
  std::vector<uint64_t> distinct;
  for (uint64_t k = 0; k < n && distinct.size() < enough; ++k) {
    const std::vector<std::string> words = lowercase_words(items[k]);
    const uint64_t h = words.empty() ? 0 : simhash64(words);
    const bool near = std::any_of(distinct.begin(), distinct.end(), [h](uint64_t d) {
      return hamming_distance(h, d) <= kNearDuplicateDistance;
    });
    if (!near) distinct.push_back(h);
  }
  return std::min({std::max<uint64_t>(distinct.size(), min_keep), knee, hi});
}

}  // namespace

uint64_t adaptive_keep_count(std::span<const std::string_view> items, uint64_t n,
                             uint64_t min_keep, uint64_t max_keep) {
  return keep_count(items, n, min_keep, max_keep);
}

uint64_t adaptive_keep_count(std::span<const std::string> items, uint64_t n, uint64_t min_keep,
                             uint64_t max_keep) {
  return keep_count(items, n, min_keep, max_keep);
}

}  // namespace tersify
