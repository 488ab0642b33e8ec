// WordLists: the lowercase_words of many texts (lines of a tool output), kept as one
// view per word instead of a vector of strings per text. Words that lowercasing changes
// live in one buffer of the lists; the others are views into the texts, which must
// outlive the lists.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tersify {

class WordLists {
 public:
  WordLists() = default;
  explicit WordLists(std::span<const std::string_view> texts);
  WordLists(const WordLists&) = delete;
  WordLists& operator=(const WordLists&) = delete;

  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  // The words of text `i`, in order; the same as lowercase_words(texts[i]).
  std::span<const std::string_view> operator[](size_t i) const {
    return std::span<const std::string_view>(words_).subspan(starts_[i], starts_[i + 1] - starts_[i]);
  }

 private:
  // Room for `more` bytes at the end of the buffer without moving it under the views.
  void reserve_buffer(size_t more);
  void add_ascii(std::string_view text);
  void add_lowered_word(std::string_view word);

  std::string buffer_;
  std::vector<std::string_view> words_;  // into buffer_
  std::vector<size_t> starts_;           // first word of each text, then words_.size()
};

}  // namespace tersify
