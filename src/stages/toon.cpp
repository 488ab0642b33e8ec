/*
 * Encodes a JSON array of flat objects that share the same keys as a TOON table. check_table
 * validates the rows and gathers each row's values as pointers, in the first row's field order.
 * encode_table then writes the optional key, the [count]{fields}: header and one indented,
 * comma-separated line per row. Keys go through append_toon_key. Cells go through
 * append_toon_scalar, which sends strings to the quoting rules and numbers to a digit-by-digit
 * canonicaliser. A Table only borrows views and pointers from `rows`.
 */
#include "stages/toon.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pattern.h"

namespace tersify {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes one UTF-8 scalar at s[i]; invalid bytes come back as themselves.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  // The length comes from utf8_char_len, and lengths 2 to 4 assemble the payload bits of each
  // byte. Any other length returns the lead byte itself as the value.
  len = utf8_char_len(s, i);
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    case 4:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
             (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    default: return b(0);
  }
}

// Unicode White_Space plus U+FEFF: whatever a decoder's trim could strip.
bool is_trimmable_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// /^-?\d+(?:\.\d+)?(?:e[+-]?\d+)?$/i with ASCII digits.
bool is_numeric_like(std::string_view s) {
  // Examples: "-1.5e+3" and "7E2" match. "1.", ".5", "+1" and "1e" do not, because every digits()
  // call must consume at least one digit.
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && s[i] == '-') ++i;
  const auto digits = [&] {
    size_t b = i;
    while (i < n && is_ascii_digit(s[i])) ++i;
    return i > b;
  };
  if (!digits()) return false;
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

bool needs_quotes(std::string_view s) {
  // A leading '-' always forces quotes, as do the three literal words and the empty string.
  if (s.empty() || s == "true" || s == "false" || s == "null" || s.front() == '-') return true;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20) return true;
    switch (c) {
      case ':': case '"': case '\\': case '[': case ']': case '{': case '}': case ',':
        return true;
      default:
        break;
    }
  }
  // s is non-empty here, so decoding at 0 is in range. Both ends are tested because a decoder's
  // trim would strip padding such as a leading U+00A0 and change the value.
  size_t len = 0;
  if (is_trimmable_space(decode_at(s, 0, len))) return true;
  size_t last = s.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(s[last]) & 0xC0) == 0x80) --last;
  if (is_trimmable_space(decode_at(s, last, len))) return true;
  return is_numeric_like(s);
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

// Examples: user_id and a.b stay bare. 2nd, first-name and the empty key are quoted.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  const auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(key.front())) return false;
  for (char c : key.substr(1)) {
    if (!alpha(c) && !is_ascii_digit(c) && c != '.') return false;
  }
  return true;
}

struct Table {
  std::vector<std::string_view> fields;
  // cells[row * fields.size() + column]
  std::vector<const Json*> cells;
};

Result<Table> check_table(const Json& rows) {
  const Json::Array* arr = rows.if_array();
  if (!arr) return EngineError("TOON table must be an array");
  if (arr->empty()) return EngineError("TOON table must have at least one row");
  Table t;
  const JsonObject* first = (*arr)[0].if_object();
  if (!first) return EngineError("TOON table row 0 is not an object");
  // An array of empty objects is a list of bare hyphens in TOON, not a table.
  if (first->empty()) return EngineError("TOON table rows have no fields");
  for (const auto& m : *first) t.fields.push_back(m.key);
  const size_t width = t.fields.size();
  std::unordered_map<std::string_view, size_t> column;  // built only for shuffled rows
  // Cells start as nullptr so the shuffled-row path can spot a key seen twice in one row: a second
  // hit on an already filled cell is refused.
  t.cells.assign(arr->size() * width, nullptr);
  for (size_t r = 0; r < arr->size(); ++r) {
    const JsonObject* row = (*arr)[r].if_object();
    if (!row) return EngineError("TOON table row " + std::to_string(r) + " is not an object");
    if (row->size() != width)
      return EngineError("TOON table row " + std::to_string(r) + " has different fields");
    const Json** out = &t.cells[r * width];
    const auto& members = row->members();
    bool in_order = true;
    for (size_t j = 0; j < width && in_order; ++j) in_order = members[j].key == t.fields[j];
    if (in_order) {
      for (size_t j = 0; j < width; ++j) out[j] = &members[j].value;
    } else {
      if (column.empty()) {
        for (size_t j = 0; j < width; ++j) column.emplace(t.fields[j], j);
      }
      for (const auto& m : members) {
        auto it = column.find(m.key);
        // The row size already equals width. So an unknown key or a repeated one means some field
        // is missing, and both are errors.
        if (it == column.end() || out[it->second])
          return EngineError("TOON table row " + std::to_string(r) + " has different fields");
        out[it->second] = &m.value;
      }
    }
    // Equal size with no repeats fills every cell, so out[j] is never null here.
    for (size_t j = 0; j < width; ++j) {
      if (out[j]->is_array() || out[j]->is_object())
        return EngineError("TOON table row " + std::to_string(r) + " holds a nested value");
    }
  }
  return t;
}

