/*
 * Decides which parts of one text the retrieve stage keeps, and renders the result. compress_text
 * either runs sentence_mode, which keeps sentences holding query terms and their neighbours, or
 * cuts the text with chunk_text, collects pinned chunks and ranks the chunks: by BM25 against the
 * query, by TextRank without one, or, past 2000 chunks, by keeping head and tail. The ranking then
 * feeds a word-budgeted selection, a plain top-k or an MMR pick, and the first, last and pinned
 * chunks are added. render_kept_chunks joins the kept chunks with the chunk separator and a count
 * marker for each run of dropped ones, unless reorder lays them out by relevance with one marker
 * at the end.
 */
#include "stages/retrieve_select.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "provider/shorten_segments.h"
#include "select.h"
#include "stages/adaptive_keep.h"
#include "stages/retrieve_chunk.h"
#include "stages/retrieve_pinned.h"
#include "stages/retrieve_query.h"
#include "words.h"

namespace tersify {

namespace {

// TextRank fills an n by n matrix of doubles; at this cap that is 4 million entries, 32 MB.
constexpr size_t kMaxTextRankChunks = 2000;
constexpr double kSelectionRho = 0.3;

std::string fill_marker(std::string_view marker, uint64_t count) {
  std::string out;
  // The count replaces the first "{}" in the marker: a marker "({} more)" with count 3 gives "(3
  // more)".
  const size_t at = marker.find("{}");
  out.append(marker.substr(0, at));
  out.append(std::to_string(count));
  out.append(marker.substr(at + 2));
  return out;
}

// max(1, ceil(x)) as u64, saturating; NaN counts as 0.
uint64_t ceil_count(double x) {
  const double c = std::ceil(x);
  if (!(c >= 1.0)) return 1;
  // This is 2^64 as a double, and anything at or past it saturates. Example: 0.3 × 7 = 2.1 gives
  // 3, while 0 or NaN gives 1.
  if (c >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(c);
}

void sort_unique(std::vector<size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Words of a sentence, each character lowercased on its own (simple case mapping).
std::vector<std::string> simple_lower_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : word_spans(text)) {
    std::string lw;
    int32_t i = 0;
    const int32_t len = static_cast<int32_t>(w.size());
    while (i < len) {
      const int32_t start = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const uint8_t*>(w.data()), i, len, c);
      // A negative code point marks an ill-formed sequence, whose bytes are copied as they are.
      if (c < 0) {
        lw.append(w.substr(start, i - start));
        continue;
      }
      const UChar32 l = u_tolower(c);
      char buf[4];
      int32_t n = 0;
      UBool err = false;
      // Any code point fits in four UTF-8 bytes, so the buffer is large enough.
      U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, l, err);
      (void)err;
      lw.append(buf, n);
    }
    out.push_back(std::move(lw));
  }
  return out;
}

