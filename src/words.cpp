// Placeholder until the word helpers land.
#include "words.h"

#include <cctype>

namespace tersify {

std::vector<std::string> lowercase_words(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      cur.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

const StopWordSet& stop_words_for(std::string_view) {
  static const StopWordSet empty;
  return empty;
}

std::unordered_set<std::string> extract_terms(std::string_view, const StopWordSet&) { return {}; }

const Regex& failure_regex() {
  static const Regex re = Regex::must_compile("error|fail", Regex::kCaseless);
  return re;
}

}  // namespace tersify
