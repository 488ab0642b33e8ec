/*
 * Adapter for Anthropic-style bodies: it finds text content in "system" and "messages", sets
 * max_tokens, stop sequences and system text, forces structured output through one appended tool,
 * places cache_control marks, filters and shortens tools, reads response text and recompresses
 * base64 images. Most edits first check the body's shape and skip quietly when it does not match;
 * append_system_text instead returns an error for a system value it cannot extend. The cache
 * helpers below put a {"type": "ephemeral"} mark on the last block of a tools list, system value
 * or message content, turning a plain string into one marked text block first.
 */
#include "provider/anthropic.h"

#include "provider/adapter_util.h"
#include "provider/media.h"
#include "provider/shorten.h"

namespace tersify {

namespace {

// Description given to the tool that set_response_schema appends and then forces through
// tool_choice.
constexpr std::string_view kResultToolDescription = "Return the result via this tool.";

Json ephemeral_mark() {
  Json::Object mark;
  mark.set("type", Json::string("ephemeral"));
  return Json::object(std::move(mark));
}

// [{"type": "text", "text": text, "cache_control": {"type": "ephemeral"}}]
Json marked_text_blocks(std::string text) {
  Json::Object block;
  block.set("type", Json::string("text"));
  block.set("text", Json::string(std::move(text)));
  block.set("cache_control", ephemeral_mark());
  Json::Array blocks;
  blocks.push_back(Json::object(std::move(block)));
  return Json::array(std::move(blocks));
}

// Marks the last element of a non-empty array when it is an object.
bool mark_last_object(Json::Array& items) {
  if (items.empty() || !items.back().is_object()) return false;
  items.back().as_object().set("cache_control", ephemeral_mark());
  return true;
}

// A string or an array of blocks: the array's last object block gets the mark, a
// string becomes one marked text block.
bool mark_text_holder(Json& holder) {
  if (holder.is_string()) {
    // The string is moved out before the holder is reassigned, so no copy of the text is made.
    holder = marked_text_blocks(std::move(holder.as_string()));
    return true;
  }
  if (Json::Array* blocks = holder.if_array()) return mark_last_object(*blocks);
  return false;
}

void compress_image_block(Json& block) {
  // Only base64 sources are touched; other source kinds are left as they are.
  if (!type_is(block, "image")) return;
  const Json* source_type = block.at_pointer("/source/type");
  if (source_type == nullptr || !source_type->is_string() || source_type->as_string() != "base64")
    return;
  Json* data = block.at_pointer("/source/data");
  if (data == nullptr || !data->is_string()) return;
  // recompress_image returns nullopt when the image stays as it is, and the data is then left
  // unchanged.
  if (std::optional<std::string> smaller = recompress_image(data->as_string(), ANTHROPIC_IMAGE_TARGET))
    data->as_string() = std::move(*smaller);
}

}  // namespace

Provider AnthropicAdapter::kind() const { return Provider::Anthropic; }

std::vector<ContentPointer> AnthropicAdapter::content_pointers(const Json& body) const {
  std::vector<ContentPointer> out;
  if (!body.is_object()) return out;
  if (const Json* system = body.get("system")) {
    if (system->is_string()) {
      out.emplace_back("/system");
    } else if (const Json::Array* blocks = system->if_array()) {
      // Indices count every block, so a text block keeps its array position:
      // [{"type":"image"},{"type":"text","text":"a"}] yields "/system/1/text".
      for (size_t i = 0; i < blocks->size(); ++i) {
        const Json& block = (*blocks)[i];
        if (type_is(block, "text") && string_member(block, "text"))
          out.push_back(pointer_append("/system", i) + "/text");
      }
    }
  }
  if (const Json* messages = body.get("messages")) message_content_pointers(*messages, MessageBlocks::Anthropic, out);
  return out;
}

std::optional<Role> AnthropicAdapter::role_at(const Json& body, std::string_view pointer) const {
  // When turn_index finds no turn in the pointer, as for "/system", there is no role.
  const std::optional<uint64_t> turn = turn_index(pointer);
  if (!turn) return std::nullopt;
  const Json* role = body.at_pointer(pointer_append("/messages", *turn) + "/role");
  if (role == nullptr || !role->is_string()) return std::nullopt;
  return role_from_name(role->as_string());
}

void AnthropicAdapter::set_max_tokens(Json& body, uint64_t n) const {
  if (Json::Object* obj = body.if_object()) obj->set("max_tokens", Json::number(n));
}

std::optional<uint64_t> AnthropicAdapter::get_max_tokens(const Json& body) const {
  return unsigned_number(body.get("max_tokens"));
}

void AnthropicAdapter::add_stop_sequence(Json& body, std::string_view text) const {
  push_to_string_list(body, "stop_sequences", text);
}

Status AnthropicAdapter::append_system_text(Json& body, std::string_view text) const {
  Json::Object* obj = body.if_object();
  // A non-object body is left unchanged and reported as success.
  if (obj == nullptr) return std::nullopt;
  Json* system = obj->find("system");
  if (system && system->is_string()) {
    std::string& s = system->as_string();
    // A blank line separates the caller's system text from the added text.
    s += "\n\n";
    s += text;
  } else if (system && system->is_array()) {
    system->as_array().push_back(text_block(text));
  } else if (system == nullptr) {
    // An explicit null is the caller's value, which the API does not take as text.
    obj->set("system", Json::string(std::string(text)));
  } else {
    return system_prompt_not_extendable("/system", *system);
  }
  return std::nullopt;
}

void AnthropicAdapter::set_response_schema(Json& body, std::string_view name, Json schema) const {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return;
  Json::Object tool;
  tool.set("name", Json::string(std::string(name)));
  tool.set("description", Json::string(std::string(kResultToolDescription)));
  tool.set("input_schema", std::move(schema));
  // A "tools" key that is not an array is replaced by a one-tool list in the else branch.
  if (Json::Array* tools = array_member(body, "tools")) {
    tools->push_back(Json::object(std::move(tool)));
  } else {
    Json::Array list;
    list.push_back(Json::object(std::move(tool)));
    obj->set("tools", Json::array(std::move(list)));
  }
  Json::Object choice;
  choice.set("type", Json::string("tool"));
  choice.set("name", Json::string(std::string(name)));
  // Any existing tool_choice is replaced, so the model must call the new tool.
  obj->set("tool_choice", Json::object(std::move(choice)));
}

void AnthropicAdapter::add_cache_breakpoints(Json& body, uint64_t max) const {
  // Any cache_control already in the body means the caller placed their own marks, and none are
  // added. Marks go on tools, then system, then the last message, until `max` is reached: with max
  // 2 and both tools and system present, the messages get none.
  if (max == 0 || !body.is_object() || contains_cache_control(body)) return;
  uint64_t placed = 0;
  if (Json::Array* tools = array_member(body, "tools"); tools && mark_last_object(*tools)) {
    if (++placed == max) return;
  }
  if (Json* system = body.get("system"); system && mark_text_holder(*system)) {
    if (++placed == max) return;
  }
  // A single message is the whole conversation, not a reusable prefix.
  Json::Array* messages = array_member(body, "messages");
  if (messages == nullptr || messages->size() < 2) return;
  // The last message's content is marked in place; a string content becomes a one-block marked
  // array.
  if (Json* content = messages->back().get("content")) mark_text_holder(*content);
}

// This provider takes no prompt cache key, so the call does nothing.
void AnthropicAdapter::set_prompt_cache_key(Json&, std::string_view) const {}

std::vector<ToolSummary> AnthropicAdapter::list_tools(const Json& body) const {
  std::vector<ToolSummary> out;
  const Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return out;
  out.reserve(tools->size());
  for (const Json& tool : *tools) {
    ToolSummary summary;
    if (const std::string* name = string_member(tool, "name")) summary.name = *name;
    // A missing name or description leaves that field of the summary empty.
    if (const std::string* d = string_member(tool, "description")) summary.description = *d;
    out.push_back(std::move(summary));
  }
  return out;
}

void AnthropicAdapter::retain_tools(Json& body, const std::vector<bool>& keep) const {
  retain_tools_by_mask(body, keep);
}

void AnthropicAdapter::shorten_tool_descriptions(Json& body, uint64_t max_chars) const {
  Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return;
  for (Json& tool : *tools) {
    Json* description = tool.get("description");
    if (description && description->is_string())
      shorten_description(description->as_string(), max_chars);
  }
}

std::optional<std::string> AnthropicAdapter::response_text(const Json& body) const {
  const Json::Array* content = array_member(body, "content");
  if (content == nullptr) return std::nullopt;
  std::string text;
  for (const Json& block : *content) {
    const std::string* t = string_member(block, "text");
    // Only blocks typed "text" are joined, with no separator; a response with no text yields
    // nullopt.
    if (t && type_is(block, "text")) text += *t;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

// Image detail is not set for this provider, so the call does nothing.
void AnthropicAdapter::set_image_detail(Json&, std::string_view) const {}

void AnthropicAdapter::compress_images(Json& body) const {
  Json::Array* messages = array_member(body, "messages");
  if (messages == nullptr) return;
  for (Json& message : *messages) {
    Json::Array* blocks = array_member(message, "content");
    if (blocks == nullptr) continue;
    for (Json& block : *blocks) {
      compress_image_block(block);
      // tool_result blocks may hold their own content blocks, whose images are recompressed too.
      if (!type_is(block, "tool_result")) continue;
      if (Json::Array* inner = array_member(block, "content"))
        for (Json& inner_block : *inner) compress_image_block(inner_block);
    }
  }
}

}  // namespace tersify
