#include "stages/ngram_sa.h"

#include <algorithm>

namespace tersify {
namespace {

// Stable counting sort of `in` by key(position) in [0, range) into `out`.
template <class Key>
void counting_sort(const std::vector<uint32_t>& in, std::vector<uint32_t>& out, size_t range,
                   Key key, std::vector<uint32_t>& counts) {
  counts.assign(range + 1, 0);
  for (uint32_t p : in) ++counts[key(p) + 1];
  for (size_t i = 1; i <= range; ++i) counts[i] += counts[i - 1];
  for (uint32_t p : in) out[counts[key(p)]++] = p;
}

}  // namespace

std::vector<uint32_t> build_suffix_array(std::span<const uint32_t> sequence) {
  const size_t n = sequence.size();
  std::vector<uint32_t> sa(n);
  if (n == 0) return sa;

  // Ids compressed to dense ranks, order kept.
  std::vector<uint32_t> values(sequence.begin(), sequence.end());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::vector<uint32_t> rank(n);
  for (size_t i = 0; i < n; ++i) {
    rank[i] = static_cast<uint32_t>(
        std::lower_bound(values.begin(), values.end(), sequence[i]) - values.begin());
  }
  size_t range = values.size();
  for (size_t i = 0; i < n; ++i) sa[i] = static_cast<uint32_t>(i);
  if (n == 1) return sa;

  std::vector<uint32_t> tmp(n), next_rank(n), counts;
  for (size_t k = 1;; k *= 2) {
    // Second member: rank[i + k] + 1, or 0 past the end (shorter suffixes first).
    auto second = [&](uint32_t p) -> size_t { return p + k < n ? rank[p + k] + 1 : 0; };
    auto first = [&](uint32_t p) -> size_t { return rank[p]; };
    counting_sort(sa, tmp, range + 1, second, counts);
    counting_sort(tmp, sa, range, first, counts);

    next_rank[sa[0]] = 0;
    for (size_t r = 1; r < n; ++r) {
      const uint32_t a = sa[r - 1], b = sa[r];
      const bool same = rank[a] == rank[b] && second(a) == second(b);
      next_rank[b] = next_rank[a] + (same ? 0 : 1);
    }
    rank.swap(next_rank);
    range = rank[sa[n - 1]] + size_t{1};
    if (range == n || 2 * k >= n) break;
  }
  return sa;
}

std::vector<uint64_t> build_lcp_array(std::span<const uint32_t> sequence,
                                      std::span<const uint32_t> suffix_array) {
  const size_t n = sequence.size();
  std::vector<uint64_t> lcp(n, 0);
  std::vector<uint32_t> inv(n);
  for (size_t r = 0; r < n; ++r) inv[suffix_array[r]] = static_cast<uint32_t>(r);
  size_t h = 0;
  for (size_t i = 0; i < n; ++i) {
    if (inv[i] == 0) {
      h = 0;
      continue;
    }
    const size_t j = suffix_array[inv[i] - 1];
    while (i + h < n && j + h < n && sequence[i + h] == sequence[j + h]) ++h;
    lcp[inv[i]] = h;
    if (h > 0) --h;
  }
  return lcp;
}

RepeatedPhrases find_repeated_phrases(std::span<const uint32_t> sequence) {
  RepeatedPhrases out;
  const size_t n = sequence.size();
  if (n < 2) return out;
  const std::vector<uint32_t> sa = build_suffix_array(sequence);
  const std::vector<uint64_t> lcp = build_lcp_array(sequence, sa);

  std::vector<uint32_t> run;
  for (uint32_t length = kMinPhraseWords; length <= kMaxPhraseWords; ++length) {
    bool any = false;
    for (size_t r = 1; r < n;) {
      if (lcp[r] < length) {
        ++r;
        continue;
      }
      any = true;
      // Suffixes sa[r-1..end) share their first `length` ids: one gram.
      size_t end = r + 1;
      while (end < n && lcp[end] >= length) ++end;
      run.assign(sa.begin() + static_cast<ptrdiff_t>(r - 1), sa.begin() + static_cast<ptrdiff_t>(end));
      std::sort(run.begin(), run.end());
      const uint64_t begin = out.occurrences.size();
      uint64_t last = run.front();
      out.occurrences.push_back(run.front());
      for (size_t i = 1; i < run.size(); ++i) {
        if (run[i] >= last + length) {
          last = run[i];
          out.occurrences.push_back(run[i]);
        }
      }
      if (out.occurrences.size() - begin >= 2) {
        out.candidates.push_back({length, run.front(), begin, out.occurrences.size()});
      } else {
        out.occurrences.resize(begin);
      }
      r = end;
    }
    if (!any) break;
  }
  return out;
}

}  // namespace tersify
