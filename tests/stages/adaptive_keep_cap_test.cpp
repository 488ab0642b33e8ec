/*
 * Checks adaptive_keep_count against counted_in_full, a direct count that builds the whole
 * coverage curve of distinct word-pair features, takes its knee, and counts near-distinct items by
 * SimHash. Each generated case is run over a grid of min_keep, max_keep and look values. The same
 * expected count must come from all three input forms: raw strings, pre-split word vectors, and a
 * WordLists built over string views.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "select.h"
#include "stages/adaptive_keep.h"
#include "stages/simhash.h"
#include "word_lists.h"
#include "words.h"

namespace tersify {
namespace {

// The count by its definition, with every distinct item counted however many there are.
uint64_t counted_in_full(const std::vector<std::string>& items, uint64_t n, uint64_t min_keep,
                         uint64_t max_keep) {
  // A count beyond the list is the list: look 300 on 100 identical lines uses 100.
  n = std::min<uint64_t>(n, items.size());
  if (min_keep >= n) return n;
  // With min_keep at or above max_keep, min_keep wins even when it is above max_keep.
  if (min_keep >= max_keep) return min_keep;
  const uint64_t hi = std::min(n, max_keep);
  std::unordered_set<uint64_t> features;
  // cum[k] is the number of distinct features among items 0..k, so the curve never falls and cum[n
  // - 1] is the total.
  std::vector<uint64_t> cum(n, 0);
  for (uint64_t k = 0; k < n; ++k) {
    const SelectionCandidate c = make_candidate(items[k], 0, 0.0);
    features.insert(c.features.begin(), c.features.end());
    cum[k] = features.size();
  }
  const uint64_t total = cum[n - 1];
  uint64_t knee;
  // With one or two items there is no curve to bend: any feature at all keeps hi, none keeps
  // min_keep.
  if (n <= 2) {
    knee = total > 0 ? hi : min_keep;
  } else if (total == 0) {
    knee = min_keep;
  } else {
    double best = 0.0;
    uint64_t best_k = 0;
    for (uint64_t k = 0; k < n; ++k) {
      // Coverage fraction minus the straight line from first to last item: for n 11 and total 10,
      // cum[0] 5 gives 0.5 - 0 = 0.5, a knee after one item.
      const double gain = static_cast<double>(cum[k]) / static_cast<double>(total) -
                          static_cast<double>(k) / static_cast<double>(n - 1);
      if (gain > best) {
        best = gain;
        best_k = k;
      }
    }
    // A lead of 0.05 or less counts as a straight curve, so the count falls back to hi.
    knee = best > 0.05 ? best_k + 1 : hi;
  }
  std::vector<uint64_t> distinct;
  for (uint64_t k = 0; k < n; ++k) {
    const std::vector<std::string> words = lowercase_words(items[k]);
    // Wordless items all hash to 0, so they collapse into one distinct entry.
    const uint64_t h = words.empty() ? 0 : simhash64(words);
    // An item is new only if it lies more than 3 bits from every hash kept so far, which makes the
    // count depend on item order.
    if (std::none_of(distinct.begin(), distinct.end(),
                     [h](uint64_t d) { return hamming_distance(h, d) <= 3; })) {
      distinct.push_back(h);
    }
  }
  // A knee under min_keep returns min_keep without applying hi.
  if (knee < min_keep) return min_keep;
  return std::min({std::max<uint64_t>(distinct.size(), min_keep), knee, hi});
}

// Log-like lines: a few templates with changing numbers, some repeated exactly.
std::vector<std::string> log_lines(size_t n, size_t templates, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    // About one line in four repeats an earlier line exactly.
    if (!out.empty() && rng() % 4 == 0) {
      out.push_back(out[rng() % out.size()]);
      continue;
    }
    const size_t t = rng() % templates;
    out.push_back("worker" + std::to_string(t) + " processed batch " + std::to_string(rng() % 50) +
                  " status " + (t % 2 ? "ok" : "retry") + " shard " + std::to_string(t * 7));
  }
  return out;
}

TEST(AdaptiveKeepCapTest, SameCountAsCountingEveryDistinctItem) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"few templates", log_lines(300, 3, 1)},
      {"many templates", log_lines(300, 120, 2)},
      {"all distinct", log_lines(300, 1000, 3)},
      {"same line", std::vector<std::string>(100, "cache miss on key 42")},
      {"empty lines", std::vector<std::string>(30, "")},
  };
  for (const Case& c : cases) {
    const uint64_t n = c.items.size();
    // Callers that already hold each item's words pass those instead.
    std::vector<std::vector<std::string>> words;
    for (const std::string& item : c.items) words.push_back(lowercase_words(item));
    const std::vector<std::string_view> views(c.items.begin(), c.items.end());
    const WordLists lists{std::span<const std::string_view>(views)};
    for (uint64_t min_keep : {0u, 1u, 3u, 20u}) {
      for (uint64_t max_keep : {1u, 5u, 40u, 200u, 1000u}) {
        // n / 2 and 2 exercise the truncation and the n <= 2 branch.
        for (uint64_t look : {n, n / 2, uint64_t{2}}) {
          const uint64_t want = counted_in_full(c.items, look, min_keep, max_keep);
          EXPECT_EQ(adaptive_keep_count(std::span<const std::string>(c.items), look, min_keep, max_keep),
                    want)
              << c.name << " n " << look << " min " << min_keep << " max " << max_keep;
          EXPECT_EQ(adaptive_keep_count(std::span<const std::vector<std::string>>(words), look,
                                        min_keep, max_keep),
                    want)
              << c.name << " (words) n " << look << " min " << min_keep << " max " << max_keep;
          EXPECT_EQ(adaptive_keep_count(lists, look, min_keep, max_keep), want)
              << c.name << " (lists) n " << look << " min " << min_keep << " max " << max_keep;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tersify
