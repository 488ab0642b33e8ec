/*
 * Reduces texts to hashed word-pair features and picks a subset within a cost budget by lazy
 * greedy gain per unit of cost. make_candidate and append_pair_features build the same FNV-1a
 * hashes of a word, 0x1F and the next word. select_within_budget gives each distinct hash a dense
 * slot whose coverage cap is rho times its count. Coverage only rises, so any candidate's gain can
 * only fall as others are chosen.
 */
#include "select.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "words.h"

namespace tersify {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

uint64_t fnv1a(uint64_t h, std::string_view bytes) {
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= kFnvPrime;
  }
  return h;
}

// The per-byte step of fnv1a, so chained calls over word, separator and next word hash their
// concatenation.
uint64_t fnv1a_byte(uint64_t h, unsigned char b) { return (h ^ b) * kFnvPrime; }

struct Entry {
  double ratio;
  // Number of choices made when `ratio` was computed; the entry is fresh only while this equals
  // the current count.
  uint64_t stamp;
  size_t index;
};

// A ratio that is not a number ranks lowest; like it, -inf is not > 0 and so ends the
// selection when it reaches the top.
double ratio_of(double gain, uint64_t cost) {
  const double r = gain / static_cast<double>(cost);
  return std::isnan(r) ? -std::numeric_limits<double>::infinity() : r;
}

// Heap order: greater ratio first, then smaller index; the stamp plays no part.
struct Below {
  bool operator()(const Entry& a, const Entry& b) const {
    if (a.ratio != b.ratio) return a.ratio < b.ratio;
    return a.index > b.index;
  }
};

// Per-feature state, reached through slot indices resolved once per candidate.
struct FeatureState {
  double cap = 0.0;
  double coverage = 0.0;
};

// A slot earns what its next unit adds under the cap: with rho 0.5, a pair held by 4 candidates
// has cap 2 and earns 1, 1, then 0.
double marginal_gain(const SelectionCandidate& c, const std::vector<uint32_t>& slots,
                     const std::vector<FeatureState>& state) {
  double shares = 0.0;
  for (uint32_t s : slots) {
    const double cov = state[s].coverage, cap = state[s].cap;
    shares += std::min(cov + 1.0, cap) - std::min(cov, cap);
  }
  return 0.5 * c.relevance + 0.5 * shares;
}

}  // namespace

SelectionCandidate make_candidate(std::string_view text, uint64_t cost, double relevance) {
  SelectionCandidate c;
  c.cost = cost;
  c.relevance = relevance;
  const std::vector<std::string> words = lowercase_words(text);
  // No words give no features.
  if (words.size() == 1) {
    c.features.push_back(fnv1a_byte(fnv1a(kFnvOffset, words[0]), 0x1F));
  } else if (words.size() > 1) {
    std::unordered_set<uint64_t> seen;
    seen.reserve(words.size());
    c.features.reserve(words.size() - 1);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      const uint64_t h = fnv1a(fnv1a_byte(fnv1a(kFnvOffset, words[i]), 0x1F), words[i + 1]);
      if (seen.insert(h).second) c.features.push_back(h);
    }
  }
  return c;
}

namespace {

template <class Word>
void append_pairs(std::span<const Word> words, std::vector<uint64_t>& out) {
  // Unlike make_candidate, repeats are appended each time; an empty list appends nothing.
  if (words.size() == 1) {
    out.push_back(fnv1a_byte(fnv1a(kFnvOffset, words[0]), 0x1F));
    return;
  }
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    out.push_back(fnv1a(fnv1a_byte(fnv1a(kFnvOffset, words[i]), 0x1F), words[i + 1]));
  }
}

}  // namespace

void append_pair_features(const std::vector<std::string>& words, std::vector<uint64_t>& out) {
  append_pairs(std::span<const std::string>(words), out);
}

void append_pair_features(std::span<const std::string_view> words, std::vector<uint64_t>& out) {
  append_pairs(words, out);
}

std::vector<size_t> select_within_budget(const std::vector<SelectionCandidate>& candidates,
                                         uint64_t budget, double rho) {
  std::vector<size_t> chosen;
  if (candidates.empty() || budget == 0) return chosen;

  // Document frequency per feature, as slots; caps follow from it.
  std::unordered_map<uint64_t, uint32_t> slot_of;
  std::vector<double> df;
  std::vector<std::vector<uint32_t>> slots(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    slots[i].reserve(candidates[i].features.size());
    for (uint64_t f : candidates[i].features) {
      // df counts each listed occurrence, so a feature repeated in one candidate's list counts
      // twice.
      auto [it, fresh] = slot_of.emplace(f, static_cast<uint32_t>(df.size()));
      if (fresh) df.push_back(0.0);
      df[it->second] += 1.0;
      slots[i].push_back(it->second);
    }
  }
  std::vector<FeatureState> state(df.size());
  for (size_t s = 0; s < df.size(); ++s) state[s].cap = df[s] * rho;

  std::vector<Entry> heap_storage;
  heap_storage.reserve(candidates.size());
  // A re-push always follows a pop, so the queue never exceeds one entry per candidate and the
  // reserve suffices.
  std::priority_queue<Entry, std::vector<Entry>, Below> heap(Below{}, std::move(heap_storage));
  for (size_t i = 0; i < candidates.size(); ++i) {
    const uint64_t cost = candidates[i].cost;
    // Zero cost would make the ratio infinite or undefined; a cost above the whole budget can
    // never fit.
    if (cost == 0 || cost > budget) continue;
    heap.push({ratio_of(marginal_gain(candidates[i], slots[i], state), cost), 0, i});
  }

  uint64_t choices = 0;
  uint64_t spent = 0;
  while (!heap.empty()) {
    const Entry top = heap.top();
    heap.pop();
    const SelectionCandidate& c = candidates[top.index];
    // `spent` only grows, so a candidate that does not fit now never will.
    if (c.cost > budget - spent) continue;  // no longer fits: dropped for good
    // A stale ratio is an upper bound, since gains only fall; rescored and re-pushed, so a fresh
    // entry on top beats every other entry.
    if (top.stamp != choices) {
      heap.push({ratio_of(marginal_gain(c, slots[top.index], state), c.cost), choices, top.index});
      continue;
    }
    // A fresh top that is not positive ends the run, as nothing below it can do better.
    if (!(top.ratio > 0.0)) break;
    for (uint32_t s : slots[top.index]) {
      state[s].coverage = std::min(state[s].coverage + 1.0, state[s].cap);
    }
    chosen.push_back(top.index);
    spent += c.cost;
    ++choices;
  }
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

}  // namespace tersify
