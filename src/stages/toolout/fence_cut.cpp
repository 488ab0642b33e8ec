#include "stages/toolout/fence_cut.h"

#include <algorithm>

namespace tersify {
namespace {

// One entry of the selection: a line, or a whole closed block.
struct Entry {
  size_t first = 0;
  size_t size = 1;
  double score = 0.0;
};

}  // namespace

KeepMask keep_mask(const std::vector<double>& scores, uint64_t budget,
                   const std::vector<FenceBlock>& blocks) {
  if (blocks.empty()) return keep_mask(scores, budget);
  const size_t n = scores.size();
  KeepMask mask = always_kept_mask(scores);
  settle_fences(mask, blocks);

  std::vector<Entry> entries;
  entries.reserve(n);
  auto block = blocks.begin();
  for (size_t i = 0; i < n;) {
    while (block != blocks.end() && block->last < i) ++block;
    if (block != blocks.end() && block->closed && block->open == i) {
      // Taken from the first line's score, so a block of lines that all score s
      // scores exactly s and ties with a line of s.
      const double size = static_cast<double>(block->size());
      double spread = 0.0;
      for (size_t k = block->open; k <= block->last; ++k) spread += scores[k] - scores[i];
      entries.push_back({i, block->size(), scores[i] + spread / size});
      i = block->last + 1;
      continue;
    }
    entries.push_back({i, 1, scores[i]});
    ++i;
  }
  // As fill_mask_by_score: best first, ties (and NaN) to the earlier entry.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.score > b.score; });
  uint64_t kept = static_cast<uint64_t>(std::count(mask.begin(), mask.end(), true));
  for (const Entry& e : entries) {
    if (kept >= budget) break;
    if (mask[e.first] || kept + e.size > budget) continue;
    std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(e.first), e.size, true);
    kept += e.size;
  }
  return mask;
}

void settle_fences(KeepMask& keep, const std::vector<FenceBlock>& blocks) {
  for (const FenceBlock& b : blocks) {
    const auto first = keep.begin() + static_cast<std::ptrdiff_t>(b.open);
    const auto end = keep.begin() + static_cast<std::ptrdiff_t>(b.last + 1);
    if (!b.closed) {
      if (b.last > b.open) keep[b.open] = std::find(first + 1, end, true) != end;
    } else if (std::find(first, end, true) != end) {
      std::fill(first, end, true);
    }
  }
}

}  // namespace tersify
