/*
 * Holds a JSON document model whose objects keep their members in insertion order and whose
 * numbers keep their exact source text, with JSON Pointer lookup, a compact writer and a parser.
 * Parsing runs boost::json's basic_parser with DomBuilder as its handler: each container pushes a
 * frame, and each finished value is attached to the frame below it or becomes the result. When the
 * parser refuses an exponent too large for an int, the text is parsed again from a copy with those
 * exponent digits zeroed, and the builder puts each affected number's original text back. Equality
 * compares numbers by text and objects without regard to member order.
 */
#include "json.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace tersify {

// ---------------------------------------------------------------- JsonObject

// Above this many members, lookups that would be quadratic use a hash index.
static constexpr size_t kIndexThreshold = 16;

// Linear scan that returns the first member with this key, or null when there is none.
const Json* JsonObject::find(std::string_view key) const {
  for (const auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

Json* JsonObject::find(std::string_view key) {
  for (auto& m : members_)
    if (m.key == key) return &m.value;
  return nullptr;
}

// An existing key keeps its position and only takes the new value. The returned reference points
// into members_, so a later append can invalidate it.
Json& JsonObject::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  members_.push_back(JsonMember{std::move(key), std::move(value)});
  return members_.back().value;
}

// Removes only the first member with this key; the others keep their order.
bool JsonObject::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->key == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

JsonObject::Members::iterator JsonObject::begin() { return members_.begin(); }
JsonObject::Members::iterator JsonObject::end() { return members_.end(); }
JsonObject::Members::const_iterator JsonObject::begin() const { return members_.begin(); }
JsonObject::Members::const_iterator JsonObject::end() const { return members_.end(); }

// ---------------------------------------------------------------- Json

Json Json::boolean(bool b) {
  Json j;
  j.v_.emplace<bool>(b);
  return j;
}

// The text is stored as given, without checks, and is what dump and equality use, so "1.0" and "1"
// stay different numbers.
Json Json::number_text(std::string text) {
  Json j;
  j.v_.emplace<NumberText>(NumberText{std::move(text)});
  return j;
}

Json Json::number(uint64_t n) { return number_text(std::to_string(n)); }

Json Json::string(std::string s) {
  Json j;
  j.v_.emplace<std::string>(std::move(s));
  return j;
}

Json Json::array(Array items) {
  Json j;
  j.v_.emplace<Array>(std::move(items));
  return j;
}

Json Json::object(Object obj) {
  Json j;
  j.v_.emplace<Object>(std::move(obj));
  return j;
}

const Json* Json::get(std::string_view key) const {
  const Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

Json* Json::get(std::string_view key) {
  Object* o = if_object();
  return o ? o->find(key) : nullptr;
}

namespace {

// Splits the next token off a pointer; `rest` starts at a '/'.
std::string next_token(std::string_view& rest) {
  // Drops the leading '/'. For example "/a~1b/0" yields the token "a/b" and leaves "/0" in rest.
  rest.remove_prefix(1);
  size_t end = rest.find('/');
  std::string_view raw = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  std::string token;
  unescape_pointer_token(raw, token);
  return token;
}

bool parse_index(std::string_view token, size_t& index) {
  // Refuses the empty token and leading zeros such as "01". The digit check also refuses signs and
  // "-", and from_chars refuses values that overflow size_t.
  if (token.empty() || (token.size() > 1 && token[0] == '0')) return false;
  for (char c : token)
    if (c < '0' || c > '9') return false;
  auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), index);
  return ec == std::errc() && p == token.data() + token.size();
}

}  // namespace

