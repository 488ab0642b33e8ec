#include "select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tersify {
namespace {

uint64_t fnv(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

TEST(SelectTest, FeaturesAreOrderedWordPairs) {
  struct Case {
    const char* text;
    std::vector<uint64_t> features;
  } cases[] = {
      {"", {}},
      {"  ... !!", {}},
      {"alpha", {fnv("alpha\x1F")}},
      {"Alpha", {fnv("alpha\x1F")}},
      {"alpha alpha", {fnv("alpha\x1F" "alpha")}},
      {"alpha beta", {fnv("alpha\x1F" "beta")}},
      {"beta alpha", {fnv("beta\x1F" "alpha")}},
      // Repeated pairs once, in order of first occurrence.
      {"a b a b c", {fnv("a\x1F" "b"), fnv("b\x1F" "a"), fnv("b\x1F" "c")}},
  };
  for (const auto& c : cases) {
    const SelectionCandidate cand = make_candidate(c.text, 7, 0.25);
    EXPECT_EQ(cand.features, c.features) << c.text;
    EXPECT_EQ(cand.cost, 7u);
    EXPECT_EQ(cand.relevance, 0.25);
  }
  EXPECT_EQ(fnv(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv("a"), 0xaf63dc4c8601ec8cull);  // published FNV-1a 64 test vector
}

struct Item {
  const char* text;
  uint64_t cost;
  double relevance;
};

std::vector<size_t> run(const std::vector<Item>& items, uint64_t budget, double rho) {
  std::vector<SelectionCandidate> cands;
  for (const Item& it : items) cands.push_back(make_candidate(it.text, it.cost, it.relevance));
  return select_within_budget(cands, budget, rho);
}

TEST(SelectTest, Selection) {
  struct Case {
    const char* name;
    std::vector<Item> items;
    uint64_t budget;
    double rho;
    std::vector<size_t> chosen;
  } cases[] = {
      {"empty list", {}, 10, 0.5, {}},
      {"zero budget", {{"a b", 1, 1.0}}, 0, 0.5, {}},
      {"cost 0 never chosen", {{"a b", 0, 5.0}, {"c d", 1, 0.1}}, 10, 0.5, {1}},
      {"cost above budget never chosen", {{"a b", 11, 5.0}, {"c d", 1, 0.1}}, 10, 0.5, {1}},
      {"no words and no relevance ends it", {{"...", 1, 0.0}}, 10, 0.5, {}},
      {"no words but relevant", {{"...", 1, 0.2}}, 10, 0.5, {0}},
      // Same text, relevance 0: caps are 1, the first takes all coverage, the second's
      // recomputed gain is 0.
      {"duplicate without relevance", {{"x y z", 1, 0.0}, {"x y z", 1, 0.0}}, 10, 0.5, {0}},
      {"duplicate with relevance", {{"x y z", 1, 1.0}, {"x y z", 1, 1.0}}, 10, 0.5, {0, 1}},
      {"everything fits",
       {{"a b", 2, 0.1}, {"c d", 3, 0.2}, {"a b", 1, 0.3}, {"e", 4, 0.4}},
       10,
       0.5,
       {0, 1, 2, 3}},
      // The costly best ratio is taken first; the next one no longer fits and is dropped,
      // the cheap ones after it still go in.
      {"overrun dropped, cheaper still taken",
       {{"p q r s t u", 6, 1.0}, {"g h i j k", 5, 0.9}, {"m n", 1, 0.0}, {"v w", 1, 0.0}},
       8,
       0.5,
       {0, 2, 3}},
      // Equal ratios: the smaller index goes first, and the result is ascending.
      {"ties by index", {{"c d", 2, 1.0}, {"a b", 2, 1.0}, {"e f", 2, 1.0}}, 4, 0.5, {0, 1}},
      {"ascending not choice order", {{"a b", 1, 0.1}, {"c d", 1, 0.9}}, 2, 0.5, {0, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.items, c.budget, c.rho), c.chosen) << c.name;
}

TEST(SelectTest, CapsLimitCreditForNearDuplicates) {
  // Three copies of one pair with rho 0.5: worth 1, then 0.5, then nothing. With a
  // small relevance the third still goes in on relevance alone; with none it does not.
  std::vector<Item> three = {{"same pair", 1, 0.0}, {"same pair", 1, 0.0}, {"same pair", 1, 0.0}};
  EXPECT_EQ(run(three, 10, 0.5), (std::vector<size_t>{0, 1}));
  for (auto& it : three) it.relevance = 0.01;
  EXPECT_EQ(run(three, 10, 0.5), (std::vector<size_t>{0, 1, 2}));
  // A varied item beats a near-duplicate of the same relevance.
  std::vector<Item> varied = {{"alpha beta gamma", 1, 0.5},
                              {"alpha beta gamma", 1, 0.5},
                              {"delta epsilon zeta", 1, 0.5}};
  EXPECT_EQ(run(varied, 2, 0.5), (std::vector<size_t>{0, 2}));
}

TEST(SelectTest, SpentNeverExceedsBudgetNearTheTopOfTheRange) {
  std::vector<SelectionCandidate> cands = {make_candidate("a b", UINT64_MAX, 1.0),
                                           make_candidate("c d", UINT64_MAX - 1, 1.0),
                                           make_candidate("e f", 1, 1.0)};
  // The cheap one goes first; the first costly one would then overrun (and wrap a naive
  // sum), the second fits exactly.
  EXPECT_EQ(select_within_budget(cands, UINT64_MAX, 0.5), (std::vector<size_t>{1, 2}));
}

TEST(SelectTest, NonNumberRelevanceIsNeverChosen) {
  std::vector<SelectionCandidate> cands = {make_candidate("a b", 1, std::nan("")),
                                           make_candidate("c d", 1, 0.5)};
  EXPECT_EQ(select_within_budget(cands, 10, 0.5), (std::vector<size_t>{1}));
}

}  // namespace
}  // namespace tersify
