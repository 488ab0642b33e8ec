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
#include <string_view>
#include <vector>

#include <unicode/brkiter.h>

namespace tersify {

// A fresh word iterator with the plain UAX #29 rules; never null.
std::unique_ptr<icu::BreakIterator> new_word_iterator();

// Appends the words of `text` to `out` using ICU only.
void icu_word_spans(std::string_view text, std::vector<std::string_view>& out);

// Appends the words of `text`, which must be all ASCII, to `out` without ICU; the
// result equals icu_word_spans.
void ascii_word_spans(std::string_view text, std::vector<std::string_view>& out);

// Appends the words of any text to `out`: ASCII stretches take the fast path, the rest
// goes through ICU, cut only where no rule can join across the cut.
void word_spans_into(std::string_view text, std::vector<std::string_view>& out);

}  // namespace tersify
