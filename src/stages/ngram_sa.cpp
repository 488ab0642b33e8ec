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

// Positions ordered by their suffixes, compared on at most `prefix` ids (all of them
// when 0); ranks double in length each round, two stable counting sorts per round.
std::vector<uint32_t> sort_suffixes(std::span<const uint32_t> sequence, size_t prefix) {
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
  values = {};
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
    if (range == n || 2 * k >= n || (prefix != 0 && 2 * k >= prefix)) break;
  }
  return sa;
}

}  // namespace

std::vector<uint32_t> build_suffix_array(std::span<const uint32_t> sequence) {
  return sort_suffixes(sequence, 0);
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

uint32_t GramIndex::kept_count(const GramNode& node, uint32_t length) const {
  if (node.counts_begin != GramNode::kNone) {
    return kept_counts[node.counts_begin + (length - node.min_length)];
  }
  uint32_t count = 0;
  for (uint32_t p : starts(node)) count += is_kept(p, length) ? 1 : 0;
  return count;
}

GramIndex build_gram_index(std::span<const uint32_t> sequence) {
  GramIndex index;
  const size_t n = sequence.size();
  if (n < 2) return index;
  index.order = sort_suffixes(sequence, kMaxPhraseWords);
  const std::vector<uint32_t>& order = index.order;

  // Common prefixes of neighbours, clamped to the longest gram; below the shortest
  // gram they do not join suffixes at all.
  std::vector<uint8_t> depth(n + 1, 0);
  for (size_t r = 1; r < n; ++r) {
    const size_t a = order[r - 1], b = order[r];
    const size_t limit = std::min<size_t>(kMaxPhraseWords, n - std::max(a, b));
    size_t d = 0;
    while (d < limit && sequence[a + d] == sequence[b + d]) ++d;
    depth[r] = d >= kMinPhraseWords ? static_cast<uint8_t>(d) : 0;
  }

  // Intervals of the clamped depths, bottom-up with a stack. Counted first, so that
  // the node list is allocated once.
  struct Open {
    uint8_t depth;
    uint32_t begin;
    uint32_t id;
  };
  std::vector<Open> stack;
  size_t node_count = 0;
  for (size_t i = 1; i <= n; ++i) {
    const uint8_t d = depth[i];
    while (!stack.empty() && stack.back().depth > d) stack.pop_back();
    if (d > 0 && (stack.empty() || stack.back().depth < d)) {
      stack.push_back({d, 0, 0});
      ++node_count;
    }
  }
  std::vector<GramNode>& nodes = index.nodes;
  nodes.reserve(node_count);
  index.deepest.assign(n, GramNode::kNone);
  // The deepest interval holding rank r is the open one with the larger of the depths
  // to its neighbours: the top once rank r is read, or once rank r + 1 is.
  uint32_t previous_top = GramNode::kNone;
  for (size_t i = 1; i <= n; ++i) {
    const uint8_t d = depth[i];
    uint32_t begin = static_cast<uint32_t>(i - 1);
    uint32_t orphan = GramNode::kNone;  // closed child of the interval opened next
    while (!stack.empty() && stack.back().depth > d) {
      const Open closed = stack.back();
      stack.pop_back();
      nodes[closed.id].rank_end = static_cast<uint32_t>(i);
      begin = closed.begin;
      if (!stack.empty() && stack.back().depth >= d) {
        nodes[closed.id].parent = stack.back().id;
      } else if (d > 0) {
        orphan = closed.id;
      }
    }
    if (d > 0 && (stack.empty() || stack.back().depth < d)) {
      const auto id = static_cast<uint32_t>(nodes.size());
      GramNode node;
      node.rank_begin = begin;
      node.max_length = d;
      nodes.push_back(node);
      stack.push_back({d, begin, id});
      if (orphan != GramNode::kNone) nodes[orphan].parent = id;
    }
    const uint32_t top = d > 0 ? stack.back().id : GramNode::kNone;
    const uint8_t left = depth[i - 1];
    if (left > 0 || d > 0) index.deepest[order[i - 1]] = d >= left ? top : previous_top;
    previous_top = top;
  }
  depth = {};

  // Lengths (a parent's depth is set when it opens), and counts for the nodes with
  // many starts.
  uint32_t counted = 0;
  for (GramNode& node : nodes) {
    node.min_length = node.parent == GramNode::kNone
                          ? static_cast<uint8_t>(kMinPhraseWords)
                          : static_cast<uint8_t>(nodes[node.parent].max_length + 1);
    if (node.start_count() > GramIndex::kFewStarts) {
      node.counts_begin = counted;
      counted += node.max_length - node.min_length + 1u;
    }
  }

  // Starts in ascending order. A node whose starts are at least max_length apart keeps
  // all of them; only the lengths above its smallest gap need the non-overlap rule,
  // which keeps a start when it is at least the length past the last kept one.
  constexpr uint32_t kUnset = 0xFFFFFFFFu;
  std::vector<uint32_t> last(nodes.size(), kUnset);
  std::vector<uint8_t> gap(nodes.size(), kMaxPhraseWords + 1);
  for (uint32_t p = 0; p < n; ++p) {
    for (uint32_t x = index.deepest[p]; x != GramNode::kNone; x = nodes[x].parent) {
      if (last[x] == kUnset) {
        nodes[x].first = p;
      } else {
        gap[x] = static_cast<uint8_t>(std::min<uint32_t>(gap[x], p - last[x]));
      }
      last[x] = p;
    }
  }
  // Reused: where each node's last-kept slots begin.
  std::vector<uint32_t>& ruled_begin = last;
  uint32_t ruled = 0;
  for (size_t x = 0; x < nodes.size(); ++x) {
    ruled_begin[x] = ruled;
    if (gap[x] < nodes[x].max_length) {
      ruled += nodes[x].max_length - std::max<uint32_t>(gap[x], nodes[x].min_length - 1u);
    }
  }
  std::vector<uint32_t> last_kept(ruled, kUnset);

  index.kept.assign(n, 0);
  index.kept_counts.assign(counted, 0);
  for (uint32_t p = 0; p < n; ++p) {
    uint32_t bits = 0;
    for (uint32_t x = index.deepest[p]; x != GramNode::kNone; x = nodes[x].parent) {
      const GramNode& node = nodes[x];
      const uint32_t free_below = std::max<uint32_t>(gap[x], node.min_length - 1u);
      for (uint32_t m = node.min_length; m <= node.max_length; ++m) {
        if (m > free_below) {
          uint32_t& at = last_kept[ruled_begin[x] + (m - free_below - 1)];
          if (at != kUnset && p < at + m) continue;
          at = p;
        }
        bits |= length_bit(m);
        if (node.counts_begin != GramNode::kNone) {
          ++index.kept_counts[node.counts_begin + (m - node.min_length)];
        }
      }
    }
    index.kept[p] = bits;
  }
  return index;
}

RepeatedPhrases find_repeated_phrases(std::span<const uint32_t> sequence) {
  RepeatedPhrases out;
  const GramIndex index = build_gram_index(sequence);
  std::vector<uint32_t> starts;
  for (const GramNode& node : index.nodes) {
    const auto s = index.starts(node);
    starts.assign(s.begin(), s.end());
    std::sort(starts.begin(), starts.end());
    for (uint32_t m = node.min_length; m <= node.max_length; ++m) {
      if (index.kept_count(node, m) < 2) continue;
      const uint64_t begin = out.occurrences.size();
      for (uint32_t p : starts) {
        if (index.is_kept(p, m)) out.occurrences.push_back(p);
      }
      out.candidates.push_back({m, node.first, begin, out.occurrences.size()});
    }
  }
  return out;
}

}  // namespace tersify
