// BM25 scoring over documents made of weighted fields, and the Snowball stemmers that
// BM25 tokenizers reduce words with.
//
// The fielded score (BM25F with one saturation): each field normalises its term counts
// by its own length against the field's average, the normalised counts are weighted and
// summed into u, and a query term adds idf(t) * u / (u + k1) when u > 0. A document
// counts once in df(t) however many of its fields hold t, and
// idf(t) = ln((N - df + 0.5) / (df + 0.5) + 1), which is always positive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct sb_stemmer;

namespace tersify {

struct TermCount {
  std::string term;
  uint32_t count = 0;
};

// One field of one document: its distinct terms with their counts.
using FieldTerms = std::vector<TermCount>;

struct Bm25FieldParams {
  double weight = 1.0;
  double b = 0.75;
};

// Scores every document (a list of fields, one per entry of `fields`, in that order)
// against the distinct query terms. A field's average length is raised to 1 when it
// is at most 1. Returns one score per document, in document order; 0 for none.
std::vector<double> fielded_bm25_scores(const std::vector<std::vector<FieldTerms>>& documents,
                                        const std::vector<Bm25FieldParams>& fields,
                                        const std::unordered_set<std::string>& query_terms,
                                        double k1 = 1.2);

// One Snowball stemmer (libstemmer, UTF-8). Not thread-safe: make one per call.
class SnowballStemmer {
 public:
  // `algorithm` is a libstemmer name such as "english" (Porter2) or "french"; an
  // unknown name gives a stemmer that returns words unchanged (valid() is false).
  explicit SnowballStemmer(const char* algorithm);
  ~SnowballStemmer();
  SnowballStemmer(const SnowballStemmer&) = delete;
  SnowballStemmer& operator=(const SnowballStemmer&) = delete;

  bool valid() const { return stemmer_ != nullptr; }
  // The stem of one lowercased word.
  std::string stem(std::string_view word);

 private:
  sb_stemmer* stemmer_;
};

}  // namespace tersify
