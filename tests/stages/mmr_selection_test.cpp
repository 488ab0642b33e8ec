/*
 * Checks that mmr_selection picks the same chunks, in the same order, as rescoring_mmr, which
 * rescores every remaining candidate against the picks in every round. paragraphs builds random
 * texts over a chosen vocabulary, and some of them hold no words at all. shuffled_ranking gives a
 * random ranking. The test crosses six chunk sets, two ranking seeds, seven lambdas (some outside
 * 0..1) and three keep counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "stages/retrieve_select.h"
#include "words.h"

namespace tersify {
namespace {

// Greedy MMR by its definition: every round scores every remaining candidate against
// every chunk picked so far and takes the highest (ties to the later position).
std::vector<size_t> rescoring_mmr(const std::vector<std::string>& chunks,
                                  const std::vector<size_t>& ranking, uint64_t keep_count,
                                  double lambda) {
  const size_t n = chunks.size();
  std::vector<TermSet> sets;
  for (const std::string& c : chunks) sets.push_back(term_set(lowercase_words(c)));
  std::vector<size_t> positions(n);
  // Inverts the ranking, so positions[c] is the rank of chunk c: ranking {2,0,1} gives positions
  // {1,2,0}. This needs ranking to be a permutation of 0..n-1.
  for (size_t p = 0; p < n; ++p) positions[ranking[p]] = p;
  std::vector<size_t> candidates = ranking;
  std::vector<size_t> selected;
  // Stops at keep_count or when no candidates remain, so a keep of n returns the whole ranking
  // reordered, and a keep of 0 returns nothing.
  while (selected.size() < keep_count && !candidates.empty()) {
    size_t best = 0;
    double best_score = 0;
    for (size_t j = 0; j < candidates.size(); ++j) {
      const double s = mmr_score(candidates[j], selected, sets, positions, n, lambda);
      // j == 0 seeds the best from the first candidate whatever its score, which matters when
      // scores are negative. The !(s < best_score) test lets an equal score take over, so a tie
      // goes to the candidate that stands later in the list.
      if (j == 0 || !(s < best_score)) {
        best = j;
        best_score = s;
      }
    }
    selected.push_back(candidates[best]);
    // erase keeps the remaining candidates in ranking order, so "later" in a tie keeps meaning
    // later in the ranking.
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
  }
  return selected;
}

// Paragraphs over a vocabulary of `vocabulary` words; small vocabularies make many
// chunks share every word, so similarities and values tie often.
std::vector<std::string> paragraphs(size_t n, size_t vocabulary, size_t words, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    std::string p;
    // Each paragraph holds from 1 to `words` words; a vocabulary of 4 with 6 words gives many
    // repeated sets.
    const size_t count = 1 + rng() % words;
    for (size_t w = 0; w < count; ++w) p += "w" + std::to_string(rng() % vocabulary) + " ";
    // About one paragraph in 17 is replaced after its words are drawn, so its term set is empty.
    if (rng() % 17 == 0) p = "... --- ";  // no words at all
    out.push_back(p);
  }
  return out;
}

std::vector<size_t> shuffled_ranking(size_t n, uint32_t seed) {
  std::vector<size_t> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = i;
  // A fresh engine per call means the same seed always yields the same ranking.
  std::shuffle(r.begin(), r.end(), std::mt19937(seed));
  return r;
}

TEST(MmrSelectionTest, PicksWhatRescoringEveryRoundPicks) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"tiny vocabulary", paragraphs(120, 4, 6, 1)},
      {"small vocabulary", paragraphs(120, 18, 40, 2)},
      {"wide vocabulary", paragraphs(120, 500, 30, 3)},
      {"one word each", paragraphs(100, 30, 1, 4)},
      {"identical", std::vector<std::string>(50, "the cache timed out again")},
      {"two", {"alpha beta", "beta gamma"}},
  };
  // Lambdas of 1.5 and -0.5 push the weighting past its usual range, where both versions must
  // still agree.
  const double lambdas[] = {0.0, 0.25, 0.5, 0.7, 1.0, 1.5, -0.5};
  for (const Case& c : cases) {
    const size_t n = c.chunks.size();
    for (uint32_t seed : {11u, 12u}) {
      const std::vector<size_t> ranking = shuffled_ranking(n, seed);
      for (double lambda : lambdas) {
        // n / 3 covers a middle keep; for the "two" case it is 0, so an empty selection is checked
        // as well.
        for (uint64_t keep : {uint64_t{1}, uint64_t{n / 3}, uint64_t{n}}) {
          EXPECT_EQ(mmr_selection(c.chunks, ranking, keep, lambda),
                    rescoring_mmr(c.chunks, ranking, keep, lambda))
              << c.name << " lambda " << lambda << " keep " << keep << " seed " << seed;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tersify
