/*
 * Finds the variable token that starts at a given byte of an ASCII line and returns its length, or
 * 0 when none starts there. ascii_variable_token_at tries the alternatives in a fixed order, and
 * the first match wins: a quoted string, a date-time, the four that need a word boundary before
 * them, then a plain number. A Cursor holds the line and a position and looks ahead with bounds
 * checks, so no alternative reads past the end.
 */
#include "stages/toolout/variable_tokens.h"

namespace tersify {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool word(char c) {
  return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

struct Cursor {
  std::string_view s;
  size_t i;
  // Past the end both answer false, so a chain of takes simply fails at the end of the line.
  bool at(size_t k, bool (*pred)(char)) const { return i + k < s.size() && pred(s[i + k]); }
  bool is(size_t k, char c) const { return i + k < s.size() && s[i + k] == c; }
  // Takes exactly n characters of the class.
  bool take(size_t n, bool (*pred)(char)) {
    for (size_t k = 0; k < n; ++k) {
      if (!at(k, pred)) return false;
    }
    i += n;
    return true;
  }
  bool take(char c) {
    if (!is(0, c)) return false;
    ++i;
    return true;
  }
  size_t run(bool (*pred)(char)) const {
    size_t k = 0;
    while (at(k, pred)) ++k;
    return k;
  }
  // \b after a word character: the next one is not a word character.
  bool word_end() const { return !at(0, word); }
};

// "[^"]*"
size_t quoted(std::string_view s, size_t pos) {
  // An unclosed quote gives 0, so only that byte is skipped; for "ab" in quotes the close is at 3
  // and the length 4.
  if (s[pos] != '"') return 0;
  const size_t close = s.find('"', pos + 1);
  return close == std::string_view::npos ? 0 : close + 1 - pos;
}

// \d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?
size_t date_time(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  if (!(c.take(4, digit) && c.take('-') && c.take(2, digit) && c.take('-') && c.take(2, digit))) {
    return 0;
  }
  if (!(c.take('T') || c.take(' '))) return 0;
  if (!(c.take(2, digit) && c.take(':') && c.take(2, digit) && c.take(':') && c.take(2, digit))) {
    return 0;
  }
  // The fraction needs a digit after the dot: in "12:00:00." the token stops before the dot.
  if (c.is(0, '.') && c.at(1, digit)) {
    ++c.i;
    c.i += c.run(digit);
  }
  if (c.is(0, 'Z')) {
    ++c.i;
  } else if ((c.is(0, '+') || c.is(0, '-')) && c.at(1, digit) && c.at(2, digit)) {
    if (c.is(3, ':') && c.at(4, digit) && c.at(5, digit)) {
      c.i += 6;
    } else if (c.at(3, digit) && c.at(4, digit)) {
      c.i += 5;
    }
  }
  return c.i - pos;
}

// \b[hex]{8}-[hex]{4}-[hex]{4}-[hex]{4}-[hex]{12}\b (the caller checked the \b before)
size_t uuid(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  if (!(c.take(8, hex) && c.take('-') && c.take(4, hex) && c.take('-') && c.take(4, hex) &&
        c.take('-') && c.take(4, hex) && c.take('-') && c.take(12, hex))) {
    return 0;
  }
  return c.word_end() ? c.i - pos : 0;
}

// \b0x[hex]+\b
size_t hex_literal(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  if (!(c.take('0') && c.take('x'))) return 0;
  const size_t n = c.run(hex);
  if (n == 0) return 0;
  c.i += n;
  return c.word_end() ? c.i - pos : 0;
}

// \b[hex]{12,}\b
size_t hex_run(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  // The whole hex run is taken: a run of 11 fails, and a run followed by a word character such as
  // g fails the boundary.
  const size_t n = c.run(hex);
  if (n < 12) return 0;
  c.i += n;
  return c.word_end() ? c.i - pos : 0;
}

// \b\d{1,3}(?:\.\d{1,3}){3}\b
size_t dotted_quad(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && !c.take('.')) return 0;
    const size_t n = c.run(digit);
    if (n == 0) return 0;
    // Fewer digits than the run leaves a digit where "." or the boundary must be.
    if (n > 3) return 0;
    c.i += n;
  }
  return c.word_end() ? c.i - pos : 0;
}

// \d+(?:\.\d+)?
size_t number(std::string_view s, size_t pos) {
  Cursor c{s, pos};
  const size_t n = c.run(digit);
  if (n == 0) return 0;
  c.i += n;
  // "3.14" gives 4, "3." gives 1.
  if (c.is(0, '.') && c.at(1, digit)) {
    ++c.i;
    c.i += c.run(digit);
  }
  return c.i - pos;
}

}  // namespace

bool is_ascii(std::string_view text) {
  for (char c : text) {
    // A byte from 0x80 up is part of a multi-byte UTF-8 character.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

size_t ascii_variable_token_at(std::string_view s, size_t pos) {
  const char c = s[pos];
  if (c == '"') return quoted(s, pos);
  if (!hex(c)) return 0;  // every other alternative starts with a hex digit
  // Date-times need no boundary and come before number, so a full date-time is one token, not
  // several numbers.
  if (size_t n = date_time(s, pos)) return n;
  const bool boundary = pos == 0 || !word(s[pos - 1]);
  if (boundary) {
    if (size_t n = uuid(s, pos)) return n;
    if (size_t n = hex_literal(s, pos)) return n;
    if (size_t n = hex_run(s, pos)) return n;
    if (size_t n = dotted_quad(s, pos)) return n;
  }
  // Numbers need no boundary either: in "v12" the scan at 1 yields 2.
  return number(s, pos);
}

}  // namespace tersify
