// Finds which of many names are mentioned in texts, all names in one pass over each
// text (an Aho-Corasick automaton over the name bytes). A name is mentioned when it
// occurs with neither an alphanumeric character nor "_" directly before or after it;
// matching is case-sensitive and an empty name is never mentioned. The same answer as
// testing each name with mentions_tool_name, in time linear in the text (plus the
// matches that end at a name boundary) instead of names x text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tersify {

class NameMatcher {
 public:
  // `names` may repeat; the views must outlive the matcher.
  explicit NameMatcher(const std::vector<std::string_view>& names);

  // Marks the names mentioned in `text`.
  void scan(std::string_view text);
  // True when name i was mentioned in some text scanned so far.
  bool mentioned(size_t i) const { return found_[name_node_[i]] != 0; }
  // True when every non-empty name has been mentioned: further scans change nothing.
  bool all_mentioned() const { return remaining_ == 0; }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  uint32_t child(uint32_t node, unsigned char byte) const;
  void add_child(uint32_t node, unsigned char byte, uint32_t to);

  std::vector<uint32_t> name_node_;  // terminal node of each name (0 for an empty one)
  std::vector<uint32_t> fail_;       // longest proper suffix that is a trie node
  std::vector<uint32_t> report_;     // nearest terminal node on the fail chain, self excluded
  std::vector<uint32_t> depth_;      // bytes from the root
  std::vector<uint8_t> terminal_;    // some name ends here
  std::vector<uint8_t> found_;       // that name was mentioned
  std::vector<uint64_t> edges_;      // open addressing: node << 8 | byte -> child
  std::vector<uint32_t> edge_to_;
  uint64_t edge_mask_ = 0;
  uint32_t root_next_[256];
  size_t remaining_ = 0;
};

}  // namespace tersify
