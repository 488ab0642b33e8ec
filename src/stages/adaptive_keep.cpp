#include "stages/adaptive_keep.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "select.h"
#include "stages/simhash.h"
#include "word_lists.h"
#include "words.h"

namespace tersify {

namespace {

constexpr int kNearDuplicateDistance = 3;
constexpr double kMinKneeGain = 0.05;

// A set of 64-bit hashes that only counts its members: open addressing in one array,
// no allocation per member.
class HashCounter {
 public:
  // True when `h` was not in the set.
  bool insert(uint64_t h) {
    if (h == 0) {
      if (has_zero_) return false;
      has_zero_ = true;
      ++size_;
      return true;
    }
    // At most three quarters full: a smaller table misses the cache less often.
    if (4 * (size_ + 1) > 3 * capacity_) grow();
    size_t i = mix(h) & (capacity_ - 1);
    while (slots_[i] != 0) {
      if (slots_[i] == h) return false;
      i = (i + 1) & (capacity_ - 1);
    }
    slots_[i] = h;
    ++size_;
    return true;
  }
  uint64_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };

  static uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
  }
  void grow() {
    const size_t capacity = capacity_ == 0 ? 1024 : 2 * capacity_;
    // calloc: fresh pages come zeroed, so a large table is not written twice.
    std::unique_ptr<uint64_t[], Free> slots(static_cast<uint64_t*>(std::calloc(capacity, sizeof(uint64_t))));
    if (!slots) throw std::bad_alloc();
    for (size_t k = 0; k < capacity_; ++k) {
      const uint64_t h = slots_[k];
      if (h == 0) continue;
      size_t i = mix(h) & (capacity - 1);
      while (slots[i] != 0) i = (i + 1) & (capacity - 1);
      slots[i] = h;
    }
    slots_ = std::move(slots);
    capacity_ = capacity;
  }

  std::unique_ptr<uint64_t[], Free> slots_;
  size_t capacity_ = 0;  // a power of two once anything is stored
  uint64_t size_ = 0;
  bool has_zero_ = false;
};

std::vector<std::string> words_of(std::string_view item) { return lowercase_words(item); }
const std::vector<std::string>& words_of(const std::vector<std::string>& words) { return words; }
std::span<const std::string_view> words_of(std::span<const std::string_view> words) { return words; }

template <class Items>
uint64_t keep_count(const Items& items, uint64_t n, uint64_t min_keep,
                    uint64_t max_keep) {
  n = std::min<uint64_t>(n, items.size());
  if (min_keep >= n) return n;
  if (min_keep >= max_keep) return min_keep;
  const uint64_t hi = std::min(n, max_keep);

  // Cumulative coverage of distinct word pairs.
  HashCounter features;
  std::vector<uint64_t> cum(n, 0);
  std::vector<uint64_t> pairs;
  for (uint64_t k = 0; k < n; ++k) {
    pairs.clear();
    append_pair_features(words_of(items[k]), pairs);
    for (uint64_t f : pairs) features.insert(f);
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
    const auto& words = words_of(items[k]);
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

uint64_t adaptive_keep_count(std::span<const std::vector<std::string>> item_words, uint64_t n,
                             uint64_t min_keep, uint64_t max_keep) {
  return keep_count(item_words, n, min_keep, max_keep);
}

uint64_t adaptive_keep_count(const WordLists& item_words, uint64_t n, uint64_t min_keep,
                             uint64_t max_keep) {
  return keep_count(item_words, n, min_keep, max_keep);
}

}  // namespace tersify
