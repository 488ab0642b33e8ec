/*
 * Scores each line of tool output as a base weight by kind plus a bonus for words also seen in the
 * conversation. TermBonus precomputes the first bytes and the length range of the terms, so most
 * words are rejected before any set lookup. It keeps a reference to the term set, which must
 * outlive it.
 */
#include "stages/toolout/salience.h"

#include <algorithm>
#include <vector>

#include "words.h"

namespace tersify {

const Regex& warning_regex() {
  static const Regex re = Regex::must_compile(R"((?i)\b(warn(?:ing)?|deprecat))");
  return re;
}

double line_weight(std::string_view line) {
  // Failure is tested first, so a line that is both a failure and a warning weighs 1.0.
  if (failure_regex().contains(line)) return 1.0;
  if (warning_regex().contains(line)) return 0.6;
  // This test comes before the indentation check, which reads line[0].
  if (line.empty()) return 0.3;
  if (line[0] == ' ' || line[0] == '\t') return 0.5;
  return 0.3;
}

double term_bonus(std::string_view line, const ContextTerms& terms) {
  if (terms.empty()) return 0.0;
  // The words are owned strings; views over them feed the span overload while `words` is still
  // alive.
  const std::vector<std::string> words = lowercase_words(line);
  const std::vector<std::string_view> views(words.begin(), words.end());
  return term_bonus(std::span<const std::string_view>(views), terms);
}

WordLists line_words(const std::vector<std::string_view>& lines) {
  return WordLists(std::span<const std::string_view>(lines));
}

double term_bonus(std::span<const std::string_view> words, const ContextTerms& terms) {
  // A fresh TermBonus is built on each call; for many lines, build one TermBonus and reuse it.
  return TermBonus(terms)(words);
}

TermBonus::TermBonus(const ContextTerms& terms) : terms_(terms) {
  for (const std::string& t : terms) {
    // Empty terms are left out of the filters. If every term is empty, shortest_ stays at SIZE_MAX
    // and every non-empty word is rejected.
    if (t.empty()) continue;
    first_bytes_.set(static_cast<unsigned char>(t[0]));
    shortest_ = std::min(shortest_, t.size());
    longest_ = std::max(longest_, t.size());
  }
}

double TermBonus::operator()(std::span<const std::string_view> words) const {
  const ContextTerms& terms = terms_;
  if (terms.empty()) return 0.0;
  // Distinct words of the line that are terms; three already give the largest bonus.
  std::vector<std::string_view> found;
  // The set holds std::string keys, so each candidate is copied into this reused buffer for the
  // lookup.
  std::string key;
  for (std::string_view w : words) {
    if (found.size() == 3) break;
    // An empty term matches only an empty word.
    const bool possible = w.empty() ? terms.count(std::string()) > 0
                                    : w.size() >= shortest_ && w.size() <= longest_ &&
                                          first_bytes_.test(static_cast<unsigned char>(w[0]));
    if (!possible) continue;
    key.assign(w);
    if (!terms.count(key)) continue;
    if (std::none_of(found.begin(), found.end(), [&](std::string_view f) { return f == w; })) {
      found.push_back(w);
    }
  }
  // For example, the words "error disk error full" against the terms {error, disk, full} find
  // three distinct terms, so the bonus is 0.6. The min also caps 0.2*3, which is not exactly 0.6
  // in double.
  return std::min(0.2 * static_cast<double>(found.size()), 0.6);
}

}  // namespace tersify
