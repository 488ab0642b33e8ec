/*
 * Builds a byte trie of the names with Aho-Corasick fail and report links, then feeds each text
 * through it once. Root edges sit in a 256-entry array, and all other edges in one open-addressed
 * table keyed by node << 8 | byte. found_ and remaining_ carry over from scan to scan, so a name
 * found in one text stays found.
 */
#include "stages/name_matcher.h"

#include <bit>

#include "stages/unicode_chars.h"

namespace tersify {

namespace {

// Keys stay below 2^40 because node has 32 bits, so no real key equals this value.
constexpr uint64_t kEmptyEdge = ~uint64_t{0};


uint64_t edge_hash(uint64_t key) {
  key *= 0x9E3779B97F4A7C15ull;
  return key ^ (key >> 29);
}

}  // namespace

uint32_t NameMatcher::child(uint32_t node, unsigned char byte) const {
  if (node == 0) return root_next_[byte];
  if (edges_.empty()) return kNone;
  const uint64_t key = uint64_t{node} << 8 | byte;
  // Probing always reaches an empty slot, because the table holds at least twice as many slots as
  // edges.
  for (uint64_t i = edge_hash(key) & edge_mask_;; i = (i + 1) & edge_mask_) {
    if (edges_[i] == key) return edge_to_[i];
    if (edges_[i] == kEmptyEdge) return kNone;
  }
}

// This assumes no edge for (node, byte) exists yet; the constructor adds one only after child
// returned kNone.
void NameMatcher::add_child(uint32_t node, unsigned char byte, uint32_t to) {
  if (node == 0) {
    root_next_[byte] = to;
    return;
  }
  const uint64_t key = uint64_t{node} << 8 | byte;
  uint64_t i = edge_hash(key) & edge_mask_;
  while (edges_[i] != kEmptyEdge) i = (i + 1) & edge_mask_;
  edges_[i] = key;
  edge_to_[i] = to;
}

NameMatcher::NameMatcher(const std::vector<std::string_view>& names) {
  for (uint32_t& r : root_next_) r = kNone;
  size_t total = 0;
  for (std::string_view n : names) total += n.size();
  // Every byte past the first of a name adds at most one non-root edge.
  const uint64_t cap = std::bit_ceil(uint64_t{total} * 2 + 16);
  edges_.assign(cap, kEmptyEdge);
  edge_to_.assign(cap, kNone);
  edge_mask_ = cap - 1;
  depth_.push_back(0);
  terminal_.push_back(0);

  name_node_.reserve(names.size());
  for (std::string_view name : names) {
    uint32_t node = 0;
    for (char c : name) {
      const auto b = static_cast<unsigned char>(c);
      uint32_t next = child(node, b);
      if (next == kNone) {
        next = static_cast<uint32_t>(depth_.size());
        depth_.push_back(depth_[node] + 1);
        terminal_.push_back(0);
        add_child(node, b, next);
      }
      node = next;
    }
    // Duplicate names share a node and count once in remaining_. An empty name stays at the root,
    // which is never terminal.
    if (node != 0 && !terminal_[node]) {
      terminal_[node] = 1;
      ++remaining_;
    }
    name_node_.push_back(node);
  }

  // Breadth-first over the trie: fail links of a level come from shallower nodes.
  const size_t count = depth_.size();
  fail_.assign(count, 0);
  report_.assign(count, kNone);
  found_.assign(count, 0);
  std::vector<uint32_t> order;
  order.reserve(count);
  std::vector<std::vector<std::pair<unsigned char, uint32_t>>> kids(count);
  for (unsigned b = 0; b < 256; ++b)
    if (root_next_[b] != kNone) kids[0].push_back({static_cast<unsigned char>(b), root_next_[b]});
  for (size_t i = 0; i < edges_.size(); ++i) {
    if (edges_[i] == kEmptyEdge) continue;
    kids[edges_[i] >> 8].push_back({static_cast<unsigned char>(edges_[i] & 0xFF), edge_to_[i]});
  }
  order.push_back(0);
  for (size_t at = 0; at < order.size(); ++at) {
    const uint32_t node = order[at];
    for (auto [b, to] : kids[node]) {
      // Children of the root fail to the root. Deeper ones follow the parent's fail chain to the
      // longest suffix that has a child on byte b.
      uint32_t f = 0;
      if (node != 0) {
        uint32_t s = fail_[node];
        for (;;) {
          const uint32_t c = child(s, b);
          if (c != kNone) {
            f = c;
            break;
          }
          if (s == 0) break;
          s = fail_[s];
        }
      }
      fail_[to] = f;
      // Example: with names "ab" and "b", node "ab" fails to "b", which is terminal, so report_ of
      // "ab" is "b".
      report_[to] = terminal_[f] ? f : report_[f];
      order.push_back(to);
    }
  }
}

void NameMatcher::scan(std::string_view text) {
  uint32_t node = 0;
  // The loop stops once every name is found, since later matches would change nothing.
  for (size_t i = 0; i < text.size() && remaining_ > 0; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    for (;;) {
      const uint32_t c = child(node, b);
      if (c != kNone) {
        node = c;
        break;
      }
      if (node == 0) break;
      node = fail_[node];
    }
    // hit is the longest name ending at byte i, and its report chain gives every shorter one.
    uint32_t hit = terminal_[node] ? node : report_[node];
    if (hit == kNone) continue;
    // The character after a match does not depend on which name matched.
    const size_t end = i + 1;
    if (end < text.size()) {
      size_t j = end;
      if (unicode::is_name_char(unicode::next_char(text, j))) continue;
    }
    // Example: with names "ab" and "b" in "xab ", at i = 2 the end check passes on the space. But
    // "ab" starts after "x" and "b" starts after "a", so neither is marked.
    for (; hit != kNone; hit = report_[hit]) {
      if (found_[hit]) continue;
      // depth_ is the name's byte length, so this is the offset where that match starts.
      const size_t start = end - depth_[hit];
      if (start > 0 && unicode::is_name_char(unicode::char_ending_at(text, start))) continue;
      found_[hit] = 1;
      --remaining_;
    }
  }
}

}  // namespace tersify
