// Gram token counts put together from word counts agree with counting the phrase and
// its glossary entry whole, for every encoding and the character estimate.
#include "stages/ngram_costs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "stages/ngram.h"
#include "stages/toolout/template.h"
#include "tokens.h"
#include "vocab.h"

namespace tersify {
namespace {

std::vector<std::string> words_of(const std::string& text) {
  const std::vector<std::string_view> words = whitespace_words(text);
  return {words.begin(), words.end()};
}

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/ngram/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(NgramCostsTest, WordSumsMatchWholeCounts) {
  // Chunk-pattern corners: contractions, digit runs, punctuation runs that a ";"
  // joins, marks, CJK without spaces, special-token texts inside words, "=" before
  // letters, emoji, and words that repeat so that they are summed.
  const std::string corners =
      "don't It's we'LL 12345 1,000,000 v2.0.1 ...and --flag=value (see below); "
      "e\xCC\x81t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87 "
      "<|endoftext|> a<|endoftext|>b <|fim_prefix|>x =sign ==> \xF0\x9F\x98\x80\xF0\x9F\x98\x80 "
      "\xC2\xA0nbsp-free? end. ;; don't 12345 ...and --flag=value =sign end. ";
  const std::vector<std::string> texts = {corners + corners, fixture("sqlite3.1.txt"),
                                          fixture("tmux-options.1.txt").substr(0, 6000)};
  std::vector<std::unique_ptr<TokenCounter>> counters;
  for (Encoding e : kAllEncodings) {
    counters.push_back(std::make_unique<BpeTokenCounter>(bpe_for(e), "tiktoken", true));
  }
  counters.push_back(std::make_unique<HeuristicTokenCounter>("approx(anthropic)"));

  std::mt19937 rng(9);
  for (const std::string& text : texts) {
    std::map<std::string, uint32_t> ids;
    std::vector<std::string> vocabulary;
    std::vector<uint32_t> sequence;
    for (const std::string& w : words_of(text)) {
      auto [it, added] = ids.try_emplace(w, static_cast<uint32_t>(vocabulary.size()));
      if (added) vocabulary.push_back(w);
      sequence.push_back(it->second);
    }
    // Every word twice, so that every word counts as one a gram may hold.
    const size_t half = sequence.size();
    sequence.insert(sequence.end(), sequence.begin(), sequence.end());
    sequence.push_back(static_cast<uint32_t>(vocabulary.size()));
    const std::vector<std::string_view> words(vocabulary.begin(), vocabulary.end());
    for (size_t k = 0; k < counters.size(); ++k) {
      const TokenCounter& counter = *counters[k];
      const GramCosts costs(counter, words, sequence);
      ASSERT_TRUE(costs.splits());
      for (int sample = 0; sample < 300; ++sample) {
        const auto length = static_cast<uint32_t>(2 + rng() % 31);
        if (half < length) break;
        const auto start = static_cast<uint32_t>(rng() % (half - length + 1));
        const std::string phrase = costs.phrase(start, length);
        const std::string alias = "\xC2\xA7" + std::to_string(1 + rng() % 1200);
        const uint64_t units = costs.alias_units(alias);
        ASSERT_EQ(costs.phrase_tokens(start, length), counter.count(phrase))
            << "counter " << k << ": " << phrase;
        ASSERT_EQ(costs.entry_tokens(alias, units, start, length),
                  counter.count(glossary_entry_cost_text(alias, phrase)))
            << "counter " << k << ": " << alias << " " << phrase;
        ASSERT_EQ(costs.alias_tokens(units), counter.count(alias)) << "counter " << k;
      }
    }
  }
}

}  // namespace
}  // namespace tersify