std::optional<std::string> sentence_mode(std::string_view text, RetrieveQuery& query,
                                         const RetrieveSettings& settings) {
  if (query.words().empty()) return std::nullopt;
  std::vector<std::string> sentences = trimmed_sentences(text);
  // With fewer than two sentences, this falls back to the text's chunks, which may be split by
  // paragraphs or lines instead.
  if (sentences.size() < 2) sentences = chunk_text(text).chunks;
  const size_t n = sentences.size();
  if (n <= 2) return std::nullopt;

  // These are the query words of at least two bytes that are not in the text's stop list; the set
  // is built once per stop list and reused.
  const std::unordered_set<std::string>& terms = query.sentence_terms(stop_words_for(text));
  if (terms.empty()) return std::nullopt;

  std::vector<uint64_t> hits(n, 0);
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    std::unordered_set<std::string> seen;
    for (std::string& w : simple_lower_words(sentences[i])) {
      // hits counts distinct query terms, so a term repeated within a sentence counts once.
      if (terms.contains(w) && seen.insert(std::move(w)).second) ++hits[i];
    }
    any = any || hits[i] > 0;
  }
  if (!any) return std::nullopt;

  const std::vector<size_t> pinned_list = pinned_chunks(sentences);
  std::vector<bool> pinned(n, false);
  for (size_t p : pinned_list) pinned[p] = true;
  std::vector<bool> keep(n, false);
  // The first sentence is always kept, and through i == n - 1 so is the last. Others stay when
  // they or a neighbour hit, or when they are pinned.
  keep[0] = true;
  for (size_t i = 1; i < n; ++i) {
    keep[i] = hits[i - 1] > 0 || hits[i] > 0 || (i < n - 1 && hits[i + 1] > 0) || i == n - 1 ||
              pinned[i];
  }

  const uint64_t target = ceil_count(settings.keep_ratio * static_cast<double>(n));
  uint64_t kept_count = static_cast<uint64_t>(std::count(keep.begin(), keep.end(), true));
  if (kept_count > target) {
    size_t best = 0;
    for (size_t i = 0; i < n; ++i) {
      // ">=" picks the last sentence with the most hits, and that sentence is never dropped below.
      if (hits[i] >= hits[best]) best = i;
    }
    std::vector<size_t> removable;
    for (size_t i = 1; i + 1 < n; ++i) {
      if (keep[i] && !pinned[i] && i != best) removable.push_back(i);
    }
    // Sentences with the fewest hits go first, and earlier ones first among equals. The first,
    // last, pinned and best sentences are never dropped, so the kept count can stay above target.
    std::stable_sort(removable.begin(), removable.end(),
                     [&](size_t a, size_t b) { return hits[a] < hits[b]; });
    const uint64_t drop = std::min<uint64_t>(kept_count - target, removable.size());
    for (uint64_t j = 0; j < drop; ++j) keep[removable[j]] = false;
  }

  std::vector<size_t> kept;
  for (size_t i = 0; i < n; ++i) {
    if (keep[i]) kept.push_back(i);
  }
  // Nothing dropped means there is nothing to shorten. The kept sentences are joined with "\n\n",
  // whatever separator the chunks had.
  if (kept.size() == n) return std::nullopt;
  return render_kept_chunks(sentences, kept, "\n\n");
}

std::vector<size_t> budgeted_selection(const std::vector<std::string>& chunks,
                                       const std::vector<size_t>& ranking, uint64_t keep_count,
                                       const RetrieveSettings& settings) {
  const size_t n = chunks.size();
  std::vector<uint64_t> cost(n);
  uint64_t total = 0, min_cost = std::numeric_limits<uint64_t>::max();
  for (size_t i = 0; i < n; ++i) {
    // Cost is the chunk's word count, at least 1 so that empty chunks still cost something.
    cost[i] = std::max<uint64_t>(1, lowercase_words(chunks[i]).size());
    total += cost[i];
    min_cost = std::min(min_cost, cost[i]);
  }
  uint64_t budget = 0;
  // With a ratio strictly between 0 and 1, the budget is that share of all words: 0.25 of 403
  // words gives 101. Otherwise it is the summed cost of the top adaptive_keep_count chunks of the
  // ranking.
  if (settings.keep_ratio > 0 && settings.keep_ratio < 1) {
    const double b = std::ceil(settings.keep_ratio * static_cast<double>(total));
    budget = b >= 18446744073709551615.0 ? std::numeric_limits<uint64_t>::max()
                                         : static_cast<uint64_t>(b);
  } else {
    const uint64_t k = adaptive_keep_count(std::span<const std::string>(chunks), n, 1, keep_count);
    for (uint64_t p = 0; p < k && p < n; ++p) budget += cost[ranking[p]];
  }
  // The budget never falls below the cheapest chunk's cost.
  budget = std::max(budget, min_cost);

  std::vector<double> relevance(n, 0.0);
  for (size_t p = 0; p < n; ++p) {
    // Relevance falls linearly with rank: with n 4, the ranks get 1, 0.75, 0.5 and 0.25.
    relevance[ranking[p]] = static_cast<double>(n - p) / static_cast<double>(n);
  }
  std::vector<SelectionCandidate> candidates;
  candidates.reserve(n);
  for (size_t i = 0; i < n; ++i) candidates.push_back(make_candidate(chunks[i], cost[i], relevance[i]));
  return select_within_budget(candidates, budget, kSelectionRho);
}

