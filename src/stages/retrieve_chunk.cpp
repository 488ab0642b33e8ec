#include "stages/retrieve_chunk.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "provider/shorten_segments.h"
#include "words.h"

namespace tersify {

namespace {

constexpr size_t kMinTopicSentences = 6;
constexpr uint64_t kMaxSegmentChars = 1200;

std::vector<std::string> paragraphs(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    const size_t cut = text.find("\n\n", pos);
    const std::string_view piece =
        trim(text.substr(pos, cut == std::string_view::npos ? std::string_view::npos : cut - pos));
    if (!piece.empty()) out.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    pos = cut + 2;
  }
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
  if (text.empty()) return out;
  TextBreaks breaks;
  for (auto [a, b] : breaks.sentences(text, 0, text.size())) {
    const std::string_view s = trim(text.substr(a, b - a));
    if (!s.empty()) out.push_back(s);
  }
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
  std::vector<std::string> paras = paragraphs(text);
  if (paras.size() >= 2) return {std::move(paras), "\n\n"};

  const std::vector<std::string_view> sentences = sentence_list(text);
  if (sentences.size() >= kMinTopicSentences) {
    const StopWordSet& stop = stop_words_for(text);
    std::vector<std::vector<std::string>> word_lists(sentences.size());
    std::vector<size_t> chars(sentences.size());
    for (size_t k = 0; k < sentences.size(); ++k) {
      chars[k] = count_chars(sentences[k]);
      for (std::string& w : lowercase_words(sentences[k])) {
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
          if (k > start) seg += ' ';
          seg += sentences[k];
        }
        segments.push_back(std::move(seg));
        start = end + 1;
      };
      for (size_t b : bounds) emit(b);
      emit(sentences.size() - 1);
      return {std::move(segments), " "};
    }
  }

  std::vector<std::string> lines = split_trimmed_nonempty(text);
  if (lines.size() >= 2) return {std::move(lines), "\n"};
  return {{std::string(trim(text))}, "\n\n"};
}

}  // namespace tersify
