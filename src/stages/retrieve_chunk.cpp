#include "stages/retrieve_chunk.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "code_fence.h"
#include "provider/shorten_segments.h"
#include "words.h"

namespace tersify {

namespace {

constexpr size_t kMinTopicSentences = 6;
constexpr uint64_t kMaxSegmentChars = 1200;

// `piece` trimmed, except that a piece opening with a fence line keeps that line's
// indentation: it tells how far the block's lines are indented.
std::string_view trim_piece(std::string_view piece) {
  const std::string_view t = trim(piece);
  if (!t.starts_with("```") && !t.starts_with("~~~")) return t;
  const size_t first = static_cast<size_t>(t.data() - piece.data());
  size_t at = first;
  while (at > 0 && (piece[at - 1] == ' ' || piece[at - 1] == '\t')) --at;
  return piece.substr(at, first - at + t.size());
}

// Pieces between blank lines ("\n\n"); a blank line inside a fence does not cut.
std::vector<std::string> paragraphs(std::string_view text, const std::vector<FenceSpan>& fences) {
  std::vector<std::string> out;
  size_t pos = 0;
  size_t from = 0;
  size_t f = 0;
  while (true) {
    const size_t cut = text.find("\n\n", from);
    while (f < fences.size() && fences[f].end <= cut) ++f;
    if (cut != std::string_view::npos && f < fences.size() && fences[f].start <= cut) {
      from = fences[f].end;
      continue;
    }
    const std::string_view piece = trim_piece(
        text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    pos = from = cut + 2;
  }
  return out;
}

struct Sentence {
  std::string_view text;  // trimmed, never empty
  bool fence = false;
};

// UAX #29 sentences of the text between its fences; each fence is one sentence.
std::vector<Sentence> sentences_of(std::string_view text, const std::vector<FenceSpan>& fences) {
  std::vector<Sentence> out;
  TextBreaks breaks;
  const auto prose = [&](size_t a, size_t b) {
    for (auto [s, e] : breaks.sentences(text, a, b)) {
      const std::string_view piece = trim(text.substr(s, e - s));
      if (!piece.empty()) out.push_back({piece});
    }
  };
  size_t pos = 0;
  for (const FenceSpan& f : fences) {
    prose(pos, f.start);
    out.push_back({trim_piece(text.substr(f.start, f.end - f.start)), true});
    pos = f.end;
  }
  prose(pos, text.size());
  return out;
}

// The trimmed non-empty lines of the text between its fences; each fence is one line.
std::vector<std::string> lines_of(std::string_view text, const std::vector<FenceSpan>& fences) {
  std::vector<std::string> out;
  const auto prose = [&](std::string_view piece) {
    std::vector<std::string> lines = split_trimmed_nonempty(piece);
    out.insert(out.end(), std::make_move_iterator(lines.begin()),
               std::make_move_iterator(lines.end()));
  };
  size_t pos = 0;
  for (const FenceSpan& f : fences) {
    prose(text.substr(pos, f.start - pos));
    out.emplace_back(trim_piece(text.substr(f.start, f.end - f.start)));
    pos = f.end;
  }
  prose(text.substr(pos));
  return out;
}

}  // namespace

double term_cosine(const std::unordered_map<std::string, double>& l,
                   const std::unordered_map<std::string, double>& r) {
  if (l.empty() || r.empty()) return 0.0;
  double dot = 0, ll = 0, rr = 0;
  for (const auto& [t, c] : l) {
    ll += c * c;
    if (auto it = r.find(t); it != r.end()) dot += c * it->second;
  }
  for (const auto& [t, c] : r) rr += c * c;
  if (ll == 0 || rr == 0) return 0.0;
  return dot / (std::sqrt(ll) * std::sqrt(rr));
}

std::vector<std::string_view> sentence_list(std::string_view text) {
  std::vector<std::string_view> out;
  for (const Sentence& s : sentences_of(text, fence_spans(text))) out.push_back(s.text);
  return out;
}

std::unordered_map<std::string, double> term_frequencies(
    const std::vector<std::vector<std::string>>& word_lists, size_t first, size_t end) {
  std::unordered_map<std::string, double> tf;
  for (size_t k = first; k < end && k < word_lists.size(); ++k) {
    for (const std::string& w : word_lists[k]) tf[w] += 1.0;
  }
  return tf;
}

std::vector<std::string> split_trimmed_nonempty(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t cut = text.find('\n', pos);
    if (cut == std::string_view::npos) cut = text.size();
    const std::string_view piece = trim(text.substr(pos, cut - pos));
    if (!piece.empty()) out.emplace_back(piece);
    pos = cut + 1;
  }
  return out;
}

std::vector<size_t> topic_boundaries(const std::vector<std::vector<std::string>>& word_lists,
                                     const std::vector<size_t>& sentence_chars) {
  const size_t s_count = word_lists.size();
  std::vector<size_t> bounds;
  if (s_count < 3) return bounds;
  const size_t g = s_count - 1;

  std::vector<double> sim(g);
  for (size_t i = 0; i < g; ++i) {
    const auto left = term_frequencies(word_lists, i == 0 ? 0 : i - 1, i + 1);
    const auto right = term_frequencies(word_lists, i + 1, std::min(s_count - 1, i + 2) + 1);
    sim[i] = term_cosine(left, right);
  }

  // The peak on each side is the top of the non-decreasing climb away from the gap. A
  // climb from gap i continues the climb from its neighbour, so each side's peaks come
  // from one sweep (equal similarities would make a rescan from every gap quadratic).
  std::vector<double> left_peak(g), right_peak(g);
  for (size_t i = 0; i < g; ++i) {
    left_peak[i] = i > 0 && !(sim[i - 1] < sim[i]) ? std::max(sim[i], left_peak[i - 1]) : sim[i];
  }
  for (size_t i = g; i-- > 0;) {
    right_peak[i] =
        i + 1 < g && !(sim[i + 1] < sim[i]) ? std::max(sim[i], right_peak[i + 1]) : sim[i];
  }
  std::vector<double> depth(g);
  for (size_t i = 0; i < g; ++i) {
    const double s = sim[i];
    depth[i] = (right_peak[i] - s) + (left_peak[i] - s);
  }

  std::vector<double> positive;
  for (double d : depth) {
    if (d > 0) positive.push_back(d);
  }
  if (positive.empty()) return bounds;
  double mean = 0;
  for (double d : positive) mean += d;
  mean /= static_cast<double>(positive.size());
  double var = 0;
  for (double d : positive) var += (d - mean) * (d - mean);
  const double depth_threshold =
      mean + 0.5 * std::sqrt(var / static_cast<double>(positive.size()));
  double sim_sum = 0;
  for (double s : sim) sim_sum += s;
  const double sim_threshold = 0.6 * (sim_sum / static_cast<double>(g));

  std::optional<size_t> last;
  // Gaps 0 and S - 2 never split: every segment keeps two sentences.
  for (size_t i = 1; i + 3 <= s_count; ++i) {
    const bool local_max = depth[i] >= depth[i - 1] && (i == g - 1 || depth[i] >= depth[i + 1]);
    if (!local_max || !(depth[i] > 0) || depth[i] < depth_threshold) continue;
    if (sim[i] > sim_threshold) continue;
    if (last && i - *last < 2) continue;
    bounds.push_back(i);
    last = i;
  }
  if (bounds.empty()) return bounds;

  // Long segments are halved at the sentence end nearest their middle.
  std::vector<uint64_t> prefix(s_count + 1, 0);
  for (size_t k = 0; k < s_count; ++k) prefix[k + 1] = prefix[k] + sentence_chars[k];
  if (prefix[s_count] > kMaxSegmentChars) {
    while (true) {
      std::vector<size_t> added;
      size_t start = 0;
      for (size_t j = 0; j <= bounds.size(); ++j) {
        const size_t end = j < bounds.size() ? bounds[j] : s_count - 1;
        const uint64_t length = prefix[end + 1] - prefix[start];
        if (length > kMaxSegmentChars && end - start >= 3) {
          const uint64_t mid = prefix[start] + length / 2;
          size_t best = start + 1;
          uint64_t best_gap = UINT64_MAX;
          for (size_t b = start + 1; b + 2 <= end; ++b) {
            const uint64_t at = prefix[b + 1];
            const uint64_t gap = at > mid ? at - mid : mid - at;
            if (gap < best_gap) {
              best_gap = gap;
              best = b;
            }
          }
          added.push_back(best);
        }
        start = end + 1;
      }
      if (added.empty()) break;
      bounds.insert(bounds.end(), added.begin(), added.end());
      std::sort(bounds.begin(), bounds.end());
      bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    }
  }
  return bounds;
}

Chunks chunk_text(std::string_view text) {
  // A fenced block is never cut: a blank line inside it is no paragraph break, and it
  // is one sentence or one line of its own. Where a text holds a fence, kept pieces
  // are joined by line breaks, so every fence line still stands on its own line.
  const std::vector<FenceSpan> fences = fence_spans(text);
  std::vector<std::string> paras = paragraphs(text, fences);
  if (paras.size() >= 2) return {std::move(paras), "\n\n"};

  const std::vector<Sentence> sentences = sentences_of(text, fences);
  if (sentences.size() >= kMinTopicSentences) {
    const StopWordSet& stop = stop_words_for(text);
    std::vector<std::vector<std::string>> word_lists(sentences.size());
    std::vector<size_t> chars(sentences.size());
    for (size_t k = 0; k < sentences.size(); ++k) {
      chars[k] = count_chars(sentences[k].text);
      for (std::string& w : lowercase_words(sentences[k].text)) {
        if (count_chars(w) >= 2 && !stop.contains(w)) word_lists[k].push_back(std::move(w));
      }
    }
    const std::vector<size_t> bounds = topic_boundaries(word_lists, chars);
    if (!bounds.empty()) {
      std::vector<std::string> segments;
      size_t start = 0;
      auto emit = [&](size_t end) {
        std::string seg;
        for (size_t k = start; k <= end; ++k) {
          if (k > start) seg += sentences[k - 1].fence || sentences[k].fence ? '\n' : ' ';
          seg += sentences[k].text;
        }
        segments.push_back(std::move(seg));
        start = end + 1;
      };
      for (size_t b : bounds) emit(b);
      emit(sentences.size() - 1);
      return {std::move(segments), fences.empty() ? " " : "\n"};
    }
  }

  std::vector<std::string> lines = lines_of(text, fences);
  if (lines.size() >= 2) return {std::move(lines), "\n"};
  return {{std::string(trim(text))}, "\n\n"};
}

}  // namespace tersify
