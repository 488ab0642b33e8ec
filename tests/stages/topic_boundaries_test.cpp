#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "stages/retrieve_chunk.h"

namespace tersify {
namespace {

// The depth score of every gap by walking out from it on both sides while the
// similarity does not fall.
std::vector<double> walked_depths(const std::vector<std::vector<std::string>>& word_lists) {
  const size_t s_count = word_lists.size();
  const size_t g = s_count - 1;
  std::vector<double> sim(g);
  for (size_t i = 0; i < g; ++i) {
    const auto left = term_frequencies(word_lists, i == 0 ? 0 : i - 1, i + 1);
    const auto right = term_frequencies(word_lists, i + 1, std::min(s_count - 1, i + 2) + 1);
    sim[i] = term_cosine(left, right);
  }
  std::vector<double> depth(g);
  for (size_t i = 0; i < g; ++i) {
    const double s = sim[i];
    double left_peak = s, prev = s;
    for (size_t j = i; j-- > 0;) {
      if (sim[j] < prev) break;
      left_peak = std::max(left_peak, sim[j]);
      prev = sim[j];
    }
    double right_peak = s;
    prev = s;
    for (size_t j = i + 1; j < g; ++j) {
      if (sim[j] < prev) break;
      right_peak = std::max(right_peak, sim[j]);
      prev = sim[j];
    }
    depth[i] = (right_peak - s) + (left_peak - s);
  }
  return depth;
}

// The boundaries the walked depths give, by the rules topic_boundaries documents
// (before long segments are halved, so only texts short enough are compared).
std::vector<size_t> walked_boundaries(const std::vector<std::vector<std::string>>& word_lists) {
  const size_t s_count = word_lists.size();
  if (s_count < 3) return {};
  const size_t g = s_count - 1;
  const std::vector<double> depth = walked_depths(word_lists);
  std::vector<double> sim(g);
  for (size_t i = 0; i < g; ++i) {
    sim[i] = term_cosine(term_frequencies(word_lists, i == 0 ? 0 : i - 1, i + 1),
                         term_frequencies(word_lists, i + 1, std::min(s_count - 1, i + 2) + 1));
  }
  std::vector<double> positive;
  for (double d : depth) {
    if (d > 0) positive.push_back(d);
  }
  if (positive.empty()) return {};
  double mean = 0;
  for (double d : positive) mean += d;
  mean /= static_cast<double>(positive.size());
  double var = 0;
  for (double d : positive) var += (d - mean) * (d - mean);
  const double depth_threshold = mean + 0.5 * std::sqrt(var / static_cast<double>(positive.size()));
  double sim_sum = 0;
  for (double s : sim) sim_sum += s;
  const double sim_threshold = 0.6 * (sim_sum / static_cast<double>(g));
  std::vector<size_t> bounds;
  std::optional<size_t> last;
  for (size_t i = 1; i + 3 <= s_count; ++i) {
    const bool local_max = depth[i] >= depth[i - 1] && (i == g - 1 || depth[i] >= depth[i + 1]);
    if (!local_max || !(depth[i] > 0) || depth[i] < depth_threshold) continue;
    if (sim[i] > sim_threshold) continue;
    if (last && i - *last < 2) continue;
    bounds.push_back(i);
    last = i;
  }
  return bounds;
}

// Sentences drawn from a few topics, some repeated word for word so that neighbouring
// similarities are equal over long stretches.
std::vector<std::vector<std::string>> sentences(size_t n, size_t topics, size_t vocabulary,
                                                uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<std::string>> out;
  size_t topic = 0;
  for (size_t i = 0; i < n; ++i) {
    if (rng() % 9 == 0) topic = rng() % topics;
    if (!out.empty() && rng() % 3 == 0) {
      out.push_back(out.back());
      continue;
    }
    std::vector<std::string> words;
    const size_t count = rng() % 6;  // sometimes none
    for (size_t w = 0; w < count; ++w) {
      words.push_back("t" + std::to_string(topic) + "w" + std::to_string(rng() % vocabulary));
    }
    out.push_back(words);
  }
  return out;
}

TEST(TopicBoundariesTest, SameBoundariesAsWalkingOutFromEveryGap) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> words;
  };
  const Case cases[] = {
      {"topics with repeats", sentences(400, 4, 6, 1)},
      {"one topic, few words", sentences(400, 1, 3, 2)},
      {"many topics", sentences(400, 30, 20, 3)},
      {"identical sentences", std::vector<std::vector<std::string>>(200, {"cache", "server"})},
      {"alternating", [] {
         std::vector<std::vector<std::string>> w;
         for (int i = 0; i < 100; ++i) w.push_back({i % 2 ? "alpha" : "omega", "common"});
         return w;
       }()},
      {"three", sentences(3, 2, 3, 4)},
  };
  for (const Case& c : cases) {
    // One character a sentence: no segment is long enough to be halved.
    const std::vector<size_t> chars(c.words.size(), 1);
    EXPECT_EQ(topic_boundaries(c.words, chars), walked_boundaries(c.words)) << c.name;
  }
}

// In a text of a few sentences the last gap often decides whether its neighbour is a
// local maximum, and the peaks near the end climb to it.
TEST(TopicBoundariesTest, ShortTextsAgreeWithWalkingOut) {
  std::mt19937 rng(9);
  size_t split = 0;
  for (uint32_t round = 0; round < 2000; ++round) {
    const size_t n = 4 + rng() % 9;
    const auto words = sentences(n, 1 + rng() % 3, 2 + rng() % 4, 100 + round);
    const std::vector<size_t> chars(n, 1);
    const std::vector<size_t> expected = walked_boundaries(words);
    split += !expected.empty();
    ASSERT_EQ(topic_boundaries(words, chars), expected) << "round " << round << ", " << n
                                                        << " sentences";
  }
  EXPECT_GT(split, 200u);
}

}  // namespace
}  // namespace tersify
