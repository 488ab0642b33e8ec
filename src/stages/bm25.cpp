/*
 * Scores documents with fielded BM25 in three passes. The first pass finds each field's length and
 * the per-field average. The second sums length-normalised, weighted counts of query terms per
 * document and counts document frequencies. The third adds each term's idf times its saturated
 * sum. A libstemmer handle is made in the constructor and freed in the destructor; stem returns
 * the word unchanged when no handle or result exists.
 */
#include "stages/bm25.h"

#include <libstemmer.h>

#include <climits>
#include <cmath>
#include <string_view>
#include <unordered_map>

namespace tersify {

std::vector<double> fielded_bm25_scores(const std::vector<std::vector<FieldTerms>>& documents,
                                        const std::vector<Bm25FieldParams>& fields,
                                        const std::unordered_set<std::string>& query_terms,
                                        double k1) {
  const size_t n = documents.size();
  const size_t nf = fields.size();
  std::vector<double> scores(n, 0.0);
  if (n == 0 || nf == 0 || query_terms.empty()) return scores;

  // Field lengths and their averages.
  std::vector<double> length(n * nf, 0.0);
  std::vector<double> average(nf, 0.0);
  for (size_t i = 0; i < n; ++i) {
    // A document with fewer fields than `fields` leaves the rest at length 0; its fields beyond nf
    // are ignored.
    for (size_t f = 0; f < nf && f < documents[i].size(); ++f) {
      double len = 0;
      for (const TermCount& tc : documents[i][f]) len += tc.count;
      length[i * nf + f] = len;
      average[f] += len;
    }
  }
  for (double& a : average) {
    a /= static_cast<double>(n);
    // The floor of 1 keeps the division in norm finite when every document leaves a field empty.
    if (a <= 1.0) a = 1.0;
  }

  // Per document, the weighted counts of the query terms it holds. Walking the
  // documents' own terms keeps the cost linear in their size, not in the query's.
  std::vector<std::unordered_map<std::string_view, double>> weighted(n);
  std::unordered_map<std::string_view, uint32_t> df;
  for (size_t i = 0; i < n; ++i) {
    for (size_t f = 0; f < nf && f < documents[i].size(); ++f) {
      const double norm = (1.0 - fields[f].b) + fields[f].b * length[i * nf + f] / average[f];
      for (const TermCount& tc : documents[i][f]) {
        if (tc.count == 0 || !query_terms.contains(tc.term)) continue;
        auto [it, fresh] = weighted[i].try_emplace(tc.term, 0.0);
        // fresh is true only when the term first enters this document's map, so df counts one per
        // document.
        if (fresh) ++df[tc.term];
        // Example: weight 2, count 3, b 0.75, length 4 against average 2 gives norm 1.75 and adds
        // 6 / 1.75 ≈ 3.43.
        it->second += fields[f].weight * tc.count / norm;
      }
    }
  }
  const double nd = static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) {
    for (const auto& [term, u] : weighted[i]) {
      if (!(u > 0)) continue;
      const double d = df[term];
      // Example: N = 10 and df = 2 give ln(8 / 2.5 + 1) = ln 4.2 ≈ 1.44.
      double idf = std::log((nd - d + 0.5) / (d + 0.5) + 1.0);
      if (!(idf > 0)) idf = 0;
      scores[i] += idf * u / (u + k1);
    }
  }
  return scores;
}

SnowballStemmer::SnowballStemmer(const char* algorithm)
    : stemmer_(sb_stemmer_new(algorithm, "UTF_8")) {}

SnowballStemmer::~SnowballStemmer() {
  if (stemmer_) sb_stemmer_delete(stemmer_);
}

std::string SnowballStemmer::stem(std::string_view word) {
  // libstemmer takes an int length, so longer words come back unchanged.
  if (stemmer_ == nullptr || word.size() > static_cast<size_t>(INT_MAX)) return std::string(word);
  const sb_symbol* out = sb_stemmer_stem(stemmer_, reinterpret_cast<const sb_symbol*>(word.data()),
                                         static_cast<int>(word.size()));
  // A null result means libstemmer ran out of memory.
  if (out == nullptr) return std::string(word);
  return std::string(reinterpret_cast<const char*>(out),
                     static_cast<size_t>(sb_stemmer_length(stemmer_)));
}

}  // namespace tersify
