#include "word_lists.h"

#include "words.h"

namespace tersify {

WordLists::WordLists(std::span<const std::string_view> texts) {
  // Offsets first: the buffer may move while it grows.
  std::vector<std::pair<size_t, size_t>> spans;
  starts_.reserve(texts.size() + 1);
  for (std::string_view text : texts) {
    starts_.push_back(spans.size());
    for_each_lowercase_word(text, [&](std::string_view w) {
      spans.emplace_back(buffer_.size(), w.size());
      buffer_.append(w);
    });
  }
  starts_.push_back(spans.size());
  words_.reserve(spans.size());
  const std::string_view all(buffer_);
  for (const auto& [offset, length] : spans) words_.push_back(all.substr(offset, length));
}

}  // namespace tersify
