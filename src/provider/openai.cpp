/*
 * Adapts request and response bodies of two OpenAI-style JSON shapes: chat completions, with a
 * messages array, and Responses, with input and instructions. Most methods first ask
 * is_responses_shape and then read or edit the fields of that shape. The reading methods list JSON
 * pointers to text, map a pointer to a role, read the token limit and extract response text. The
 * writing methods change the body in place and return early when it is not an object or the
 * expected array is absent. The image methods share image_containers and visit each content part
 * of every message or input item.
 */
#include "provider/openai.h"

#include "provider/adapter_util.h"
#include "provider/shorten.h"

namespace tersify {

namespace {

// A part without a string type is not text.
bool is_text_part_type(const std::string* type) {
  return type != nullptr && (*type == "text" || *type == "input_text" || *type == "output_text");
}

// The objects whose "content" arrays hold image parts: chat messages or Responses
// input items.
Json::Array* image_containers(Json& body) {
  return array_member(body, is_responses_shape(body) ? "input" : "messages");
}

// Only inline data URLs are recompressed; remote URLs and a null pointer give false.
bool is_data_url(const std::string* url) {
  return url != nullptr && url->starts_with("data:");
}

void recompress_url_in_place(std::string& url) {
  // The url is replaced only when recompress_data_url returns a value, so every failure leaves the
  // original string.
  if (std::optional<std::string> smaller = recompress_data_url(url)) url = std::move(*smaller);
}

}  // namespace

Provider OpenAiAdapter::kind() const { return Provider::OpenAi; }

// Collects pointers to text strings in body order. Chat bodies go to message_content_pointers.
// Responses bodies yield /instructions, then /input when input is a plain string, or else, per
// object item: a function call's arguments, a function call output's output, or the content string
// or text parts of any other item. The text of the second part of the fourth item is
// /input/3/content/1/text.
std::vector<ContentPointer> OpenAiAdapter::content_pointers(const Json& body) const {
  std::vector<ContentPointer> out;
  if (!body.is_object()) return out;
  if (!is_responses_shape(body)) {
    if (const Json* messages = body.get("messages")) message_content_pointers(*messages, MessageBlocks::Text, out);
    return out;
  }
  if (string_member(body, "instructions")) out.emplace_back("/instructions");
  const Json& input = *body.get("input");
  if (input.is_string()) {
    out.emplace_back("/input");
    return out;
  }
  const Json::Array* items = input.if_array();
  if (items == nullptr) return out;
  for (size_t i = 0; i < items->size(); ++i) {
    const Json& item = (*items)[i];
    if (!item.is_object()) continue;
    const std::string base = pointer_append("/input", i);
    const std::string* type = string_member(item, "type");
    if (type && *type == "function_call") {
      if (string_member(item, "arguments")) out.push_back(base + "/arguments");
    } else if (type && *type == "function_call_output") {
      const Json* output = item.get("output");
      if (output && output->is_string()) {
        out.push_back(base + "/output");
      } else if (const Json::Array* parts = output ? output->if_array() : nullptr) {
        // Only the text of a text part: the strings of any other part (an image's data
        // URL, a file id, a type this code does not know) are not text.
        for (size_t k = 0; k < parts->size(); ++k) {
          const Json& part = (*parts)[k];
          if (is_text_part_type(string_member(part, "type")) && string_member(part, "text"))
            out.push_back(pointer_append(base + "/output", k) + "/text");
        }
      }
    } else if (const Json* content = item.get("content")) {
      if (content->is_string()) {
        out.push_back(base + "/content");
      } else if (const Json::Array* parts = content->if_array()) {
        for (size_t j = 0; j < parts->size(); ++j) {
          const Json& part = (*parts)[j];
          if (is_text_part_type(string_member(part, "type")) && string_member(part, "text"))
            out.push_back(pointer_append(base + "/content", j) + "/text");
        }
      }
    }
  }
  return out;
}

// The turn index parsed from the pointer selects the message or input item; in chat, a missing or
// non-string role is nullopt. In Responses, function calls and their outputs count as Tool, and an
// item that is not an object or has no role string counts as User.
std::optional<Role> OpenAiAdapter::role_at(const Json& body, std::string_view pointer) const {
  const std::optional<uint64_t> turn = turn_index(pointer);
  if (!turn) return std::nullopt;
  if (!is_responses_shape(body)) {
    const Json* role = body.at_pointer(pointer_append("/messages", *turn) + "/role");
    if (role == nullptr || !role->is_string()) return std::nullopt;
    return role_from_name(role->as_string());
  }
  const Json* item = body.at_pointer(pointer_append("/input", *turn));
  if (item == nullptr) return std::nullopt;
  if (!item->is_object()) return Role::User;
  if (type_is(*item, "function_call") || type_is(*item, "function_call_output")) return Role::Tool;
  const std::string* role = string_member(*item, "role");
  return role ? role_from_name(*role) : Role::User;
}

void OpenAiAdapter::set_max_tokens(Json& body, uint64_t n) const {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return;
  // Chat keeps max_tokens when the body already has it and otherwise writes max_completion_tokens,
  // so the key the body already uses gets the new value.
  std::string key = is_responses_shape(body)      ? "max_output_tokens"
                    : obj->contains("max_tokens") ? "max_tokens"
                                                  : "max_completion_tokens";
  obj->set(std::move(key), Json::number(n));
}

std::optional<uint64_t> OpenAiAdapter::get_max_tokens(const Json& body) const {
  if (!body.is_object()) return std::nullopt;
  if (is_responses_shape(body)) return unsigned_number(body.get("max_output_tokens"));
  // The first key present decides, even when its value is unusable.
  if (const Json* v = body.get("max_tokens")) return unsigned_number(v);
  return unsigned_number(body.get("max_completion_tokens"));
}

void OpenAiAdapter::add_stop_sequence(Json& body, std::string_view text) const {
  // Responses bodies get no stop list and are left as they are.
  if (!body.is_object() || is_responses_shape(body)) return;
  push_to_string_list(body, "stop", text);
}

// Extends existing system text after a newline, or creates it. In Responses, a non-empty
// instructions string is extended and a missing, null or empty one is set to `text`; any other
// JSON type gives the error from system_prompt_not_extendable. In chat, only a first message with
// role system is extended: string content by a newline and `text`, array content by a new text
// block, missing or null content by a string. Otherwise a new system message is inserted at index
// 0. A non-object body or one without a messages array returns nullopt and stays unchanged.
Status OpenAiAdapter::append_system_text(Json& body, std::string_view text) const {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return std::nullopt;
  if (is_responses_shape(body)) {
    Json* instructions = obj->find("instructions");
    if (instructions && instructions->is_string() && !instructions->as_string().empty()) {
      std::string& s = instructions->as_string();
      s.push_back('\n');
      s += text;
    } else if (instructions == nullptr || instructions->is_null() || instructions->is_string()) {
      obj->set("instructions", Json::string(std::string(text)));
    } else {
      return system_prompt_not_extendable("/instructions", *instructions);
    }
    return std::nullopt;
  }
  Json::Array* messages = array_member(body, "messages");
  if (messages == nullptr) return std::nullopt;
  if (!messages->empty()) {
    Json& first = messages->front();
    const std::string* role = string_member(first, "role");
    if (role && *role == "system") {
      Json* content = first.get("content");
      if (content && content->is_string()) {
        std::string& s = content->as_string();
        s.push_back('\n');
        s += text;
      } else if (content && content->is_array()) {
        content->as_array().push_back(text_block(text));
      } else if (content == nullptr || content->is_null()) {
        first.as_object().set("content", Json::string(std::string(text)));
      } else {
        return system_prompt_not_extendable("/messages/0/content", *content);
      }
      return std::nullopt;
    }
  }
  Json::Object message;
  message.set("role", Json::string("system"));
  message.set("content", Json::string(std::string(text)));
  messages->insert(messages->begin(), Json::object(std::move(message)));
  return std::nullopt;
}

// Both shapes get a strict json_schema format with the name and schema. Responses nests it as
// text.format, with name and schema beside the type; chat nests it as response_format.json_schema.
void OpenAiAdapter::set_response_schema(Json& body, std::string_view name, Json schema) const {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return;
  if (is_responses_shape(body)) {
    Json::Object format;
    format.set("type", Json::string("json_schema"));
    format.set("name", Json::string(std::string(name)));
    format.set("schema", std::move(schema));
    format.set("strict", Json::boolean(true));
    Json::Object text;
    text.set("format", Json::object(std::move(format)));
    obj->set("text", Json::object(std::move(text)));
    return;
  }
  Json::Object json_schema;
  json_schema.set("name", Json::string(std::string(name)));
  json_schema.set("schema", std::move(schema));
  json_schema.set("strict", Json::boolean(true));
  Json::Object format;
  format.set("type", Json::string("json_schema"));
  format.set("json_schema", Json::object(std::move(json_schema)));
  obj->set("response_format", Json::object(std::move(format)));
}

// No cache breakpoints are written for this provider; the body is left as it is.
void OpenAiAdapter::add_cache_breakpoints(Json&, uint64_t) const {}

void OpenAiAdapter::set_prompt_cache_key(Json& body, std::string_view key) const {
  Json::Object* obj = body.if_object();
  // A prompt_cache_key already in the body is kept; `key` is added only when none is present.
  if (obj == nullptr || obj->contains("prompt_cache_key")) return;
  obj->set("prompt_cache_key", Json::string(std::string(key)));
}

// Gives one summary per tools entry, in order, even for entries with neither field. The name and
// description are read from a nested function member when present, otherwise from the tool itself,
// and stay empty when they are not strings.
std::vector<ToolSummary> OpenAiAdapter::list_tools(const Json& body) const {
  std::vector<ToolSummary> out;
  const Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return out;
  out.reserve(tools->size());
  for (const Json& tool : *tools) {
    const Json* function = tool.get("function");
    const Json& source = function ? *function : tool;
    ToolSummary summary;
    if (const std::string* name = string_member(source, "name")) summary.name = *name;
    if (const std::string* d = string_member(source, "description")) summary.description = *d;
    out.push_back(std::move(summary));
  }
  return out;
}

void OpenAiAdapter::retain_tools(Json& body, const std::vector<bool>& keep) const {
  retain_tools_by_mask(body, keep);
}

void OpenAiAdapter::shorten_tool_descriptions(Json& body, uint64_t max_chars) const {
  Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return;
  for (Json& tool : *tools) {
    if (!tool.is_object()) continue;
    Json* function = tool.get("function");
    // The description is shortened in the function object when that is an object, otherwise on the
    // tool itself.
    Json& holder = function && function->is_object() ? *function : tool;
    Json* description = holder.get("description");
    if (description && description->is_string())
      shorten_description(description->as_string(), max_chars);
  }
}

// Tries in order: a string chat message content; then the first chat tool call's function,
// serialised with dump; then the joined output_text parts of all Responses message items; then the
// first Responses function_call item, serialised whole.
std::optional<std::string> OpenAiAdapter::response_text(const Json& body) const {
  if (!body.is_object()) return std::nullopt;
  if (const Json* content = body.at_pointer("/choices/0/message/content");
      content && content->is_string())
    return content->as_string();
  if (const Json* function = body.at_pointer("/choices/0/message/tool_calls/0/function"))
    return function->dump();
  const Json::Array* output = array_member(body, "output");
  if (output == nullptr) return std::nullopt;
  std::string text;
  for (const Json& item : *output) {
    if (!type_is(item, "message")) continue;
    const Json::Array* parts = array_member(item, "content");
    if (parts == nullptr) continue;
    for (const Json& part : *parts) {
      const std::string* t = string_member(part, "text");
      if (t && type_is(part, "output_text")) text += *t;
    }
  }
  // Empty joined text falls through to the function-call search, so a message made only of empty
  // strings yields the call or nullopt.
  if (!text.empty()) return text;
  for (const Json& item : *output)
    if (type_is(item, "function_call")) return item.dump();
  return std::nullopt;
}

void OpenAiAdapter::set_image_detail(Json& body, std::string_view detail) const {
  Json::Array* containers = image_containers(body);
  if (containers == nullptr) return;
  // Chat image parts carry detail inside their image_url object, Responses input_image parts on
  // the part itself. Parts of other types, and image_url values that are not objects, are left
  // alone.
  for (Json& container : *containers) {
    Json::Array* parts = array_member(container, "content");
    if (parts == nullptr) continue;
    for (Json& part : *parts) {
      if (type_is(part, "input_image")) {
        part.as_object().set("detail", Json::string(std::string(detail)));
      } else if (type_is(part, "image_url")) {
        Json* image_url = part.get("image_url");
        if (image_url && image_url->is_object())
          image_url->as_object().set("detail", Json::string(std::string(detail)));
      }
    }
  }
}

void OpenAiAdapter::compress_images(Json& body) const {
  Json::Array* containers = image_containers(body);
  if (containers == nullptr) return;
  for (Json& container : *containers) {
    Json::Array* parts = array_member(container, "content");
    if (parts == nullptr) continue;
    // Both checks run on each part, so a part in either layout gets its data URL recompressed; the
    // chat check does not look at the type field.
    for (Json& part : *parts) {
      // Chat form: {"type": "image_url", "image_url": {"url": "data:..."}}.
      if (Json* url = part.at_pointer("/image_url/url"); url && is_data_url(url->if_string()))
        recompress_url_in_place(url->as_string());
      // Responses form: {"type": "input_image", "image_url": "data:..."}.
      if (type_is(part, "input_image")) {
        Json* url = part.get("image_url");
        if (url && is_data_url(url->if_string())) recompress_url_in_place(url->as_string());
      }
    }
  }
}

}  // namespace tersify