double jaccard(const TermSet& a, const TermSet& b) {
  if (a.empty() || b.empty()) return 0.0;
  const TermSet& small = a.size() <= b.size() ? a : b;
  const TermSet& large = a.size() <= b.size() ? b : a;
  size_t common = 0;
  for (const std::string& t : small) common += large.contains(t) ? 1 : 0;
  // Intersection over union: sets of 3 and 4 words sharing 2 give 2 / 5 = 0.4. Membership is
  // checked from the smaller set.
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

// Term sets of the chunks as sorted word ids: the pairwise comparisons of TextRank
// and MMR become merges of integers.
std::vector<std::vector<uint32_t>> id_term_sets(const std::vector<std::string>& chunks) {
  std::unordered_map<std::string, uint32_t> ids;
  std::vector<std::vector<uint32_t>> sets(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    for (std::string& w : lowercase_words(chunks[i])) {
      // Ids are shared across chunks and given in order of first appearance, so equal words get
      // equal ids.
      sets[i].push_back(ids.try_emplace(std::move(w), static_cast<uint32_t>(ids.size())).first->second);
    }
    std::sort(sets[i].begin(), sets[i].end());
    sets[i].erase(std::unique(sets[i].begin(), sets[i].end()), sets[i].end());
  }
  return sets;
}

// Both lists must be sorted ascending without repeats; one merge pass counts the shared ids.
size_t common_count(const std::vector<uint32_t>& x, const std::vector<uint32_t>& y) {
  size_t common = 0;
  auto a = x.begin(), b = y.begin();
  while (a != x.end() && b != y.end()) {
    if (*a < *b) {
      ++a;
    } else if (*b < *a) {
      ++b;
    } else {
      ++common;
      ++a;
      ++b;
    }
  }
  return common;
}

double id_jaccard(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.empty() || b.empty()) return 0.0;
  const size_t common = common_count(a, b);
  return static_cast<double>(common) / static_cast<double>(a.size() + b.size() - common);
}

double mmr_value(size_t position, size_t n, double most, double lambda) {
  // Rank relevance weighted by lambda, less the highest similarity to a pick weighted by 1 -
  // lambda: n 10, position 0, similarity 0.5 and lambda 0.7 give 0.7 - 0.15 = 0.55.
  return (static_cast<double>(n - position) / static_cast<double>(n)) * lambda - most * (1 - lambda);
}

// Kept for weights outside [0, 1], where a larger similarity need not lower the value
// and the lazy walk's bounds do not hold.
std::vector<size_t> mmr_selection_full_scan(const std::vector<std::vector<uint32_t>>& sets,
                                            const std::vector<size_t>& ranking,
                                            uint64_t keep_count, double lambda) {
  const size_t n = sets.size();
  std::vector<size_t> positions(n);
  for (size_t p = 0; p < n; ++p) positions[ranking[p]] = p;
  std::vector<size_t> candidates = ranking;
  std::vector<size_t> selected;
  std::vector<double> most(n, 0.0);
  std::vector<double> score(candidates.size());
  while (selected.size() < keep_count && !candidates.empty()) {
    for (size_t j = 0; j < candidates.size(); ++j) {
      score[j] = mmr_value(positions[candidates[j]], n, most[candidates[j]], lambda);
    }
    size_t best = 0;
    for (size_t j = 1; j < candidates.size(); ++j) {
      // On ties the later candidate wins, which is the later ranking position.
      if (!(score[j] < score[best])) best = j;
    }
    const size_t pick = candidates[best];
    selected.push_back(pick);
    candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(best));
    for (size_t c : candidates) {
      // Only the newest pick can raise a candidate's highest similarity, so one Jaccard per
      // remaining candidate per round is enough.
      const double sim = id_jaccard(sets[c], sets[pick]);
      if (sim > most[c]) most[c] = sim;
    }
  }
  return selected;
}

}  // namespace