const Json* Json::at_pointer(std::string_view pointer) const {
  const Json* cur = this;
  // The empty pointer names the whole document; any other pointer must start with '/'.
  if (!pointer.empty() && pointer[0] != '/') return nullptr;
  while (!pointer.empty()) {
    std::string token = next_token(pointer);
    // Objects are searched by the unescaped key and arrays by a decimal index within bounds; a
    // scalar cannot be descended into, so the lookup fails.
    if (const Object* o = cur->if_object()) {
      cur = o->find(token);
    } else if (const Array* a = cur->if_array()) {
      size_t i = 0;
      cur = parse_index(token, i) && i < a->size() ? &(*a)[i] : nullptr;
    } else {
      return nullptr;
    }
    if (!cur) return nullptr;
  }
  return cur;
}

Json* Json::at_pointer(std::string_view pointer) {
  // Reuses the const walk. The const_cast only restores the constness this non-const call already
  // had.
  return const_cast<Json*>(static_cast<const Json*>(this)->at_pointer(pointer));
}

// Only replaces a value that exists, so it never adds members or appends items; the empty pointer
// replaces the whole document.
bool Json::replace_at(std::string_view pointer, Json value) {
  Json* target = at_pointer(pointer);
  if (!target) return false;
  *target = std::move(value);
  return true;
}

bool operator==(const Json& a, const Json& b) {
  // Values of different kinds are never equal, so 1 and "1" differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Json::Kind::Null:
      return true;
    case Json::Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Json::Kind::Number:
      return a.as_number_text() == b.as_number_text();
    case Json::Kind::String:
      return a.as_string() == b.as_string();
    case Json::Kind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i)
        if (!(x[i] == y[i])) return false;
      return true;
    }
    case Json::Kind::Object: {
      const auto& x = a.as_object().members();
      const auto& y = b.as_object().members();
      // Objects of different sizes are unequal; after that, member order does not matter.
      if (x.size() != y.size()) return false;
      // Same order is the common case: compare pairwise first.
      size_t i = 0;
      // Walks the common prefix where keys line up. For x {a,b,c} against y {a,c,b} it stops at i
      // = 1 and leaves two members for lookup by key.
      while (i < x.size() && x[i].key == y[i].key) {
        if (!(x[i].value == y[i].value)) return false;
        ++i;
      }
      if (i == x.size()) return true;
      // A small tail is matched by nested linear search; a larger one builds a hash index of y's
      // tail so the check stays linear.
      if (x.size() - i <= kIndexThreshold) {
        for (size_t k = i; k < x.size(); ++k) {
          const Json* other = nullptr;
          for (size_t m = i; m < y.size(); ++m)
            if (y[m].key == x[k].key) { other = &y[m].value; break; }
          if (!other || !(x[k].value == *other)) return false;
        }
        return true;
      }
      // The string_view keys point into y's members, which outlive the map.
      std::unordered_map<std::string_view, const Json*> index;
      index.reserve(y.size() - i);
      for (size_t m = i; m < y.size(); ++m) index.emplace(y[m].key, &y[m].value);
      for (size_t k = i; k < x.size(); ++k) {
        auto it = index.find(x[k].key);
        if (it == index.end() || !(x[k].value == *it->second)) return false;
      }
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------- writer

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Bytes that need no escape, including every byte from 0x80 up, are copied in runs instead of
  // one at a time; run marks the first byte not yet copied.
  size_t run = 0;  // start of the pending unescaped run
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

// Writes compact text with no whitespace. Numbers come out as their stored text and object members
// in their stored order.
void Json::dump_to(std::string& out) const {
  switch (kind()) {
    case Kind::Null:
      out += "null";
      break;
    case Kind::Bool:
      out += as_bool() ? "true" : "false";
      break;
    case Kind::Number:
      out += as_number_text();
      break;
    case Kind::String:
      append_json_string(out, as_string());
      break;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : as_array()) {
        if (!first) out.push_back(',');
        first = false;
        item.dump_to(out);
      }
      out.push_back(']');
      break;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember& m : as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, m.key);
        out.push_back(':');
        m.value.dump_to(out);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Json::dump() const {
  std::string out;
  out.reserve(128);
  dump_to(out);
  return out;
}

std::string escape_pointer_token(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    // A single pass, so "a/b~" becomes "a~1b~0" without one substitution feeding another.
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out.push_back(c);
  }
  return out;
}

