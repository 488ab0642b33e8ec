#include "word_lists.h"

#include <algorithm>
#include <functional>

#include "ascii_words.h"
#include "unicode_words.h"

namespace tersify {

void WordLists::reserve_buffer(size_t more) {
  if (buffer_.size() + more <= buffer_.capacity()) return;
  // The views into the buffer follow it to its new place; views into the texts stay.
  const char* old_base = buffer_.data();
  const size_t old_size = buffer_.size();
  buffer_.reserve(std::max(buffer_.size() + more, 2 * buffer_.capacity()));
  const char* base = buffer_.data();
  if (base == old_base) return;
  const std::less<const char*> before;  // a total order, also across allocations
  for (std::string_view& w : words_) {
    if (!before(w.data(), old_base) && before(w.data(), old_base + old_size)) {
      w = std::string_view(base + (w.data() - old_base), w.size());
    }
  }
}

void WordLists::add_ascii(std::string_view text) {
  // Without capitals the words are already lowercase: views into the text itself.
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
    for_each_ascii_word(text, [this](std::string_view w) { words_.push_back(w); });
    return;
  }
  // Lowercasing ASCII keeps every byte in place, so the words of the lowered copy are
  // the lowered words.
  reserve_buffer(text.size());
  const size_t offset = buffer_.size();
  buffer_.append(text);
  char* lowered = buffer_.data() + offset;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = lowered[i];
    lowered[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  for_each_ascii_word(std::string_view(lowered, text.size()),
                      [this](std::string_view w) { words_.push_back(w); });
}

void WordLists::add_lowered_word(std::string_view word) {
  const std::string lowered = to_lower_full(word);
  reserve_buffer(lowered.size());
  const size_t offset = buffer_.size();
  buffer_.append(lowered);
  words_.push_back(std::string_view(buffer_).substr(offset));
}

WordLists::WordLists(std::span<const std::string_view> texts) {
  size_t bytes = 0;
  for (std::string_view text : texts) bytes += text.size();
  buffer_.reserve(bytes + 16);
  // A word takes two bytes or more with its separator, most lines far more.
  words_.reserve(bytes / 4 + 16);
  starts_.reserve(texts.size() + 1);
  std::unique_ptr<icu::BreakIterator> bi;  // one for every line that needs it
  for (std::string_view text : texts) {
    starts_.push_back(words_.size());
    // The stretches of for_each_word: ASCII ones whole, the others word by word.
    size_t pos = 0;
    while (pos < text.size()) {
      const WordStretch s = next_word_stretch(text, pos);
      if (s.ascii_end > pos) add_ascii(text.substr(pos, s.ascii_end - pos));
      if (s.end > s.ascii_end && !s.no_word) {
        icu_stretch_words(
            text.substr(s.ascii_end, s.end - s.ascii_end), bi,
            [](void* ctx, std::string_view w) { static_cast<WordLists*>(ctx)->add_lowered_word(w); },
            this);
      }
      pos = s.end;
    }
  }
  starts_.push_back(words_.size());
}

}  // namespace tersify
