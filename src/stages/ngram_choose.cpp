#include "stages/ngram_choose.h"

#include <algorithm>
#include <bit>
#include <optional>

namespace tersify {
namespace {

constexpr uint32_t kNone = GramNode::kNone;

struct Item {
  int64_t gain;
  uint32_t node;
  uint32_t length;
};

// The better entry is greater: more gain, then more words, then earlier. Two grams
// with the same length and first occurrence are the same gram.
struct Worse {
  const std::vector<GramNode>* nodes;
  bool operator()(const Item& a, const Item& b) const {
    if (a.gain != b.gain) return a.gain < b.gain;
    if (a.length != b.length) return a.length < b.length;
    return (*nodes)[a.node].first > (*nodes)[b.node].first;
  }
};

class Chooser {
 public:
  Chooser(GramIndex& index, const GramCosts& costs)
      : index_(index), costs_(costs), free_(std::move(index.kept_counts)),
        covered_(index.deepest.size() / 64 + 2, 0), used_(index.nodes.size(), 0),
        dirty_(index.nodes.size(), 0), weighed_(index.nodes.size(), 0), worse_{&index.nodes} {}

  std::vector<std::pair<std::string, std::string>> run(
      std::string_view marker, uint64_t max_entries, std::vector<std::vector<uint32_t>>* uses) {
    std::vector<std::pair<std::string, std::string>> entries;
    bool built = false;
    uint64_t key_units = 0;  // the greatest alias measure behind a key in the heap
    for (uint64_t r = 1; r <= max_entries; ++r) {
      alias_ = std::string(marker) + std::to_string(r);
      const uint64_t units = costs_.alias_units(alias_);
      if (r == 1 || units != units_ || !costs_.splits()) ++generation_;
      units_ = units;
      alias_tokens_ = static_cast<int64_t>(costs_.alias_tokens(units_));
      // Keys bound gains only for aliases that cost at least as much as theirs.
      if (!built || !costs_.splits() || units_ < key_units) {
        rebuild();
        built = true;
        key_units = units_;
      }
      std::optional<Item> best;
      while (!heap_.empty()) {
        std::pop_heap(heap_.begin(), heap_.end(), worse_);
        const Item top = heap_.back();
        heap_.pop_back();
        if (!dirty_[top.node] && weighed_[top.node] == generation_) {
          best = top;
          break;
        }
        key_units = std::max(key_units, units_);
        push_if_positive(top.node);
      }
      if (!best) break;
      std::vector<uint32_t> starts = take(*best);
      if (uses) uses->push_back(std::move(starts));
      entries.emplace_back(alias_, costs_.phrase(index_.nodes[best->node].first, best->length));
      // The node's other lengths wait under the old key, an upper bound.
      heap_.push_back(*best);
      std::push_heap(heap_.begin(), heap_.end(), worse_);
    }
    return entries;
  }

 private:
  // The node's best gram under the current alias, or none with gain above 0.
  std::optional<Item> weigh(uint32_t x) const {
    const GramNode& node = index_.nodes[x];
    // A node with few starts counts its free uses from its starts: the lengths kept
    // there, and how far the start is free.
    uint32_t kept[GramIndex::kFewStarts], runs[GramIndex::kFewStarts];
    uint32_t start_count = 0;
    if (node.counts_begin == kNone) {
      for (uint32_t p : index_.starts(node)) {
        kept[start_count] = index_.kept[p];
        runs[start_count++] = free_run(p);
      }
    }
    std::optional<Item> best;
    for (uint32_t m = node.min_length; m <= node.max_length; ++m) {
      if (used_[x] & length_bit(m)) continue;
      uint32_t uses = 0;
      if (node.counts_begin != kNone) {
        uses = free_[node.counts_begin + (m - node.min_length)];
      } else {
        for (uint32_t i = 0; i < start_count; ++i) {
          if ((kept[i] & length_bit(m)) && runs[i] >= m) ++uses;
        }
      }
      if (uses < 2) continue;
      const auto phrase = static_cast<int64_t>(costs_.phrase_tokens(node.first, m));
      if (phrase <= alias_tokens_) continue;
      const int64_t gain =
          (phrase - alias_tokens_) * static_cast<int64_t>(uses) -
          static_cast<int64_t>(costs_.entry_tokens(alias_, units_, node.first, m));
      if (gain <= 0) continue;
      const Item item{gain, x, m};
      if (!best || worse_(*best, item)) best = item;
    }
    return best;
  }

