// Shared word helpers: every stage splits text into words, picks stop words, extracts
// search terms and recognises failure lines the same way.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "pattern.h"
#include "stopwords.h"

namespace tersify {

using StopWordSet = std::unordered_set<std::string_view>;

// Unicode words (UAX #29 segments holding a letter or digit), lowercased with the full
// Unicode mapping; text order and duplicates kept.
std::vector<std::string> lowercase_words(std::string_view text);

// The words of lowercase_words, one at a time, without keeping them: the view passed
// to `fn(void* ctx, std::string_view word)` lives until the next call.
void for_each_lowercase_word(std::string_view text, void (*fn)(void* ctx, std::string_view word),
                             void* ctx);

template <class F>
void for_each_lowercase_word(std::string_view text, F&& f) {
  using Fn = std::remove_reference_t<F>;
  for_each_lowercase_word(
      text, [](void* ctx, std::string_view w) { (*static_cast<Fn*>(ctx))(w); }, &f);
}

// The same words as lowercase_words, unchanged, as views into `text`.
std::vector<std::string_view> word_spans(std::string_view text);

// Stop words of the text's detected language (first 8,192 bytes, confidence > 0.9),
// English otherwise. The returned set is process-wide constant data.
const StopWordSet& stop_words_for(std::string_view text);

// The part of `text` that stop_words_for hands to language detection: the first 8,192
// bytes, cut back to the start of a character that byte 8,192 would split.
std::string_view detection_prefix(std::string_view text);

// Distinct search terms: words split at underscores, parts of two bytes or more that
// are not stop words.
std::unordered_set<std::string> extract_terms(std::string_view text, const StopWordSet& stop_words);

// Case-insensitive pattern of failure words in tool output and logs; built once.
const Regex& failure_regex();

}  // namespace tersify
