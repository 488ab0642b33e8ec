/*
 * Ranks the chunks of one text against a query with BM25. The language is detected once over all
 * chunks and chooses the stop words and Snowball stemmer of the Bm25Tokenizer held by ChunkIndex.
 * ChunkIndex tokenizes every chunk and builds the postings that bm25_scores walks. query_scores
 * takes the query tokens for that language from QueryTokens, which keeps one list per language,
 * ranks the chunks, and for short queries or flat rankings adds feedback terms from the best
 * chunks and scores again term by term.
 */
#include "stages/retrieve_query.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "langdetect.h"
#include "provider/shorten_segments.h"
#include "stages/bm25.h"
#include "stages/retrieve_select.h"
#include "words.h"

namespace tersify {

namespace {

struct LanguageInfo {
  std::string_view iso3;
  std::string_view iso1;  // stop-word list
  const char* stemmer;    // libstemmer algorithm
};

// Entry i serves TokenizerLanguage value i, so the order must match the enum.
constexpr std::array<LanguageInfo, 17> kLanguages = {{
    {"arb", "ar", "arabic"},     {"dan", "da", "danish"},   {"nld", "nl", "dutch"},
    {"eng", "en", "english"},    {"fra", "fr", "french"},   {"deu", "de", "german"},
    {"ell", "el", "greek"},      {"hun", "hu", "hungarian"}, {"ita", "it", "italian"},
    {"nob", "no", "norwegian"},  {"por", "pt", "portuguese"}, {"ron", "ro", "romanian"},
    {"rus", "ru", "russian"},    {"spa", "es", "spanish"},  {"swe", "sv", "swedish"},
    {"tam", "ta", "tamil"},      {"tur", "tr", "turkish"},
}};

// Stop-word sets of the tokenizer languages, looked up once per language and shared
// by every call afterwards.
const StopWordSet& tokenizer_stop_words(TokenizerLanguage lang) {
  // The mutex makes the first lookup of each language happen once, even when calls race.
  static std::mutex mu;
  static std::array<const StopWordSet*, 17> memo{};
  const size_t i = static_cast<size_t>(lang);
  std::lock_guard<std::mutex> lock(mu);
  if (memo[i] == nullptr) memo[i] = &stop_word_set(kLanguages[i].iso1);
  return *memo[i];
}

// Never negative for df <= n; for n 10 and df 1 it gives log(9.5 / 1.5 + 1), about 1.99.
double idf(double n, double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1.0); }

}  // namespace

TokenizerLanguage detect_corpus_language(std::string_view text) {
  // The whole text: a long opening in one language must not decide for the rest.
  const LanguageGuess guess = detect_language(text);
  // The negation sends a NaN confidence to English as well.
  if (!(guess.confidence > 0.9)) return TokenizerLanguage::English;
  std::string_view code = guess.code;
  // The table keys Arabic and Norwegian as "arb" and "nob", so the detector's "ara" and "nor" are
  // mapped onto them.
  if (code == "ara") code = "arb";
  if (code == "nor") code = "nob";
  for (size_t i = 0; i < kLanguages.size(); ++i) {
    if (kLanguages[i].iso3 == code) return static_cast<TokenizerLanguage>(i);
  }
  return TokenizerLanguage::English;
}

struct Bm25Tokenizer::Impl {
  explicit Impl(TokenizerLanguage lang)
      : language(lang),
        stop(tokenizer_stop_words(lang)),
        stemmer(kLanguages[static_cast<size_t>(lang)].stemmer) {}
  TokenizerLanguage language;
  const StopWordSet& stop;
  SnowballStemmer stemmer;
};

Bm25Tokenizer::Bm25Tokenizer(TokenizerLanguage language)
    : impl_(std::make_unique<Impl>(language)) {}
Bm25Tokenizer::~Bm25Tokenizer() = default;

// Stop words are tested on the lowercased form before stemming. Repeats are kept, since their
// counts feed term frequency.
std::vector<std::string> Bm25Tokenizer::tokenize(std::string_view text) {
  std::vector<std::string> out;
  for (const std::string& w : lowercase_words(text)) {
    if (impl_->stop.contains(w)) continue;
    std::string t = impl_->stemmer.stem(w);
    if (!t.empty()) out.push_back(std::move(t));
  }
  return out;
}

