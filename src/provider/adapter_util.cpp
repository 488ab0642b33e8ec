/*
 * Helpers the provider adapters call to read unsigned numbers, grow string lists, drop tools by
 * mask, recompress data-URL images and build text blocks and errors. Each edits a parsed Json body
 * in place and does nothing when the body lacks the expected shape.
 */
#include "provider/adapter_util.h"

#include <limits>

#include "provider/media.h"

namespace tersify {

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Overflow is checked before n*10+digit, using n <= (max-digit)/10 with integer division. With
    // n = 1844674407370955161, digit 5 passes and gives the maximum, while digit 6 gives
    // (max-6)/10 = 1844674407370955160 and returns nullopt.
    if (n > (kMax - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::optional<uint64_t> unsigned_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Reads the number's source text, so "1.0" or "1e3" is rejected even though it equals an
  // integer.
  return parse_unsigned_decimal(value->as_number_text());
}

void push_to_string_list(Json& body, std::string_view key, std::string_view text) {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return;
  Json* current = obj->find(key);
  if (current != nullptr && current->is_array()) {
    current->as_array().push_back(Json::string(std::string(text)));
    return;
  }
  Json::Array list;
  // The old string is moved in first so it comes before the new text; set then replaces the key's
  // value.
  if (current != nullptr && current->is_string()) list.push_back(std::move(*current));
  list.push_back(Json::string(std::string(text)));
  obj->set(std::string(key), Json::array(std::move(list)));
}

void retain_tools_by_mask(Json& body, const std::vector<bool>& keep) {
  Json* value = body.get("tools");
  Json::Array* tools = value ? value->if_array() : nullptr;
  if (tools == nullptr) return;
  Json::Array kept;
  kept.reserve(tools->size());
  for (size_t i = 0; i < tools->size(); ++i) {
    // Tools at indices past the mask's end are always kept.
    if (i < keep.size() && !keep[i]) continue;
    kept.push_back(std::move((*tools)[i]));
  }
  *tools = std::move(kept);
}

std::optional<std::string> recompress_data_url(std::string_view url) {
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view header = url.substr(0, comma);
  // "base64" may appear anywhere in the header; its exact position is not checked.
  if (header.find("base64") == std::string_view::npos) return std::nullopt;
  // A nullopt from recompress_image leaves the caller's URL as it was.
  std::optional<std::string> payload = recompress_image(url.substr(comma + 1), OPENAI_IMAGE_TARGET);
  if (!payload) return std::nullopt;
  std::string out;
  out.reserve(comma + 1 + payload->size());
  out += header;
  out.push_back(',');
  out += *payload;
  return out;
}

Json text_block(std::string_view text) {
  Json::Object block;
  block.set("type", Json::string("text"));
  block.set("text", Json::string(std::string(text)));
  return Json::object(std::move(block));
}

EngineError system_prompt_not_extendable(std::string_view pointer, const Json& value) {
  std::string_view held;
  // Every Kind has a case, so `held` is always set before it is appended.
  switch (value.kind()) {
    case Json::Kind::Null:
      held = "null";
      break;
    case Json::Kind::Bool:
      held = "a boolean";
      break;
    case Json::Kind::Number:
      held = "a number";
      break;
    case Json::Kind::String:
      held = "a string";
      break;
    case Json::Kind::Array:
      held = "an array";
      break;
    case Json::Kind::Object:
      held = "an object";
      break;
  }
  std::string message = "cannot add to the system prompt: ";
  message += pointer;
  message += " holds ";
  message += held;
  return EngineError(std::move(message));
}

}  // namespace tersify
