// Chunk selection and rendering for the retrieve stage: shortens one long text to its
// most relevant chunks, marking where chunks were dropped.
//
// Chunks are ranked against the query (query_scores) or, without one, by TextRank
// centrality, and chosen by budgeted coverage selection (default), maximal marginal
// relevance (mmr) or plain top-k (reorder only). The first, last and pinned chunks
// are always kept. Sentence mode keeps the sentences that hit the query, their
// neighbours, and the first, last and pinned sentences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "stages/retrieve_query.h"
#include "words.h"

namespace tersify {

// "{}" is the number of chunks dropped at that place / in total.
inline constexpr std::string_view CHUNKS_OMITTED_MARKER = "[\u2026 {} chunk(s) omitted \u2026]";
inline constexpr std::string_view CHUNKS_REORDERED_MARKER =
    "[\u2026 {} chunk(s) omitted, kept chunks reordered by relevance \u2026]";

struct RetrieveSettings {
  double keep_ratio = 0.5;
  uint64_t min_segment_chars = 600;
  bool reorder = false;
  bool mmr = false;
  double mmr_lambda = 0.5;
  bool sentence = false;
};

// The query words of one stage call and what is derived from them alone, derived once
// per stop-word list or tokenizer language and shared by all the call's texts (the
// query grows with the conversation, so once per text would make the call quadratic).
class RetrieveQuery {
 public:
  explicit RetrieveQuery(const std::vector<std::string>& words);
  const std::vector<std::string>& words() const { return words_; }
  // The distinct words of two bytes or more that `stop` does not hold.
  const std::unordered_set<std::string>& sentence_terms(const StopWordSet& stop);
  QueryTokens& tokens() { return tokens_; }

 private:
  const std::vector<std::string>& words_;
  std::unordered_map<const StopWordSet*, std::unordered_set<std::string>> sentence_terms_;
  QueryTokens tokens_;
};

// The shortened text, or nothing when the text should stay as it is.
std::optional<std::string> compress_text(std::string_view text,
                                         const std::vector<std::string>& query_words,
                                         const RetrieveSettings& settings);
std::optional<std::string> compress_text(std::string_view text, RetrieveQuery& query,
                                         const RetrieveSettings& settings);

// All indices, score descending; ties and NaN comparisons by the smaller index.
std::vector<size_t> rank_by_score(const std::vector<double>& scores);

// Appends 0, then n - 1, when missing.
void keep_first_and_last(std::vector<size_t>& indices, size_t n);

// `indices` with `pinned` added, ascending, without repeats.
std::vector<size_t> merge_pinned(const std::vector<size_t>& pinned, std::vector<size_t> indices);

// Kept chunks in index order, each run of dropped chunks replaced by one
// CHUNKS_OMITTED_MARKER, joined with `separator`.
std::string render_kept_chunks(const std::vector<std::string>& chunks,
                               const std::vector<size_t>& kept, std::string_view separator);

using TermSet = std::unordered_set<std::string>;

TermSet term_set(const std::vector<std::string>& words);

// lambda * (n - position) / n - (1 - lambda) * (largest Jaccard similarity to a
// selected chunk).
double mmr_score(size_t candidate, const std::vector<size_t>& selected,
                 const std::vector<TermSet>& term_sets, const std::vector<size_t>& positions,
                 size_t n, double lambda);

// Greedy MMR: up to `keep_count` chunks, each the one of highest mmr_score against
// those picked before it (ties to the later ranking position). `ranking` lists every
// chunk index, most relevant first.
std::vector<size_t> mmr_selection(const std::vector<std::string>& chunks,
                                  const std::vector<size_t>& ranking, uint64_t keep_count,
                                  double lambda);

// UAX #29 sentences, trimmed, empty ones skipped, each fenced block one sentence, as
// owned strings.
std::vector<std::string> trimmed_sentences(std::string_view text);

// Centrality scores of the chunks (30 power iterations over word-overlap similarity).
std::vector<double> textrank_scores(const std::vector<std::string>& chunks);

}  // namespace tersify