void unescape_pointer_token(std::string_view raw, std::string& out) {
  out.clear();
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    // A '~' not followed by '0' or '1' is kept as written. Decoding in one pass turns "~01" into
    // "~1", not "/".
    if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
      out.push_back(raw[i + 1] == '0' ? '~' : '/');
      ++i;
    } else {
      out.push_back(raw[i]);
    }
  }
}

// For example, prefix "/a" and key "x/y" give "/a/x~1y".
std::string pointer_append(std::string_view prefix, std::string_view key) {
  std::string out(prefix);
  out.push_back('/');
  out += escape_pointer_token(key);
  return out;
}

std::string pointer_append(std::string_view prefix, uint64_t index) {
  std::string out(prefix);
  out.push_back('/');
  out += std::to_string(index);
  return out;
}

// ---------------------------------------------------------------- reader

namespace {

namespace bj = boost::json;

// Builds the DOM from basic_parser events. Containers under construction live on an
// explicit stack, so parsing itself never recurses.
class DomBuilder {
 public:
  // Unlimited sizes, so the only parse limit is the depth set in the options.
  static constexpr size_t max_object_size = static_cast<size_t>(-1);
  static constexpr size_t max_array_size = static_cast<size_t>(-1);
  static constexpr size_t max_key_size = static_cast<size_t>(-1);
  static constexpr size_t max_string_size = static_cast<size_t>(-1);

  Json result;

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  // Each container gets its own frame; close() pops it and hands the finished container to add().
  bool on_object_begin(bj::error_code&) {
    stack_.push_back(Frame{Json::object(), {}, {}, false});
    return true;
  }
  bool on_object_end(size_t, bj::error_code&) { return close(); }
  bool on_array_begin(bj::error_code&) {
    stack_.push_back(Frame{Json::array(), {}, {}, false});
    return true;
  }
  bool on_array_end(size_t, bj::error_code&) { return close(); }

