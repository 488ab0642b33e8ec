// UAX #29 word segmentation, as used by the word helpers of words.h.
//
// ICU's root word rules differ from plain UAX #29 ("@" is a letter, ":" does not join
// letters, CJK and Thai go through a dictionary). The iterator here is built once per
// process from those rules with the differences undone, so that segments follow the
// published rules; callers get a clone, since ICU iterators are not thread-safe.
//
// A word is a segment holding at least one Alphabetic or Numeric character.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <unicode/brkiter.h>

#include "ascii_words.h"

namespace tersify {

// A fresh word iterator with the plain UAX #29 rules; never null.
std::unique_ptr<icu::BreakIterator> new_word_iterator();

// Appends the words of `text` to `out` using ICU only.
void icu_word_spans(std::string_view text, std::vector<std::string_view>& out);

// Appends the words of `text`, which must be all ASCII, to `out` without ICU; the
// result equals icu_word_spans.
void ascii_word_spans(std::string_view text, std::vector<std::string_view>& out);

// Calls fn(ctx, word) for every word of any text, in order: ASCII stretches take the
// fast path, the rest goes through ICU, cut only where no rule can join across the cut.
void for_each_word(std::string_view text, void (*fn)(void* ctx, std::string_view word), void* ctx);

// for_each_word with any callable taking a std::string_view.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  using Fn = std::remove_reference_t<F>;
  for_each_word(text, [](void* ctx, std::string_view w) { (*static_cast<Fn*>(ctx))(w); },
                const_cast<void*>(static_cast<const void*>(&f)));
}

// The next two pieces of `text` from `pos`: [pos, ascii_end) is all ASCII and takes the
// fast path, [ascii_end, end) goes through ICU (empty when the text is ASCII to its end)
// unless `no_word` says it is one lone character that holds no word and joins nothing.
struct WordStretch {
  size_t ascii_end;
  size_t end;
  bool no_word;
};
WordStretch next_word_stretch(std::string_view text, size_t pos);

// The words of one ICU stretch; `bi` is cloned on first use.
void icu_stretch_words(std::string_view stretch, std::unique_ptr<icu::BreakIterator>& bi,
                       void (*fn)(void* ctx, std::string_view word), void* ctx);

// for_each_word with the ASCII stretches scanned inline: the same words, without a call
// through a function pointer for each of them. The ICU iterator `bi` is cloned on first
// use; it may be kept from text to text, since cloning one costs more than a short text.
template <class F>
void for_each_word_inline(std::string_view text, std::unique_ptr<icu::BreakIterator>& bi, F&& f) {
  using Fn = std::remove_reference_t<F>;
  size_t pos = 0;
  while (pos < text.size()) {
    const WordStretch s = next_word_stretch(text, pos);
    if (s.ascii_end > pos) for_each_ascii_word(text.substr(pos, s.ascii_end - pos), f);
    if (s.end > s.ascii_end && !s.no_word) {
      icu_stretch_words(text.substr(s.ascii_end, s.end - s.ascii_end), bi,
                        [](void* ctx, std::string_view w) { (*static_cast<Fn*>(ctx))(w); },
                        const_cast<void*>(static_cast<const void*>(&f)));
    }
    pos = s.end;
  }
}

template <class F>
void for_each_word_inline(std::string_view text, F&& f) {
  std::unique_ptr<icu::BreakIterator> bi;
  for_each_word_inline(text, bi, f);
}

// Appends the words of any text to `out` (for_each_word).
void word_spans_into(std::string_view text, std::vector<std::string_view>& out);

// Full Unicode lowercase mapping with the root locale; the text is the context of a
// capital sigma (final form at the end of a word). Invalid UTF-8 is kept byte for byte.
std::string to_lower_full(std::string_view text);

}  // namespace tersify
