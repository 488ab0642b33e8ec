/*
 * Checks whether a text is exactly one JSON object or array without building a tree. Scanner moves
 * a single cursor i_ through the text. value() runs a loop that pushes '{' or '[' onto open_ for
 * each container it opens, and after_value() pops them as their closing brackets arrive, so each
 * level of nesting costs one heap byte rather than a stack frame. key, scalar, number and string
 * each consume one token and advance i_. They return false at the first malformed byte, and that
 * false passes straight up to the single bool the caller receives.
 */
#include "json_scan.h"

#include <string>

#include "utf8_check.h"

namespace tersify {
namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  // The first non-space byte must open a container, so a bare scalar such as "42" is refused.
  // After the value only JSON white space may remain before the end.
  bool container() {
    skip_space();
    if (i_ >= t_.size() || (t_[i_] != '{' && t_[i_] != '[')) return false;
    if (!value()) return false;
    skip_space();
    return i_ == t_.size();
  }

 private:
  void skip_space() {
    while (i_ < t_.size() && is_json_space(t_[i_])) ++i_;
  }

  bool eat(char c) {
    skip_space();
    if (i_ < t_.size() && t_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }

  // One value; nested arrays and objects are tracked on `open_`, not by recursion.
  bool value() {
    // base is the depth on entry. The loop returns true only once every container opened since
    // then has closed again.
    const size_t base = open_.size();
    while (true) {
      skip_space();
      if (i_ >= t_.size()) return false;
      const char c = t_[i_];
      if (c == '{' || c == '[') {
        ++i_;
        // An empty container such as "[]" or "{ }" is complete at once and is never pushed onto
        // open_.
        if (eat(c == '{' ? '}' : ']')) {
          if (!after_value(base)) return false;
          if (open_.size() == base) return true;
          continue;
        }
        open_.push_back(c);
        // Inside an object the first member's key and colon are consumed here, so the next pass of
        // the loop reads that member's value.
        if (c == '{' && !key()) return false;
        continue;
      }
      if (!scalar()) return false;
      if (!after_value(base)) return false;
      if (open_.size() == base) return true;
    }
  }

  // After a complete value: close finished containers and position on the next value.
  bool after_value(size_t base) {
    while (open_.size() > base) {
      const char top = open_.back();
      // After a comma, an object needs another key and colon, while an array just lets the loop
      // read the next element. Example: in {"a":1,"b":2}, after 1 the comma leads key() to consume
      // "b" and the colon.
      if (eat(',')) return top == '[' || key();
      // Without a comma, the innermost container must close here. Any other byte makes the scan
      // return false.
      if (!eat(top == '{' ? '}' : ']')) return false;
      open_.pop_back();
    }
    return true;
  }

  bool key() {
    skip_space();
    return i_ < t_.size() && t_[i_] == '"' && string() && eat(':');
  }

  bool scalar() {
    const char c = t_[i_];
    if (c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    // The word is matched as a prefix, so in "[nullx]" the x is refused only later, when
    // after_value finds neither a comma nor a bracket.
    for (std::string_view word : {"true", "false", "null"}) {
      if (t_.substr(i_, word.size()) == word) {
        i_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool number() {
    if (t_[i_] == '-') ++i_;
    if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
    // A leading zero takes no further digits: in "[01]" the scan stops after 0, and the 1 then
    // fails the separator check.
    if (t_[i_] == '0') {
      ++i_;
    } else {
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size() || !is_digit(t_[i_])) return false;
      while (i_ < t_.size() && is_digit(t_[i_])) ++i_;
    }
    return true;
  }

  bool hex4(unsigned& out) {
    if (t_.size() - i_ < 4) return false;
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = hex_value(t_[i_ + k]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    i_ += 4;
    return true;
  }

  bool string() {
    ++i_;  // the opening quotation mark
    const size_t start = i_;
    while (true) {
      if (i_ >= t_.size()) return false;
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c != '\\') {
        ++i_;
        continue;
      }
      if (++i_ >= t_.size()) return false;
      const char e = t_[i_++];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return false;
        continue;
      }
      unsigned u = 0;
      if (!hex4(u)) return false;
      if (u >= 0xDC00 && u <= 0xDFFF) return false;
      if (u >= 0xD800 && u <= 0xDBFF) {
        unsigned low = 0;
        if (t_.substr(i_, 2) != "\\u") return false;
        i_ += 2;
        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
      }
    }
    // Every escape sequence is ASCII, so checking the raw bytes between the quotes as UTF-8 covers
    // every unescaped character.
    const bool valid = is_valid_utf8(t_.substr(start, i_ - start));
    ++i_;  // the closing quotation mark
    return valid;
  }

  std::string_view t_;
  size_t i_ = 0;
  // Holds one byte per open container, so its length is the current nesting depth.
  std::string open_;  // '{' or '[' per open container
};

}  // namespace

bool is_json_container_text(std::string_view text) { return Scanner(text).container(); }

}  // namespace tersify
