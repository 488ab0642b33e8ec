/*
 * Decides whether a text is data by running cheap tests on the trimmed text in a fixed order,
 * where the first that succeeds answers true. The tests are a whole JSON container, record
 * separators, a TOON table header, then line rules (a shared column delimiter or mostly key-value
 * lines), and finally the share of characters that are neither alphabetic nor numeric. The helpers
 * work on string_views, and line_rules keeps only a vector of views over the trimmed, non-blank
 * lines.
 */
#include "stages/structured.h"

#include <cstddef>
#include <vector>

#include "json_scan.h"
#include "stages/unicode_chars.h"

namespace tersify {
namespace {

using namespace unicode;

// The delimiter is the first ":" or "=", and it must be neither first nor last. Example: "name:
// Ann" passes, while "Note. x: y" fails because its key holds a ".".
bool is_key_value_line(std::string_view line) {
  const size_t at = line.find_first_of(":=");
  if (at == std::string_view::npos || at == 0 || at + 1 == line.size()) return false;
  const std::string_view key = trim_white_space(line.substr(0, at));
  if (key.empty() || key.find_first_of(".!?") != std::string_view::npos) return false;
  size_t chars = 0;
  // Counts code points with next_char; reaching 40 with bytes still left means the key is longer
  // than 40, so exactly 40 characters still passes.
  for (size_t i = 0; i < key.size(); ++chars) {
    if (chars == 40) return false;
    next_char(key, i);
  }
  return true;
}

bool line_rules(std::string_view t) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= also reads the last segment after the final newline; an empty one is dropped with the
  // other blank lines.
  while (start <= t.size()) {
    size_t nl = t.find('\n', start);
    if (nl == std::string_view::npos) nl = t.size();
    std::string_view line = t.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) lines.push_back(line);
    start = nl + 1;
  }
  const size_t n = lines.size();
  if (n < 3) return false;

  std::vector<size_t> counts(n);
  // For each delimiter, best is the largest per-line count. Example: comma counts 2, 2, 2, 1 over
  // 4 lines give 3 lines at best, and 12 >= 12 returns true.
  for (char delim : {',', '\t', '|', ';'}) {
    size_t best = 0;
    for (size_t i = 0; i < n; ++i) {
      size_t c = 0;
      for (char ch : lines[i]) c += ch == delim;
      counts[i] = c;
      if (c > best) best = c;
    }
    // A delimiter absent from every line cannot decide.
    if (best == 0) continue;
    size_t at_best = 0;
    for (size_t c : counts) at_best += c == best;
    if (4 * at_best >= 3 * n) return true;
  }

  size_t key_value = 0;
  for (auto line : lines) key_value += is_key_value_line(line);
  // Integer form of "at least three quarters": 3 key-value lines out of 4 give 12 >= 12.
  return 4 * key_value >= 3 * n;
}

// A TOON table: a header "key[N]{fields}:" (key and fields optional) on the first line,
// then indented rows. Its rows may hold any punctuation, or one column and no delimiter
// at all, so the line rules cannot be relied on; yet they are data, order and all.
bool is_toon_table(std::string_view t) {
  const size_t nl = t.find('\n');
  if (nl == std::string_view::npos) return false;
  std::string_view head = t.substr(0, nl);
  if (!head.empty() && head.back() == '\r') head.remove_suffix(1);
  const std::string_view next = t.substr(nl + 1);
  // The header alone is not enough: a second line indented by a space or tab must follow.
  if (next.empty() || (next.front() != ' ' && next.front() != '\t')) return false;
  size_t i = 0;
  // A quoted key skips each escaped character, and an unterminated quote rejects the header.
  if (i < head.size() && head[i] == '"') {
    for (++i; i < head.size() && head[i] != '"'; ++i) {
      if (head[i] == '\\') ++i;
    }
    if (i >= head.size()) return false;
    ++i;
  } else {
    // A bare key takes letters and "_", plus digits and "." after its first character; it may be
    // empty.
    while (i < head.size() && head[i] != '[') {
      const char c = head[i];
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                      (i > 0 && ((c >= '0' && c <= '9') || c == '.'));
      if (!ok) return false;
      ++i;
    }
  }
  if (i >= head.size() || head[i] != '[') return false;
  // At least one digit must follow "[".
  const size_t digits = ++i;
  while (i < head.size() && head[i] >= '0' && head[i] <= '9') ++i;
  if (i == digits) return false;
  // An optional tab or "|" delimiter mark may sit between the count and "]".
  if (i < head.size() && (head[i] == '\t' || head[i] == '|')) ++i;
  if (i >= head.size() || head[i] != ']') return false;
  ++i;
  if (i < head.size() && head[i] == '{') {
    // Takes the last "}" on the line, so field lists holding braces still close there.
    const size_t close = head.rfind('}');
    if (close == std::string_view::npos || close < i) return false;
    i = close + 1;
  }
  // Exactly one ":" must end the header after the brackets or fields.
  return i + 1 == head.size() && head[i] == ':';
}

}  // namespace

bool starts_with_toon_table(std::string_view text) {
  return is_toon_table(trim_white_space(text));
}

bool looks_structured(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  // Any depth: a document deeper than the parser takes is structured all the same.
  if (is_json_container_text(t)) return true;
  if (t.find("},{") != std::string_view::npos || t.find("}, {") != std::string_view::npos) {
    return true;
  }
  if (is_toon_table(t)) return true;
  if (line_rules(t)) return true;

  size_t total = 0, symbols = 0;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = next_char(t, i);
    if (is_white_space(c)) continue;
    ++total;
    symbols += !is_alphanumeric(c);
  }
  // Needs at least 40 counted characters; example: 50 with 11 symbols gives 1100 >= 1100, which is
  // true.
  return total >= 40 && 100 * symbols >= 22 * total;
}

}  // namespace tersify
