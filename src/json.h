// Json: the JSON value every request body and embedded JSON text is held in.
//
//  - Objects keep their keys in the order read or inserted. Setting a key that exists
//    replaces its value in place; a new key is appended.
//  - Numbers keep the exact decimal text they were read with and are written back
//    unchanged ("1.0", "-0", "1e400" and "12345678901234567890" round-trip).
//  - Strings are UTF-8.
//  - Values are reached by RFC 6901 JSON Pointer for reading or in-place replacement.
//
// parse_json accepts one value with optional surrounding whitespace and rejects
// anything after it, invalid UTF-8, lone surrogates and nesting deeper than
// kJsonMaxDepth. Within that limit every walk of the DOM (copy, equality, writer,
// destruction, pointer walks) stays far from stack exhaustion.
//
// Not thread-safe per value; distinct values may be used from distinct threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "error.h"

namespace tersify {

// Deepest nesting of arrays and objects parse_json accepts. Recursive walks of a
// value cost a few hundred bytes of stack per level, so this stays well under
// 1 MiB even on small thread stacks.
inline constexpr size_t kJsonMaxDepth = 512;

class Json;

struct JsonMember;

// An ordered object: members in insertion order, keys unique.
class JsonObject {
 public:
  using Members = std::vector<JsonMember>;

  // Defined below JsonMember: clang needs the complete type here.
  size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // Replaces the value of `key` in place, or appends the member. Returns the stored value.
  Json& set(std::string key, Json value);
  // Removes `key`; false when absent.
  bool erase(std::string_view key);

  Members& members() { return members_; }
  const Members& members() const { return members_; }
  Members::iterator begin();
  Members::iterator end();
  Members::const_iterator begin() const;
  Members::const_iterator end() const;

 private:
  Members members_;
};

class Json {
 public:
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Json>;
  using Object = JsonObject;

  Json() = default;  // null
  static Json null();
  static Json boolean(bool b);
  // `text` must be a valid JSON number; it is kept verbatim.
  static Json number_text(std::string text);
  static Json number(uint64_t n);
  static Json string(std::string s);
  // Empty forms are overloads, not default arguments: clang checks a default argument
  // while JsonMember is still incomplete.
  static Json array();
  static Json array(Array items);
  static Json object();
  static Json object(Object obj);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Number; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; the value must be of the named kind.
  bool as_bool() const { return std::get<bool>(v_); }
  const std::string& as_number_text() const { return std::get<NumberText>(v_).text; }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Null-safe helpers: nullptr when the value is not of that kind.
  const std::string* if_string() const { return std::get_if<std::string>(&v_); }
  std::string* if_string() { return std::get_if<std::string>(&v_); }
  const Array* if_array() const { return std::get_if<Array>(&v_); }
  Array* if_array() { return std::get_if<Array>(&v_); }
  const Object* if_object() const { return std::get_if<Object>(&v_); }
  Object* if_object() { return std::get_if<Object>(&v_); }

  // Object member lookup; nullptr when this is not an object or the key is absent.
  const Json* get(std::string_view key) const;
  Json* get(std::string_view key);
  bool has(std::string_view key) const { return get(key) != nullptr; }

  // RFC 6901 lookup; nullptr when the pointer does not resolve. Array indices are
  // plain decimals ("0", "12"; no sign, no leading zeros).
  const Json* at_pointer(std::string_view pointer) const;
  Json* at_pointer(std::string_view pointer);
  // Replaces the value the pointer names; false when it does not resolve.
  bool replace_at(std::string_view pointer, Json value);

  // Deep equality: object key order ignored, numbers compared by their text.
  friend bool operator==(const Json& a, const Json& b);

  // Compact JSON text: no whitespace, keys in stored order, minimal escapes.
  std::string dump() const;
  void dump_to(std::string& out) const;

 private:
  struct NumberText {
    std::string text;
  };
  std::variant<std::monostate, bool, NumberText, std::string, Array, Object> v_;
};

struct JsonMember {
  std::string key;
  Json value;
};

inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline Json Json::null() { return Json(); }
inline Json Json::array() { return array(Array{}); }
inline Json Json::object() { return object(Object{}); }

// Parses exactly one JSON value. Errors say what went wrong and where (line, column
// and byte offset).
Result<Json> parse_json(std::string_view text);

// As parse_json, but a text in which an object repeats a key is refused. The value keeps
// one member per key, so writing it back would lose the others: JSON found in content is
// rewritten only when it is read this way.
Result<Json> parse_json_unique_keys(std::string_view text);

// Appends `s` to `out` as a JSON string literal, escaped as the compact writer does.
void append_json_string(std::string& out, std::string_view s);

// RFC 6901 escape of one key: "~" to "~0", then "/" to "~1".
std::string escape_pointer_token(std::string_view key);
// The key a raw reference token names: "~1" is "/", "~0" is "~"; written into `out`.
void unescape_pointer_token(std::string_view raw, std::string& out);
// prefix + "/" + escaped key.
std::string pointer_append(std::string_view prefix, std::string_view key);
std::string pointer_append(std::string_view prefix, uint64_t index);

}  // namespace tersify