std::vector<size_t> mmr_selection(const std::vector<std::string>& chunks,
                                  const std::vector<size_t>& ranking, uint64_t keep_count,
                                  double lambda) {
  const size_t n = chunks.size();
  const std::vector<std::vector<uint32_t>> sets = id_term_sets(chunks);
  if (!(lambda >= 0.0 && lambda <= 1.0)) {
    return mmr_selection_full_scan(sets, ranking, keep_count, lambda);
  }
  // With the weight in [0, 1] a chunk's value only falls as chunks are picked, so a
  // value computed against fewer picks bounds the current one from above. Candidates
  // wait in a heap under such bounds (ties: the later ranking position first, as the
  // full scan picks the last of equal values); the top is brought up to date against
  // the picks it has not seen, and is picked once it stays on top while current. Its
  // value is then exactly the full scan's, and no other candidate can beat it.
  struct Entry {
    double value;
    size_t position;
  };
  const auto lower = [](const Entry& a, const Entry& b) {
    // a sorts below b when its value is lower, or when the values are equal and its position is
    // earlier. The heap top therefore has the highest value, and on ties the latest position.
    return a.value < b.value || (!(b.value < a.value) && a.position < b.position);
  };
  std::vector<Entry> heap;
  heap.reserve(n);
  for (size_t p = 0; p < n; ++p) heap.push_back({mmr_value(p, n, 0.0, lambda), p});
  std::make_heap(heap.begin(), heap.end(), lower);
  std::vector<double> most(n, 0.0);
  std::vector<size_t> seen(n, 0);  // picks already folded into most
  std::vector<size_t> selected;
  while (selected.size() < keep_count && !heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), lower);
    Entry top = heap.back();
    heap.pop_back();
    const size_t c = ranking[top.position];
    // When seen matches the pick count, the entry's value is current, and being on top it is the
    // pick.
    if (seen[c] == selected.size()) {
      selected.push_back(c);
      continue;
    }
    // A similarity of 1 is the largest there is: later picks cannot raise it.
    for (size_t k = seen[c]; k < selected.size() && most[c] < 1.0; ++k) {
      const double sim = id_jaccard(sets[c], sets[selected[k]]);
      if (sim > most[c]) most[c] = sim;
    }
    // The entry goes back with its exact value, and it is picked if it comes to the top again
    // before any other pick.
    seen[c] = selected.size();
    top.value = mmr_value(top.position, n, most[c], lambda);
    heap.push_back(top);
    std::push_heap(heap.begin(), heap.end(), lower);
  }
  return selected;
}

std::vector<size_t> rank_by_score(const std::vector<double>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), 0);
  // Larger first; NaN compares as "not greater", so such pairs stay in index order.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  return order;
}

void keep_first_and_last(std::vector<size_t>& indices, size_t n) {
  // Indices are appended, not sorted; in the reorder path, 0 and n - 1 therefore come after the
  // chosen and pinned chunks.
  if (n == 0) return;
  if (std::find(indices.begin(), indices.end(), 0) == indices.end()) indices.push_back(0);
  if (std::find(indices.begin(), indices.end(), n - 1) == indices.end()) indices.push_back(n - 1);
}

std::vector<size_t> merge_pinned(const std::vector<size_t>& pinned, std::vector<size_t> indices) {
  indices.insert(indices.end(), pinned.begin(), pinned.end());
  sort_unique(indices);
  return indices;
}

std::string render_kept_chunks(const std::vector<std::string>& chunks,
                               const std::vector<size_t>& kept, std::string_view separator) {
  std::vector<bool> keep(chunks.size(), false);
  for (size_t k : kept) {
    // Indices at or past chunks.size() are ignored, and repeats only set the same flag again.
    if (k < chunks.size()) keep[k] = true;
  }
  std::string out;
  bool first = true;
  auto emit = [&](std::string_view piece) {
    if (!first) out.append(separator);
    out.append(piece);
    first = false;
  };
  uint64_t dropped = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    if (!keep[i]) {
      ++dropped;
      continue;
    }
    // Each run of dropped chunks, including a leading or trailing one, becomes one marker: five
    // chunks keeping 1 and 4 render marker(1), chunk 1, marker(2), chunk 4.
    if (dropped > 0) emit(fill_marker(CHUNKS_OMITTED_MARKER, dropped));
    dropped = 0;
    emit(chunks[i]);
  }
  if (dropped > 0) emit(fill_marker(CHUNKS_OMITTED_MARKER, dropped));
  return out;
}