  void push_if_positive(uint32_t x) {
    dirty_[x] = 0;
    weighed_[x] = generation_;
    if (const auto item = weigh(x)) {
      heap_.push_back(*item);
      std::push_heap(heap_.begin(), heap_.end(), worse_);
    }
  }

  void rebuild() {
    heap_.clear();
    for (uint32_t x = 0; x < index_.nodes.size(); ++x) {
      dirty_[x] = 0;
      weighed_[x] = generation_;
      if (const auto item = weigh(x)) heap_.push_back(*item);
    }
    std::make_heap(heap_.begin(), heap_.end(), worse_);
  }

  // Uncovered positions from p on, up to 33.
  uint32_t free_run(uint32_t p) const {
    const size_t w = p >> 6, bit = p & 63;
    uint64_t window = covered_[w] >> bit;
    if (bit) window |= covered_[w + 1] << (64 - bit);
    return std::min<uint32_t>(static_cast<uint32_t>(std::countr_zero(window)),
                              kMaxPhraseWords + 1);
  }

  // Covers the chosen gram's free occurrences and returns their starts.
  std::vector<uint32_t> take(const Item& chosen) {
    const GramNode& node = index_.nodes[chosen.node];
    const uint32_t m = chosen.length;
    used_[chosen.node] |= length_bit(m);
    dirty_[chosen.node] = 1;
    std::vector<uint32_t> starts;
    for (uint32_t p : index_.starts(node)) {
      if (index_.is_kept(p, m) && free_run(p) >= m) starts.push_back(p);
    }
    std::sort(starts.begin(), starts.end());

    // Every kept occurrence that is wholly free now and meets a new cover loses its
    // free use. Covers are m long and do not overlap, so the first new cover at or
    // after a start p in the window of cover q is max(p, q).
    uint32_t next = 0;
    for (uint32_t q : starts) {
      const uint32_t from = std::max(next, q >= kMaxPhraseWords - 1 ? q - (kMaxPhraseWords - 1) : 0);
      const uint32_t to = q + m;
      for (uint32_t p = from; p < to; ++p) {
        const uint32_t lo = std::max(p, q) - p + 1;  // shorter grams end before the cover
        const uint32_t hi = free_run(p);             // longer ones were covered already
        if (lo > hi) continue;
        for (uint32_t x = index_.deepest[p]; x != kNone; x = index_.nodes[x].parent) {
          const GramNode& y = index_.nodes[x];
          if (y.max_length < lo) break;
          const uint32_t a = std::max<uint32_t>(lo, y.min_length);
          const uint32_t b = std::min<uint32_t>(hi, y.max_length);
          if (a > b) continue;
          if (y.counts_begin == kNone) {
            dirty_[x] = 1;
            continue;
          }
          for (uint32_t k = a; k <= b; ++k) {
            if (!index_.is_kept(p, k)) continue;
            --free_[y.counts_begin + (k - y.min_length)];
            dirty_[x] = 1;
          }
        }
      }
      next = to;
    }
    for (uint32_t q : starts) {
      for (uint32_t p = q; p < q + m; ++p) covered_[p >> 6] |= uint64_t{1} << (p & 63);
    }
    return starts;
  }

  GramIndex& index_;
  const GramCosts& costs_;
  std::vector<uint32_t> free_;
  std::vector<uint64_t> covered_;
  std::vector<uint32_t> used_;
  std::vector<uint8_t> dirty_;
  // Per node: the alias generation its key was weighed under; a generation lasts
  // while the alias measure stays the same.
  std::vector<uint32_t> weighed_;
  uint32_t generation_ = 0;
  Worse worse_;
  std::vector<Item> heap_;
  std::string alias_;
  uint64_t units_ = 0;
  int64_t alias_tokens_ = 0;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> choose_entries(
    GramIndex& index, const GramCosts& costs, std::string_view marker, uint64_t max_entries,
    std::vector<std::vector<uint32_t>>* uses) {
  Chooser chooser(index, costs);
  return chooser.run(marker, max_entries, uses);
}

}  // namespace tersify
