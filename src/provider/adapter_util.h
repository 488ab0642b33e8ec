// Small body-editing helpers shared by the provider adapters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"

namespace tersify {

// An unsigned 64-bit decimal: one optional leading "+", then one or more ASCII digits
// and nothing else, no overflow. Anything else (sign "-", fraction, exponent, empty)
// is nullopt.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// The value as an unsigned integer when it is a JSON number whose text follows
// parse_unsigned_decimal; nullopt for a null pointer or any other value.
std::optional<uint64_t> unsigned_number(const Json* value);

// body[key]: a string s becomes [s, text], an array gets text appended, anything else
// (or absence) becomes [text]. A replaced value keeps its position; a new key appends.
// Does nothing when the body is not an object.
void push_to_string_list(Json& body, std::string_view key, std::string_view text);

// Removes "tools"[i] for every i < keep.size() with keep[i] false; the rest keep their
// order. Does nothing unless "tools" is an array.
void retain_tools_by_mask(Json& body, const std::vector<bool>& keep);

// Recompresses the base64 payload of a data URL to the OpenAI image target. Returns
// the URL with its header unchanged and the new payload, or nullopt when the URL has
// no comma, its header does not mention "base64", or the image stays as it is.
std::optional<std::string> recompress_data_url(std::string_view url);

// Member `key` of an object value when it has that kind; nullptr otherwise.
inline const std::string* string_member(const Json& value, std::string_view key) {
  const Json* m = value.get(key);
  return m ? m->if_string() : nullptr;
}
inline Json::Array* array_member(Json& value, std::string_view key) {
  Json* m = value.get(key);
  return m ? m->if_array() : nullptr;
}
inline const Json::Array* array_member(const Json& value, std::string_view key) {
  const Json* m = value.get(key);
  return m ? m->if_array() : nullptr;
}
// True when `value` is an object whose "type" is the string `type`.
inline bool type_is(const Json& value, std::string_view type) {
  const std::string* t = string_member(value, "type");
  return t != nullptr && *t == type;
}

// {"type": "text", "text": text}
Json text_block(std::string_view text);

// The failure of append_system_text when the value at `pointer` (the caller's system
// prompt) has a type it cannot be extended in: "cannot add to the system prompt:
// {pointer} holds {a number|a string|...}". The value is never overwritten instead.
EngineError system_prompt_not_extendable(std::string_view pointer, const Json& value);

}  // namespace tersify