TermSet term_set(const std::vector<std::string>& words) { return TermSet(words.begin(), words.end()); }

double mmr_score(size_t candidate, const std::vector<size_t>& selected,
                 const std::vector<TermSet>& term_sets, const std::vector<size_t>& positions,
                 size_t n, double lambda) {
  double most = 0.0;
  for (size_t s : selected) {
    const double sim = jaccard(term_sets[candidate], term_sets[s]);
    if (sim > most) most = sim;
  }
  // This is the same value as mmr_value, but over string term sets, with the similarity recomputed
  // against every selected chunk.
  return mmr_value(positions[candidate], n, most, lambda);
}

std::vector<std::string> trimmed_sentences(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view s : sentence_list(text)) out.emplace_back(s);
  return out;
}

std::vector<double> textrank_scores(const std::vector<std::string>& chunks) {
  const size_t n = chunks.size();
  // Every chunk starts with rank 1 / n.
  std::vector<double> r(n, n ? 1.0 / static_cast<double>(n) : 0.0);
  if (n == 0) return r;
  const std::vector<std::vector<uint32_t>> sets = id_term_sets(chunks);
  std::vector<double> logs(n);
  for (size_t i = 0; i < n; ++i) logs[i] = std::log(static_cast<double>(sets[i].size()) + 1.0);
  std::vector<double> sim(n * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      // Similarity is shared words over log(|A| + 1) + log(|B| + 1): two chunks of 3 distinct
      // words sharing 1 get 1 / (2 ln 4) ≈ 0.36. A pair of empty chunks is skipped.
      const double denom = logs[i] + logs[j];
      if (!(denom > 0)) continue;
      const size_t common = common_count(sets[i], sets[j]);
      sim[i * n + j] = sim[j * n + i] = static_cast<double>(common) / denom;
    }
  }
  std::vector<double> out(n, 0.0);
  for (size_t j = 0; j < n; ++j) {
    // out[j] is chunk j's total edge weight; a chunk with none passes on no rank.
    for (size_t k = 0; k < n; ++k) out[j] += sim[j * n + k];
  }
  const double teleport = (1.0 - 0.85) / static_cast<double>(n);
  std::vector<double> next(n);
  // This runs 30 fixed rounds of PageRank with damping 0.85, with no convergence test.
  for (int iter = 0; iter < 30; ++iter) {
    for (size_t i = 0; i < n; ++i) {
      double v = teleport;
      const double* row = &sim[i * n];  // the matrix is symmetric: row i is column i
      for (size_t j = 0; j < n; ++j) {
        if (out[j] > 0) v = v + (row[j] / out[j]) * 0.85 * r[j];
      }
      next[i] = v;
    }
    r.swap(next);
  }
  return r;
}

RetrieveQuery::RetrieveQuery(const std::vector<std::string>& words)
    : words_(words), tokens_(words) {}

const std::unordered_set<std::string>& RetrieveQuery::sentence_terms(const StopWordSet& stop) {
  // Memoized by the stop list's address, so each distinct StopWordSet object builds its term set
  // once.
  auto [it, fresh] = sentence_terms_.try_emplace(&stop);
  if (fresh) {
    for (const std::string& w : words_) {
      // w.size() counts bytes, so a one-letter word encoded in two bytes still passes.
      if (w.size() >= 2 && !stop.contains(w)) it->second.insert(w);
    }
  }
  return it->second;
}

std::optional<std::string> compress_text(std::string_view text,
                                         const std::vector<std::string>& query_words,
                                         const RetrieveSettings& settings) {
  RetrieveQuery query(query_words);
  return compress_text(text, query, settings);
}

