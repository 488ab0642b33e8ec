// How salient a line of tool output is: failures outweigh warnings, indented lines
// (stack frames, wrapped messages) outweigh plain ones, and words the user already
// mentioned elsewhere in the request add a bonus.
#pragma once

#include <bitset>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pattern.h"
#include "word_lists.h"

namespace tersify {

// Lowercased words of the short texts of a request (see lowercase_words).
using ContextTerms = std::unordered_set<std::string>;

// "(?i)\b(warn(?:ing)?|deprecat)": no boundary at the end, so "warnings" and
// "deprecated" match too. Built once.
const Regex& warning_regex();

// 1.0 for a failure line, 0.6 for a warning line, 0.3 for an empty line, 0.5 for a line
// starting with a space or a tab, 0.3 otherwise.
double line_weight(std::string_view line);

// 0.2 per distinct context word of the line, at most 0.6.
double term_bonus(std::string_view line, const ContextTerms& terms);
// The same from the line's lowercase_words.
double term_bonus(std::span<const std::string_view> words, const ContextTerms& terms);

// term_bonus from lowercase_words for many lines against one set of terms: a word whose
// first byte or length no term has is rejected without a lookup.
class TermBonus {
 public:
  explicit TermBonus(const ContextTerms& terms);
  double operator()(std::span<const std::string_view> words) const;

 private:
  const ContextTerms& terms_;
  std::bitset<256> first_bytes_;
  size_t shortest_ = SIZE_MAX;
  size_t longest_ = 0;
};

// lowercase_words of each line: the bonus and the line budget both read them.
WordLists line_words(const std::vector<std::string_view>& lines);

}  // namespace tersify
