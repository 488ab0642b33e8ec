/*
 * Maps the engine's provider-neutral edits onto Gemini-style request bodies. There, text sits in
 * contents[].parts[] and systemInstruction.parts[], tools are groups holding functionDeclarations,
 * and output settings live in a generation configuration object. Each method reads or edits the
 * body in place and does nothing when the expected shape is absent; the exception is
 * append_system_text, which reports a system instruction it cannot extend. Both camelCase and
 * snake_case spellings are accepted for the system instruction, the generation configuration and
 * inline image data. list_tools, retain_tools and shorten_tool_descriptions walk the declarations
 * in the same flattened order, group by group.
 */
#include "provider/google.h"

#include "provider/adapter_util.h"
#include "provider/media.h"
#include "provider/shorten.h"

namespace tersify {

namespace {

// The generation configuration object to write into: "generation_config" when the
// body has it, else "generationConfig", created empty when absent. nullptr when the
// chosen value is not an object.
Json::Object* config_for_writing(Json::Object& body) {
  // Checking contains first means an existing snake_case object is extended, instead of a second
  // camelCase object being added beside it.
  const std::string key = body.contains("generation_config") ? "generation_config" : "generationConfig";
  Json* config = body.find(key);
  // A key that is present with null or another non-object value is not replaced; the caller gets
  // nullptr and writes nothing.
  if (config == nullptr) config = &body.set(key, Json::object());
  return config->if_object();
}

Json::Object* config_for_writing(Json& body) {
  Json::Object* obj = body.if_object();
  return obj ? config_for_writing(*obj) : nullptr;
}

std::string_view system_key(const Json& body) {
  // When both spellings are present, the camelCase one is used.
  if (body.has("systemInstruction")) return "systemInstruction";
  if (body.has("system_instruction")) return "system_instruction";
  return "systemInstruction";
}

// {"text": text}
Json text_part(std::string_view text) {
  Json::Object part;
  part.set("text", Json::string(std::string(text)));
  return Json::object(std::move(part));
}

// Declarations of one tool group, or nullptr for a group without that array.
const Json::Array* declarations(const Json& group) { return array_member(group, "functionDeclarations"); }
Json::Array* declarations(Json& group) { return array_member(group, "functionDeclarations"); }

}  // namespace

Provider GoogleAdapter::kind() const { return Provider::Google; }

std::vector<ContentPointer> GoogleAdapter::content_pointers(const Json& body) const {
  std::vector<ContentPointer> out;
  if (!body.is_object()) return out;
  const std::string_view key = system_key(body);
  // Only an array of parts is listed; a bare single part object yields no pointer.
  if (const Json* system = body.get(key)) {
    if (const Json::Array* parts = array_member(*system, "parts")) {
      const std::string base = pointer_append("", key) + "/parts";
      for (size_t j = 0; j < parts->size(); ++j)
        if (string_member((*parts)[j], "text")) out.push_back(pointer_append(base, j) + "/text");
    }
  }
  const Json::Array* contents = array_member(body, "contents");
  if (contents == nullptr) return out;
  for (size_t i = 0; i < contents->size(); ++i) {
    const Json::Array* parts = array_member((*contents)[i], "parts");
    if (parts == nullptr) continue;
    const std::string base = pointer_append("/contents", i) + "/parts";
    for (size_t j = 0; j < parts->size(); ++j) {
      const Json& part = (*parts)[j];
      const std::string p = pointer_append(base, j);
      if (string_member(part, "text")) out.push_back(p + "/text");
      // Tool results and call arguments contribute every string leaf beneath them, not just a text
      // member.
      if (const Json* response = part.at_pointer("/functionResponse/response"))
        string_leaf_pointers(*response, p + "/functionResponse/response", out);
      if (const Json* args = part.at_pointer("/functionCall/args"))
        string_leaf_pointers(*args, p + "/functionCall/args", out);
    }
  }
  return out;
}

std::optional<Role> GoogleAdapter::role_at(const Json& body, std::string_view pointer) const {
  const std::optional<uint64_t> turn = turn_index(pointer);
  if (!turn) return std::nullopt;
  const Json* role = body.at_pointer(pointer_append("/contents", *turn) + "/role");
  if (role == nullptr || !role->is_string()) return std::nullopt;
  return role_from_name(role->as_string());
}

void GoogleAdapter::set_max_tokens(Json& body, uint64_t n) const {
  if (Json::Object* config = config_for_writing(body)) config->set("maxOutputTokens", Json::number(n));
}

std::optional<uint64_t> GoogleAdapter::get_max_tokens(const Json& body) const {
  if (!body.is_object()) return std::nullopt;
  // The first pointer that resolves decides, usable or not.
  for (std::string_view pointer : {"/generationConfig/maxOutputTokens", "/generation_config/maxOutputTokens",
                                   "/generation_config/max_output_tokens"}) {
    if (const Json* value = body.at_pointer(pointer)) return unsigned_number(value);
  }
  return std::nullopt;
}

void GoogleAdapter::add_stop_sequence(Json& body, std::string_view text) const {
  Json::Object* config = config_for_writing(body);
  if (config == nullptr) return;
  Json* stops = config->find("stopSequences");
  if (stops && stops->is_array()) {
    stops->as_array().push_back(Json::string(std::string(text)));
    return;
  }
  // A stopSequences value that is not an array is replaced by a one-element list.
  Json::Array list;
  list.push_back(Json::string(std::string(text)));
  config->set("stopSequences", Json::array(std::move(list)));
}

Status GoogleAdapter::append_system_text(Json& body, std::string_view text) const {
  Json::Object* obj = body.if_object();
  if (obj == nullptr) return std::nullopt;
  const std::string key(system_key(body));
  Json* system = obj->find(key);
  // With an object instruction, an array of parts is appended to in place. Otherwise the parts are
  // rebuilt as a list, which fails only when they exist and are neither an object nor null.
  if (system != nullptr && system->is_object()) {
    Json* parts = system->get("parts");
    if (parts != nullptr && parts->is_array()) {
      parts->as_array().push_back(text_part(text));
      return std::nullopt;
    }
    // The REST API also takes one part written bare ("parts": {"text": ...}), as its own
    // examples do: that part is the caller's instruction and stays first.
    Json::Array list;
    if (parts != nullptr && parts->is_object()) {
      list.push_back(std::move(*parts));
    } else if (parts != nullptr && !parts->is_null()) {
      return system_prompt_not_extendable(pointer_append("", key) + "/parts", *parts);
    }
    list.push_back(text_part(text));
    // The instruction's other members (a "role") stay beside the parts.
    system->as_object().set("parts", Json::array(std::move(list)));
    return std::nullopt;
  }
  // A string or other non-null instruction cannot take another part and is reported. An absent or
  // null instruction is replaced by a new one holding just the text.
  if (system != nullptr && !system->is_null())
    return system_prompt_not_extendable(pointer_append("", key), *system);
  Json::Array parts;
  parts.push_back(text_part(text));
  Json::Object instruction;
  instruction.set("parts", Json::array(std::move(parts)));
  obj->set(key, Json::object(std::move(instruction)));
  return std::nullopt;
}

void GoogleAdapter::set_response_schema(Json& body, std::string_view, Json schema) const {
  Json::Object* config = config_for_writing(body);
  if (config == nullptr) return;
  // Both members are set together, so an existing MIME type is overwritten with JSON.
  config->set("responseMimeType", Json::string("application/json"));
  config->set("responseSchema", std::move(schema));
}

// Prompt-cache marks and keys are not written for this provider; both methods are no-ops.
void GoogleAdapter::add_cache_breakpoints(Json&, uint64_t) const {}

void GoogleAdapter::set_prompt_cache_key(Json&, std::string_view) const {}

std::vector<ToolSummary> GoogleAdapter::list_tools(const Json& body) const {
  std::vector<ToolSummary> out;
  const Json::Array* groups = array_member(body, "tools");
  if (groups == nullptr) return out;
  for (const Json& group : *groups) {
    const Json::Array* decls = declarations(group);
    if (decls == nullptr) continue;
    for (const Json& decl : *decls) {
      ToolSummary summary;
      // A declaration without a string name or description still gets an entry, with that field
      // left at ToolSummary's default, so that positions line up with retain_tools.
      if (const std::string* name = string_member(decl, "name")) summary.name = *name;
      if (const std::string* d = string_member(decl, "description")) summary.description = *d;
      out.push_back(std::move(summary));
    }
  }
  return out;
}

void GoogleAdapter::retain_tools(Json& body, const std::vector<bool>& keep) const {
  Json::Array* groups = array_member(body, "tools");
  if (groups == nullptr) return;
  size_t position = 0;  // of the group's first declaration in the flattened list
  for (Json& group : *groups) {
    Json::Array* decls = declarations(group);
    if (decls == nullptr) continue;
    const size_t n = decls->size();
    Json::Array kept;
    kept.reserve(n);
    for (size_t l = 0; l < n; ++l) {
      const size_t p = position + l;
      // keep is indexed by flattened position, and positions past its end are kept. For example,
      // with groups of 2 and 3 declarations and keep {true,false,true,true,false}, the first group
      // keeps its first declaration and the second keeps its first two.
      if (p < keep.size() && !keep[p]) continue;
      kept.push_back(std::move((*decls)[l]));
    }
    *decls = std::move(kept);
    // Advances by the original count, not the kept one, so later groups still line up with keep.
    position += n;
  }
  // A group left without declarations would declare nothing.
  Json::Array remaining;
  remaining.reserve(groups->size());
  for (Json& group : *groups) {
    const Json::Array* decls = declarations(group);
    // Groups with no functionDeclarations array give nullptr here and are kept.
    if (decls && decls->empty()) continue;
    remaining.push_back(std::move(group));
  }
  *groups = std::move(remaining);
}

void GoogleAdapter::shorten_tool_descriptions(Json& body, uint64_t max_chars) const {
  Json::Array* groups = array_member(body, "tools");
  if (groups == nullptr) return;
  for (Json& group : *groups) {
    Json::Array* decls = declarations(group);
    if (decls == nullptr) continue;
    for (Json& decl : *decls) {
      Json* description = decl.get("description");
      if (description && description->is_string())
        shorten_description(description->as_string(), max_chars);
    }
  }
}

std::optional<std::string> GoogleAdapter::response_text(const Json& body) const {
  if (!body.is_object()) return std::nullopt;
  // Only the first candidate is read, and its text parts are joined with nothing between them.
  const Json* parts = body.at_pointer("/candidates/0/content/parts");
  if (parts == nullptr || !parts->is_array()) return std::nullopt;
  std::string text;
  for (const Json& part : parts->as_array())
    if (const std::string* t = string_member(part, "text")) text += *t;
  // A response with no text at all, such as one where only function calls came back, gives nullopt
  // instead of an empty string.
  if (text.empty()) return std::nullopt;
  return text;
}

void GoogleAdapter::set_image_detail(Json&, std::string_view) const {}

void GoogleAdapter::compress_images(Json& body) const {
  Json::Array* contents = array_member(body, "contents");
  if (contents == nullptr) return;
  for (Json& turn : *contents) {
    Json::Array* parts = array_member(turn, "parts");
    if (parts == nullptr) continue;
    for (Json& part : *parts) {
      Json* data = part.at_pointer("/inlineData/data");
      // The camelCase path is looked up first, and the snake_case one only when that path does not
      // resolve.
      if (data == nullptr) data = part.at_pointer("/inline_data/data");
      if (data == nullptr || !data->is_string()) continue;
      // The data is replaced only when recompress_image returns a result, so an image it returns
      // nothing for stays as sent.
      if (std::optional<std::string> smaller = recompress_image(data->as_string(), GOOGLE_IMAGE_TARGET))
        data->as_string() = std::move(*smaller);
    }
  }
}

}  // namespace tersify