std::optional<std::string> compress_text(std::string_view text, RetrieveQuery& query,
                                         const RetrieveSettings& settings) {
  if (settings.sentence) return sentence_mode(text, query, settings);
  const std::vector<std::string>& query_words = query.words();

  Chunks chunked = chunk_text(text);
  const std::vector<std::string>& chunks = chunked.chunks;
  const size_t n = chunks.size();
  if (n < 2) return std::nullopt;
  // At least one chunk is kept: n 10 with ratio 0.25 gives 3. A count reaching n leaves nothing to
  // drop.
  const uint64_t keep_count = ceil_count(settings.keep_ratio * static_cast<double>(n));
  if (keep_count >= n) return std::nullopt;
  const std::vector<size_t> pinned = pinned_chunks(chunks);

  std::vector<size_t> ranking;
  if (!query_words.empty()) {
    ranking = query_scores(chunks, query.tokens());
  } else if (n <= kMaxTextRankChunks) {
    ranking = rank_by_score(textrank_scores(chunks));
  } else {
    // Too many chunks to score without a query: keep the head and the tail.
    const uint64_t head = std::min<uint64_t>(std::max<uint64_t>(1, 2 * keep_count / 3), n);
    const uint64_t tail = keep_count > head ? keep_count - head : 0;
    std::vector<size_t> kept;
    for (uint64_t i = 0; i < head; ++i) kept.push_back(i);
    for (uint64_t i = n - tail; i < n; ++i) kept.push_back(i);
    keep_first_and_last(kept, n);
    sort_unique(kept);
    return render_kept_chunks(chunks, merge_pinned(pinned, std::move(kept)), chunked.separator);
  }

  // Neither reorder nor MMR is set, so chunks are chosen by word budget instead of by count.
  if (!settings.reorder && !settings.mmr) {
    std::vector<size_t> chosen = budgeted_selection(chunks, ranking, keep_count, settings);
    keep_first_and_last(chosen, n);
    sort_unique(chosen);
    return render_kept_chunks(chunks, merge_pinned(pinned, std::move(chosen)), chunked.separator);
  }

  std::vector<size_t> selected =
      settings.mmr ? mmr_selection(chunks, ranking, keep_count, settings.mmr_lambda)
                   : std::vector<size_t>(ranking.begin(),
                                         ranking.begin() + static_cast<std::ptrdiff_t>(keep_count));
  // Pinned, first and last chunks come on top of keep_count, so more chunks than that may be kept.
  selected.insert(selected.end(), pinned.begin(), pinned.end());
  keep_first_and_last(selected, n);
  if (!settings.reorder) {
    sort_unique(selected);
    return render_kept_chunks(chunks, selected, chunked.separator);
  }

  // Repeats are dropped keeping first occurrences, so the order is selection order, then pinned,
  // then first and last.
  std::vector<size_t> unique;
  std::vector<bool> seen(n, false);
  for (size_t i : selected) {
    if (!seen[i]) {
      seen[i] = true;
      unique.push_back(i);
    }
  }
  // Most relevant first, second most relevant last, and so on towards the middle.
  std::vector<size_t> order;
  // Even places go forward and odd places back: a, b, c, d, e becomes a, c, e, d, b.
  for (size_t p = 0; p < unique.size(); p += 2) order.push_back(unique[p]);
  for (size_t p = unique.size(); p-- > 0;) {
    if (p % 2 == 1) order.push_back(unique[p]);
  }
  std::string out;
  for (size_t p = 0; p < order.size(); ++p) {
    if (p > 0) out.append(chunked.separator);
    out.append(chunks[order[p]]);
  }
  // The reordered output has no gap markers; one marker at the end gives the count of all dropped
  // chunks.
  if (order.size() < n) {
    if (!order.empty()) out.append(chunked.separator);
    out.append(fill_marker(CHUNKS_REORDERED_MARKER, n - order.size()));
  }
  return out;
}

}  // namespace tersify