  // A key can arrive in parts; they collect in the frame's key until on_key completes it.
  bool on_key_part(bj::string_view s, size_t, bj::error_code&) {
    stack_.back().key.append(s.data(), s.size());
    return true;
  }
  bool on_key(bj::string_view s, size_t, bj::error_code&) {
    stack_.back().key.append(s.data(), s.size());
    stack_.back().has_key = true;
    return true;
  }
  // String parts collect in buf_. The first part reserves room for the whole string.
  bool on_string_part(bj::string_view s, size_t, bj::error_code&) {
    if (buf_.empty()) reserve_rest_of_string(s);
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_string(bj::string_view s, size_t, bj::error_code&) {
    buf_.append(s.data(), s.size());
    add(Json::string(std::move(buf_)));
    buf_.clear();
    return true;
  }
  // The parsed numeric values are ignored; only the text is kept, so "1.50" stays "1.50".
  bool on_number_part(bj::string_view s, bj::error_code&) {
    buf_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(int64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_uint64(uint64_t, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_double(double, bj::string_view s, bj::error_code&) { return number(s); }
  bool on_bool(bool b, bj::error_code&) { add(Json::boolean(b)); return true; }
  bool on_null(bj::error_code&) { add(Json()); return true; }
  // The options disallow comments, so these handlers only satisfy the parser's interface.
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  struct Frame {
    Json value;
    std::string key;
    // Position of each key, built only once an object grows past kIndexThreshold,
    // so duplicate detection stays linear.
    std::unordered_map<std::string, size_t> index;
    bool has_key;
  };

  bool number(bj::string_view s) {
    buf_.append(s.data(), s.size());
    // Every number gets an ordinal in document order. When the next saved original has this
    // ordinal, its untouched text replaces the tamed one; this works because originals are
    // ascending and both sides count numbers in the same order.
    if (next_original_ < originals_.size() && originals_[next_original_].first == ordinal_)
      buf_ = std::move(originals_[next_original_++].second);
    ++ordinal_;
    add(Json::number_text(std::move(buf_)));
    buf_.clear();
    return true;
  }

 public:
  // Texts that replace the numbers with these ordinals (document order, ascending).
  std::vector<std::pair<size_t, std::string>> originals_;
  // Some object of the text named a key twice.
  bool repeated_key = false;

 private:
  size_t next_original_ = 0;
  size_t ordinal_ = 0;

  bool close() {
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    add(std::move(done));
    return true;
  }

  // With no open container, the value is the whole document.
  void add(Json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return;
    }
    Frame& f = stack_.back();
    if (Json::Array* a = f.value.if_array()) {
      a->push_back(std::move(v));
      return;
    }
    // A repeated key keeps its first position and takes the later value.
    auto& members = f.value.as_object().members();
    // The frame's key is taken and reset so that the next member starts from an empty key.
    std::string key = std::move(f.key);
    f.key.clear();
    f.has_key = false;
    // Below kIndexThreshold members a linear scan finds repeats. Past it, the index is built once
    // from the members so far, for example the 16 present when the 17th arrives. Each new key is
    // then entered with the position it is about to take.
    if (members.size() < kIndexThreshold) {
      for (auto& m : members) {
        if (m.key == key) {
          repeated_key = true;
          m.value = std::move(v);
          return;
        }
      }
    } else {
      if (f.index.empty())
        for (size_t i = 0; i < members.size(); ++i) f.index.emplace(members[i].key, i);
      auto [it, inserted] = f.index.emplace(key, members.size());
      if (!inserted) {
        repeated_key = true;
        members[it->second].value = std::move(v);
        return;
      }
    }
    members.push_back(JsonMember{std::move(key), std::move(v)});
  }

  // A string that arrives in parts (it holds escapes) would otherwise grow by
  // doubling, copying a long text several times: its undecoded length in the input,
  // up to the closing quote, bounds the decoded one.
  void reserve_rest_of_string(bj::string_view first) {
    // Reserves only when the part lies inside input_; a part located anywhere else is left to
    // normal growth.
    const auto begin = reinterpret_cast<uintptr_t>(input_.data());
    const auto at = reinterpret_cast<uintptr_t>(first.data());
    if (input_.empty() || at < begin || at - begin > input_.size() ||
        first.size() > input_.size() - (at - begin)) {
      return;
    }
    const size_t from = at - begin + first.size();
    // A quote is the closing one when an even number of backslashes precedes it: in `ab\\"` two
    // backslashes escape each other and the quote closes the string, but in `ab\"` the quote is
    // escaped and the search goes on. Decoding never lengthens text, so the raw span is enough.
    for (size_t q = input_.find('"', from); q != std::string_view::npos; q = input_.find('"', q + 1)) {
      size_t slashes = 0;
      while (q - slashes > from && input_[q - slashes - 1] == '\\') ++slashes;
      if (slashes % 2 == 0) {
        buf_.reserve(first.size() + (q - from));
        return;
      }
    }
  }

  std::vector<Frame> stack_;
  std::string buf_;
  std::string_view input_;

 public:
  void set_input(std::string_view input) { input_ = input; }
};

std::string describe_position(std::string_view text, size_t offset) {
  size_t line = 1, col = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      col = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++col;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(col) + " (byte " +
         std::to_string(offset) + ")";
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The parser refuses exponents past what an int holds (1e9999999999 is valid JSON).
// Writes into `copy` the text with the digits of every such exponent turned to zeros,
// which the parser then reads at the same offsets, and returns the original texts of
// those numbers by their ordinal among all numbers. Only the exponent's own digit run
// changes: whatever stands around it is read as written, so a malformed number
// (1e9999999999-, 2E5000000000.0) is refused where it goes wrong, and a copy that
// parses means the original is valid JSON.
std::vector<std::pair<size_t, std::string>> tame_huge_exponents(std::string_view text,
                                                                std::string& copy) {
  // Nine digits stay below 2^31, so such an exponent still fits an int.
  constexpr size_t kMaxExponentDigits = 9;
  std::vector<std::pair<size_t, std::string>> originals;
  copy.assign(text);
  size_t ordinal = 0;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    // Skips string literals, honouring backslash escapes, so digits inside strings are neither
    // changed nor counted as numbers.
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    // A number starts with '-' or a digit. Any other byte, such as a letter of true or null, is
    // skipped alone.
    if (c != '-' && !(c >= '0' && c <= '9')) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && is_number_char(text[i])) ++i;
    const std::string_view token = text.substr(start, i - start);
    const size_t e = token.find_first_of("eE");
    if (e != std::string_view::npos) {
      // For "1e+00012345678901" the sign and the leading zeros are skipped, leaving 11 significant
      // digits. That is more than nine, so those digits become '0' and the parser reads an
      // exponent of zero at the same offsets, while the full original text is saved under this
      // number's ordinal.
      size_t digits = e + 1;
      if (digits < token.size() && (token[digits] == '+' || token[digits] == '-')) ++digits;
      size_t significant = digits;
      while (significant < token.size() && token[significant] == '0') ++significant;
      size_t end = significant;
      while (end < token.size() && token[end] >= '0' && token[end] <= '9') ++end;
      if (end - significant > kMaxExponentDigits) {
        for (size_t k = significant; k < end; ++k) copy[start + k] = '0';
        originals.emplace_back(ordinal, std::string(token));
      }
    }
    // Every number counts toward the ordinal, changed or not, so the ordinals match the builder's
    // count.
    ++ordinal;
  }
  return originals;
}

Result<Json> parse(std::string_view text, bool unique_keys) {
  bj::parse_options opt;
  opt.max_depth = kJsonMaxDepth;
  opt.allow_comments = false;
  opt.allow_trailing_commas = false;
  opt.allow_invalid_utf8 = false;
  bj::basic_parser<DomBuilder> parser(opt);
  parser.handler().set_input(text);
  bj::error_code ec;
  // Passing false for more means the input is complete. The tamed copy has the same length as the
  // text, so positions from either attempt refer to the original text.
  size_t used = parser.write_some(false, text.data(), text.size(), ec);
  std::string tamed;
  std::optional<bj::basic_parser<DomBuilder>> retry;
  // Only this error triggers the second pass, which uses a fresh parser so that no state from the
  // failed attempt carries over.
  if (ec == bj::error::exponent_overflow) {
    std::vector<std::pair<size_t, std::string>> originals = tame_huge_exponents(text, tamed);
    retry.emplace(opt);
    retry->handler().originals_ = std::move(originals);
    retry->handler().set_input(tamed);
    ec = {};
    used = retry->write_some(false, tamed.data(), tamed.size(), ec);
  }
  if (ec) {
    std::string what = ec == bj::error::too_deep
                           ? "nesting deeper than " + std::to_string(kJsonMaxDepth) + " levels"
                           : ec.message();
    return EngineError(what + " at " + describe_position(text, used));
  }
  // The parser stops after one complete value, so any bytes left over after it are refused.
  if (used < text.size())
    return EngineError("trailing characters at " + describe_position(text, used));
  // The result comes from whichever parser ran last.
  DomBuilder& built = retry ? retry->handler() : parser.handler();
  // Repeated keys are always merged, with the later value in the first position; unique_keys only
  // decides whether a repeat is refused.
  if (unique_keys && built.repeated_key) return EngineError("an object repeats a key");
  return std::move(built.result);
}

}  // namespace

Result<Json> parse_json(std::string_view text) { return parse(text, false); }

Result<Json> parse_json_unique_keys(std::string_view text) { return parse(text, true); }

}  // namespace tersify