TokenizerLanguage Bm25Tokenizer::language() const { return impl_->language; }

QueryTokens::QueryTokens(const std::vector<std::string>& query_words) {
  for (size_t i = 0; i < query_words.size(); ++i) {
    if (i > 0) joined_ += ' ';
    joined_ += query_words[i];
  }
}

const std::vector<std::string>& QueryTokens::tokens(Bm25Tokenizer& tokenizer) {
  // The memo is per language, so texts in different languages each get their own tokenization of
  // the same joined query.
  std::optional<std::vector<std::string>>& memo = memo_[static_cast<size_t>(tokenizer.language())];
  if (!memo) {
    std::vector<std::string> q = tokenizer.tokenize(joined_);
    std::sort(q.begin(), q.end());
    q.erase(std::unique(q.begin(), q.end()), q.end());
    memo = std::move(q);
  }
  return *memo;
}

ChunkIndex::ChunkIndex(const std::vector<std::string>& chunks)
    : tokenizer([&] {
        std::string all;
        for (size_t i = 0; i < chunks.size(); ++i) {
          if (i > 0) all += ' ';
          all += chunks[i];
        }
        return detect_corpus_language(all);
      }()) {
  uint64_t total = 0;
  tokens.reserve(chunks.size());
  for (const std::string& c : chunks) {
    tokens.push_back(tokenizer.tokenize(c));
    total += tokens.back().size();
    // The views point into tokens.back(), which stays unchanged while tf lives. Chunks are visited
    // in order, so each posting list is ascending by chunk.
    std::unordered_map<std::string_view, uint32_t> tf;
    for (const std::string& t : tokens.back()) ++tf[t];
    for (const auto& [t, count] : tf) postings[std::string(t)].emplace_back(tokens.size() - 1, count);
  }
  // With no chunks avgdl stays 0, which bm25_scores treats as 1.
  if (!chunks.empty()) {
    avgdl = static_cast<float>(static_cast<double>(total) / static_cast<double>(chunks.size()));
  }
}

std::vector<double> bm25_scores(ChunkIndex& index, const std::vector<std::string>& terms) {
  const size_t n = index.tokens.size();
  std::vector<double> scores(n, 0.0);
  if (n == 0) return scores;
  std::string joined;
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += terms[i];
  }
  // The terms are tokenized again here and kept sorted without repeats. A chunk that no token
  // reaches keeps a score of 0.
  std::vector<std::string> q = index.tokenizer.tokenize(joined);
  std::sort(q.begin(), q.end());
  q.erase(std::unique(q.begin(), q.end()), q.end());

  // BM25 over the chunks that hold a looked-up token, found through the postings.
  std::vector<float> component(n, 0.0f);
  std::vector<bool> hit(n, false);
  const float nf = static_cast<float>(n);
  const float avgdl = index.avgdl > 0 ? index.avgdl : 1.0f;
  for (const std::string& u : q) {
    auto it = index.postings.find(u);
    if (it == index.postings.end()) continue;
    const float nu = static_cast<float>(it->second.size());
    const float idf_u = std::log((nf - nu + 0.5f) / (nu + 0.5f) + 1.0f);
    for (const auto& [c, count] : it->second) {
      const float dl = static_cast<float>(index.tokens[c].size());
      const float f = static_cast<float>(count);
      // Example: n 4, and a token found in one chunk with count 2, dl 4 and avgdl 4. The idf is
      // log(3.5 / 1.5 + 1) ≈ 1.20, and it is multiplied by 2 · 2.2 / (2 + 1.2) = 1.375, giving ≈
      // 1.66.
      component[c] +=
          idf_u * (f * (index.k1 + 1.0f) / (f + index.k1 * (1.0f - index.b + index.b * dl / avgdl)));
      hit[c] = true;
    }
  }
  for (size_t c = 0; c < n; ++c) {
    if (hit[c]) scores[c] = static_cast<double>(component[c]);
  }

  // Exact-token bonus for every term found as a whole token.
  const double nd = static_cast<double>(n);
  // Terms are matched as given, untokenized; a term repeated in terms adds its bonus once per
  // repeat.
  for (const std::string& t : terms) {
    auto it = index.postings.find(t);
    if (it == index.postings.end()) continue;
    const double bonus = idf(nd, static_cast<double>(it->second.size()));
    for (const auto& [c, count] : it->second) scores[c] += bonus;
  }
  return scores;
}

