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
  if (failure_regex().contains(line)) return 1.0;
  if (warning_regex().contains(line)) return 0.6;
  if (line.empty()) return 0.3;
  if (line[0] == ' ' || line[0] == '\t') return 0.5;
  return 0.3;
}

double term_bonus(std::string_view line, const ContextTerms& terms) {
  if (terms.empty()) return 0.0;
  std::vector<std::string> words = lowercase_words(line);
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  size_t k = 0;
  for (const std::string& w : words) k += terms.count(w);
  return std::min(0.2 * static_cast<double>(k), 0.6);
}

}  // namespace tersify