Result<std::string> encode_table(const std::string_view* key, const Json& rows) {
  auto checked = check_table(rows);
  if (!checked.ok()) return std::move(checked).error();
  const Table& t = *checked;
  const size_t width = t.fields.size();
  // width is at least 1, because empty first rows are refused. So this division is defined and
  // yields the row count.
  const size_t count = t.cells.size() / width;
  std::string out;
  out.reserve(32 + count * width * 8);
  if (key) append_toon_key(out, *key);
  out.push_back('[');
  out += std::to_string(count);
  out += "]{";
  for (size_t j = 0; j < width; ++j) {
    if (j) out.push_back(',');
    append_toon_key(out, t.fields[j]);
  }
  out += "}:";
  for (size_t r = 0; r < count; ++r) {
    out += "\n  ";
    for (size_t j = 0; j < width; ++j) {
      if (j) out.push_back(',');
      append_toon_scalar(out, *t.cells[r * width + j]);
    }
  }
  return out;
}

}  // namespace

void append_toon_key(std::string& out, std::string_view key) {
  if (is_bare_key(key)) {
    out.append(key);
  } else {
    append_quoted(out, key);
  }
}

void append_toon_string(std::string& out, std::string_view s) {
  if (needs_quotes(s)) {
    append_quoted(out, s);
  } else {
    out.append(s);
  }
}

// The text is split into sign, integer digits, fraction digits and exponent digits. Text that does
// not match fully, such as "1.", ".5", "1e" or trailing bytes, is written quoted instead.
void append_toon_number(std::string& out, std::string_view text) {
  // -?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?
  size_t i = 0;
  const size_t n = text.size();
  bool negative = false;
  if (i < n && text[i] == '-') {
    negative = true;
    ++i;
  }
  const size_t int_begin = i;
  while (i < n && is_ascii_digit(text[i])) ++i;
  const std::string_view int_part = text.substr(int_begin, i - int_begin);
  std::string_view frac_part;
  if (i < n && text[i] == '.') {
    const size_t b = ++i;
    while (i < n && is_ascii_digit(text[i])) ++i;
    frac_part = text.substr(b, i - b);
  }
  bool exp_negative = false;
  std::string_view exp_digits;
  bool malformed = int_part.empty() || (i > 0 && text[i - 1] == '.');
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    const size_t b = i;
    while (i < n && is_ascii_digit(text[i])) ++i;
    exp_digits = text.substr(b, i - b);
    malformed = malformed || exp_digits.empty();
  }
  if (malformed || i != n) {
    append_quoted(out, text);
    return;
  }

  // Significant digits D and the position of the decimal point: value = 0.D x 10^point.
  std::string digits;
  digits.reserve(int_part.size() + frac_part.size());
  digits.append(int_part);
  digits.append(frac_part);
  // Leading zeros are dropped, and each one lowers the point. For "0.0012", digits is 00012, lead
  // is 3 and sig is 12.
  size_t lead = 0;
  while (lead < digits.size() && digits[lead] == '0') ++lead;
  if (lead == digits.size()) {
    out.push_back('0');  // every zero, -0 included
    return;
  }
  size_t tail = digits.size();
  while (digits[tail - 1] == '0') --tail;
  const std::string_view sig = std::string_view(digits).substr(lead, tail - lead);

  while (!exp_digits.empty() && exp_digits.front() == '0') exp_digits.remove_prefix(1);
  if (exp_digits.size() > 17) {
    // Beyond any exponent we can add to. The JSON text is itself a TOON number; quoted,
    // it would read back as a string.
    out.append(text);
    return;
  }
  int64_t exponent = 0;
  for (char c : exp_digits) exponent = exponent * 10 + (c - '0');
  if (exp_negative) exponent = -exponent;
  // point counts the digits before the decimal point. For "1.50e3": int_part is 1, lead is 0 and
  // exponent is 3, so point is 4, sig is 15 and k is 2.
  const int64_t point =
      static_cast<int64_t>(int_part.size()) - static_cast<int64_t>(lead) + exponent;
  const int64_t k = static_cast<int64_t>(sig.size());

  if (negative) out.push_back('-');
  // For point <= 0, 0.000001 (point -5) gives "0." plus five zeros plus 1. For point >= k, sig 15
  // with point 4 gets two zeros: 1500. Otherwise the point splits sig: 12345 with point 3 gives
  // 123.45.
  if (point >= -5 && point <= 21) {  // 1e-6 <= |n| < 1e21
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-point), '0');
      out.append(sig);
    } else if (point >= k) {
      out.append(sig);
      out.append(static_cast<size_t>(point - k), '0');
    } else {
      out.append(sig.substr(0, static_cast<size_t>(point)));
      out.push_back('.');
      out.append(sig.substr(static_cast<size_t>(point)));
    }
    return;
  }
  // Outside that range one digit precedes the point. 1e21 has point 22 and is written 1e+21.
  // 0.0000001 has point -6 and is written 1e-7.
  out.push_back(sig[0]);
  if (k > 1) {
    out.push_back('.');
    out.append(sig.substr(1));
  }
  const int64_t e = point - 1;
  out += e < 0 ? "e-" : "e+";
  out += std::to_string(e < 0 ? -e : e);
}

// For arrays and objects nothing is written, and false lets the caller refuse the value.
bool append_toon_scalar(std::string& out, const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: out += "null"; return true;
    case Json::Kind::Bool: out += value.as_bool() ? "true" : "false"; return true;
    case Json::Kind::Number: append_toon_number(out, value.as_number_text()); return true;
    case Json::Kind::String: append_toon_string(out, value.as_string()); return true;
    default: return false;
  }
}

Result<std::string> toon_encode(const Json& rows) { return encode_table(nullptr, rows); }

Result<std::string> toon_encode_keyed(std::string_view key, const Json& rows) {
  return encode_table(&key, rows);
}

}  // namespace tersify