void sort_expansion_terms(std::vector<std::pair<std::string, double>>& terms) {
  std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

std::vector<size_t> query_scores(const std::vector<std::string>& chunks,
                                 const std::vector<std::string>& query_words) {
  QueryTokens query(query_words);
  return query_scores(chunks, query);
}

std::vector<size_t> query_scores(const std::vector<std::string>& chunks, QueryTokens& query) {
  const size_t n = chunks.size();
  ChunkIndex index(chunks);
  const std::vector<std::string>& q = query.tokens(index.tokenizer);
  const size_t m = q.size();

  const std::vector<double> base = bm25_scores(index, q);
  // With fewer than three chunks or no query tokens, the plain BM25 ranking stands.
  if (n < 3 || m == 0) return rank_by_score(base);
  const std::vector<size_t> ranked = rank_by_score(base);
  const size_t k = std::min<size_t>(4, n);
  // Five or more tokens keep the first ranking unless it is flat: the top and fourth scores are
  // both positive and within 15%, e.g. 2.0 against 1.8.
  if (m >= 5) {
    const double top = base[ranked[0]], kth = base[ranked[k - 1]];
    const bool flat = top > 0 && kth > 0 && top <= 1.15 * kth;
    if (!flat) return ranked;
  }

  std::string top_text;
  for (size_t r = 0; r < k; ++r) {
    for (const std::string& t : index.tokens[ranked[r]]) {
      if (!top_text.empty()) top_text += ' ';
      top_text += t;
    }
  }
  // The stop list is chosen from the top chunks' own tokens, since the expansion terms are drawn
  // from them.
  const StopWordSet& stop = stop_words_for(top_text);
  const std::unordered_set<std::string_view> qset(q.begin(), q.end());

  // std::map keeps the candidates in byte order; the final sort decides anyway.
  std::map<std::string, double> weight;
  for (size_t r = 0; r < k; ++r) {
    const size_t c = ranked[r];
    const std::vector<std::string>& toks = index.tokens[c];
    if (!(base[c] > 0) || toks.empty()) continue;
    const double dl = static_cast<double>(toks.size());
    std::unordered_map<std::string_view, uint32_t> tf;
    for (const std::string& t : toks) ++tf[t];
    for (const auto& [t, count] : tf) {
      if (count_chars(t) < 2 || stop.contains(t) || qset.contains(t)) continue;
      // A term's weight sums, over the top chunks with a positive score, its share of the chunk's
      // tokens times that score.
      weight[std::string(t)] += (count / dl) * base[c];
    }
  }
  std::vector<std::pair<std::string, double>> expansion(weight.begin(), weight.end());
  sort_expansion_terms(expansion);
  if (expansion.size() > 10) expansion.resize(10);
  if (expansion.empty()) return ranked;

  std::vector<std::pair<std::string, double>> weighted;
  // The query tokens get 0.5 each, and the expansion terms share 0.5 by weight: weights 3 and 1
  // give 0.375 and 0.125.
  for (const std::string& t : q) weighted.emplace_back(t, 0.5);
  double w_sum = 0;
  for (const auto& e : expansion) w_sum += e.second;
  if (w_sum > 0) {
    for (const auto& e : expansion) weighted.emplace_back(e.first, 0.5 * e.second / w_sum);
  }
  std::vector<double> final_scores(n, 0.0);
  for (const auto& [term, w] : weighted) {
    if (w == 0) continue;
    const std::vector<double> s = bm25_scores(index, {term});
    for (size_t i = 0; i < n; ++i) final_scores[i] += w * s[i];
  }
  return rank_by_score(final_scores);
}

}  // namespace tersify
