#include "word_lists.h"

#include <algorithm>

#include "unicode_words.h"

namespace tersify {

WordLists::WordLists(std::span<const std::string_view> texts) {
  // Offsets first: the buffer may move while it grows.
  std::vector<std::pair<size_t, size_t>> spans;
  size_t bytes = 0;
  for (std::string_view text : texts) bytes += text.size();
  buffer_.reserve(bytes);
  spans.reserve(bytes / 6 + 1);
  starts_.reserve(texts.size() + 1);
  for (std::string_view text : texts) {
    starts_.push_back(spans.size());
    for_each_word(text, [&](std::string_view w) {
      const size_t offset = buffer_.size();
      // ASCII words (the common case) are lowercased in place in the buffer.
      if (std::all_of(w.begin(), w.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        buffer_.append(w);
        for (size_t i = offset; i < buffer_.size(); ++i) {
          const char c = buffer_[i];
          if (c >= 'A' && c <= 'Z') buffer_[i] = static_cast<char>(c + ('a' - 'A'));
        }
      } else {
        buffer_.append(to_lower_full(w));
      }
      spans.emplace_back(offset, buffer_.size() - offset);
    });
  }
  starts_.push_back(spans.size());
  words_.reserve(spans.size());
  const std::string_view all(buffer_);
  for (const auto& [offset, length] : spans) words_.push_back(all.substr(offset, length));
}

}  // namespace tersify
