// Query scoring for the retrieve stage: ranks the chunks of one text against the words
// of the user's last turn.
//
// Okapi BM25 (k1 1.2, b 0.75, single precision) over tokens stemmed and stop-word
// filtered in the text's language, plus an exact-token bonus; when the query is short
// (at most 4 tokens) or the first ranking is flat, the query is widened with up to 10
// characteristic terms of the best chunks (pseudo-relevance feedback) and scored again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tersify {

enum class TokenizerLanguage : uint8_t {
  Arabic = 0, Danish = 1, Dutch = 2, English = 3, French = 4, German = 5, Greek = 6,
  Hungarian = 7, Italian = 8, Norwegian = 9, Portuguese = 10, Romanian = 11, Russian = 12,
  Spanish = 13, Swedish = 14, Tamil = 15, Turkish = 16,
};

// The language of `text` when detected with confidence above 0.9 and one of the above;
// English otherwise.
TokenizerLanguage detect_corpus_language(std::string_view text);

// Lowercased words, stop words of the language dropped, Snowball-stemmed. Not
// thread-safe (the stemmer); make one per call.
class Bm25Tokenizer {
 public:
  explicit Bm25Tokenizer(TokenizerLanguage language);
  ~Bm25Tokenizer();
  std::vector<std::string> tokenize(std::string_view text);
  TokenizerLanguage language() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The tokenized chunks of one text, built once per query_scores call.
struct ChunkIndex {
  explicit ChunkIndex(const std::vector<std::string>& chunks);
  Bm25Tokenizer tokenizer;
  std::vector<std::vector<std::string>> tokens;  // per chunk, in text order
  // Token to (chunk, count) pairs, chunks ascending.
  std::unordered_map<std::string, std::vector<std::pair<size_t, uint32_t>>> postings;
  float k1 = 1.2f;
  float b = 0.75f;
  float avgdl = 0.0f;
};

// One score per chunk for the terms (joined with spaces and tokenized): BM25 plus, for
// every term found as a whole token in a chunk, the term's idf.
std::vector<double> bm25_scores(ChunkIndex& index, const std::vector<std::string>& terms);

// Weight descending, then term ascending by bytes.
void sort_expansion_terms(std::vector<std::pair<std::string, double>>& terms);

// The query words (joined with spaces) tokenized, sorted and without repeats; each
// language's tokens are made once and reused for every text of the query's call.
class QueryTokens {
 public:
  explicit QueryTokens(const std::vector<std::string>& query_words);
  const std::vector<std::string>& tokens(Bm25Tokenizer& tokenizer);

 private:
  std::string joined_;
  std::array<std::optional<std::vector<std::string>>, 17> memo_;
};

// Every chunk index once, best first. Expects at least two chunks and some query words.
std::vector<size_t> query_scores(const std::vector<std::string>& chunks,
                                 const std::vector<std::string>& query_words);
std::vector<size_t> query_scores(const std::vector<std::string>& chunks, QueryTokens& query);

}  // namespace tersify
