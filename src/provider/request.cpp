/*
 * Gives the engine its view of a request body. It picks the static adapter for each provider, maps
 * pointers to turns and role names to roles, and lists compressible string leaves as JSON
 * pointers. The content walkers append pointers in document order. `editable_pointers` then drops
 * those that `frozen_pointers` places in a cache-controlled prefix, so content stages leave that
 * text unchanged. Walks over nested JSON use explicit stacks instead of recursion.
 */
#include "provider/request.h"

#include <algorithm>

#include "provider/adapter_util.h"
#include "provider/anthropic.h"
#include "provider/google.h"
#include "provider/openai.h"

namespace tersify {

// The switch has no default; a value outside the enum falls through to "openai".
std::string_view provider_name(Provider p) {
  switch (p) {
    case Provider::OpenAi:
      return "openai";
    case Provider::Anthropic:
      return "anthropic";
    case Provider::Google:
      return "google";
  }
  return "openai";
}

const ProviderAdapter& adapter_for(Provider p) {
  static const OpenAiAdapter openai;
  static const AnthropicAdapter anthropic;
  static const GoogleAdapter google;
  // Ordered by the enum values 0, 1, 2; the statics are built once, on the first call.
  static const ProviderAdapter* const table[3] = {&openai, &anthropic, &google};
  const auto i = static_cast<size_t>(p);
  // A value outside the enum maps to the OpenAI adapter, matching provider_name.
  return *table[i < 3 ? i : 0];
}

namespace {

// The index segment right after `prefix`, as turn_index reads it.
std::optional<uint64_t> index_after(std::string_view pointer, std::string_view prefix) {
  if (!pointer.starts_with(prefix)) return std::nullopt;
  std::string_view rest = pointer.substr(prefix.size());
  // Takes the text up to the next slash, or the whole rest when there is none:
  // "/messages/12/content" gives "12". What counts as an index is left to parse_unsigned_decimal.
  return parse_unsigned_decimal(rest.substr(0, rest.find('/')));
}

}  // namespace

std::optional<uint64_t> turn_index(std::string_view pointer) {
  // The first matching prefix decides the result; a pointer matching none has no turn.
  for (std::string_view prefix : {"/messages/", "/input/", "/contents/"}) {
    if (pointer.starts_with(prefix)) return index_after(pointer, prefix);
  }
  return std::nullopt;
}

Role role_from_name(std::string_view name) {
  if (name == "system" || name == "developer") return Role::System;
  if (name == "assistant" || name == "model") return Role::Assistant;
  if (name == "tool" || name == "function") return Role::Tool;
  return Role::User;
}

// Iterative so that values nested to the parser's depth limit cost no stack.
bool contains_cache_control(const Json& value) {
  // Only containers are pushed. The walk order does not matter because any hit returns true.
  std::vector<const Json*> pending{&value};
  while (!pending.empty()) {
    const Json* v = pending.back();
    pending.pop_back();
    if (const Json::Object* o = v->if_object()) {
      if (o->contains("cache_control")) return true;
      for (const JsonMember& m : *o)
        if (m.value.is_object() || m.value.is_array()) pending.push_back(&m.value);
    } else if (const Json::Array* a = v->if_array()) {
      for (const Json& e : *a)
        if (e.is_object() || e.is_array()) pending.push_back(&e);
    }
  }
  return false;
}

std::unordered_set<ContentPointer> frozen_pointers(const Json& body,
                                                   const std::vector<ContentPointer>& pointers) {
  std::unordered_set<ContentPointer> frozen;
  const Json* system = body.get("system");
  // A cache_control anywhere under "system" freezes every system pointer.
  const bool system_frozen = system != nullptr && contains_cache_control(*system);
  std::optional<uint64_t> last_marked;
  if (const Json* messages = body.get("messages"); messages && messages->is_array()) {
    const Json::Array& items = messages->as_array();
    // The reverse scan finds the last marked message. Turns up to and including it are frozen, so
    // marks on messages 1 and 3 freeze turns 0 to 3.
    for (size_t i = items.size(); i-- > 0;) {
      if (contains_cache_control(items[i])) {
        last_marked = i;
        break;
      }
    }
  }
  // With no mark anywhere, the set is left empty without walking the pointers.
  if (!system_frozen && !last_marked) return frozen;
  for (const ContentPointer& p : pointers) {
    std::string_view v = p;
    // Matches "/system" and its children but not a sibling such as "/systemx".
    if (v == "/system" || v.starts_with("/system/")) {
      if (system_frozen) frozen.insert(p);
    } else if (last_marked) {
      // Only "/messages/" pointers can be frozen here; "/input/" and "/contents/" pointers never
      // are.
      std::optional<uint64_t> turn = index_after(v, "/messages/");
      if (turn && *turn <= *last_marked) frozen.insert(p);
    }
  }
  return frozen;
}

std::vector<ContentPointer> editable_pointers(const Json& body,
                                              const std::vector<ContentPointer>& pointers) {
  const std::unordered_set<ContentPointer> frozen = frozen_pointers(body, pointers);
  // Nothing frozen: the list is returned unchanged.
  if (frozen.empty()) return pointers;
  std::vector<ContentPointer> out;
  // The frozen set is built from pointers, so this is the exact output size when the pointers are
  // distinct.
  out.reserve(pointers.size() - std::min(pointers.size(), frozen.size()));
  for (const ContentPointer& p : pointers)
    if (!frozen.contains(p)) out.push_back(p);
  return out;
}

std::vector<ContentPointer> editable_pointers(const Request& request,
                                              const ProviderAdapter& adapter) {
  // Pointers of deep bodies are long: hand the list on rather than copy it.
  std::vector<ContentPointer> pointers = adapter.content_pointers(request.body);
  // When nothing is frozen the local list is returned by move. Otherwise the two-argument overload
  // computes the frozen set again and filters.
  if (frozen_pointers(request.body, pointers).empty()) return pointers;
  return editable_pointers(request.body, pointers);
}

void message_content_pointers(const Json& messages, MessageBlocks blocks_read, std::vector<ContentPointer>& out) {
  const Json::Array* items = messages.if_array();
  if (items == nullptr) return;
  for (size_t i = 0; i < items->size(); ++i) {
    const Json& message = (*items)[i];
    if (!message.is_object()) continue;
    // Every pointer of message i starts with this base, for example "/messages/2".
    const std::string base = pointer_append("/messages", i);
    if (const Json* content = message.get("content")) {
      if (content->is_string()) {
        out.push_back(base + "/content");
      } else if (const Json::Array* blocks = content->if_array()) {
        for (size_t j = 0; j < blocks->size(); ++j) {
          const Json& block = (*blocks)[j];
          if (!block.is_object()) continue;
          const std::string p = pointer_append(base + "/content", j);
          const Json* type = block.get("type");
          const std::string* type_name = type ? type->if_string() : nullptr;
          const Json* text = block.get("text");
          // Text blocks are checked before the shape filter, so they are read in both modes.
          if (type_name && *type_name == "text" && text && text->is_string()) {
            out.push_back(p + "/text");
          } else if (type_name == nullptr || blocks_read != MessageBlocks::Anthropic) {
            continue;
          } else if (*type_name == "tool_use") {
            // Every string leaf of the tool input; for example, {"q":"x"} in block 0 of message 1
            // gives "/messages/1/content/0/input/q".
            if (const Json* input = block.get("input")) string_leaf_pointers(*input, p + "/input", out);
          } else if (*type_name == "document") {
            const Json* media = block.at_pointer("/source/media_type");
            // Documents with a non-text media type are skipped. A document with no media_type
            // reaches the checks below.
            if (media && media->is_string() && !media->as_string().starts_with("text/")) continue;
            // Base64 data is a file the API decodes, whatever media type it claims.
            const Json* source_type = block.at_pointer("/source/type");
            if (source_type && source_type->is_string() && source_type->as_string() == "base64") continue;
            const Json* data = block.at_pointer("/source/data");
            if (data && data->is_string()) out.push_back(p + "/source/data");
          } else if (*type_name == "tool_result") {
            const Json* result = block.get("content");
            if (result == nullptr) continue;
            // A tool_result's content is either one string or an array whose text parts are taken
            // one by one.
            if (result->is_string()) {
              out.push_back(p + "/content");
            } else if (const Json::Array* parts = result->if_array()) {
              for (size_t k = 0; k < parts->size(); ++k) {
                const Json& part = (*parts)[k];
                const Json* part_type = part.get("type");
                const Json* part_text = part.get("text");
                if (part_type && part_type->is_string() && part_type->as_string() == "text" &&
                    part_text && part_text->is_string())
                  out.push_back(pointer_append(p + "/content", k) + "/text");
              }
            }
          }
        }
      }
    }
    // tool_calls are read in both modes and whatever form the content takes.
    if (const Json* calls = message.get("tool_calls"); calls && calls->is_array()) {
      const Json::Array& list = calls->as_array();
      for (size_t k = 0; k < list.size(); ++k) {
        const Json* args = list[k].at_pointer("/function/arguments");
        if (args && args->is_string())
          out.push_back(pointer_append(base + "/tool_calls", k) + "/function/arguments");
      }
    }
  }
}

// Iterative depth-first walk over one shared path buffer: values nested to the
// parser's depth limit cost neither stack nor quadratic prefix copies.
void string_leaf_pointers(const Json& value, std::string_view prefix,
                          std::vector<ContentPointer>& out) {
  if (value.is_string()) {
    // A string root yields the prefix itself as its only pointer.
    out.emplace_back(prefix);
    return;
  }
  if (!value.is_array() && !value.is_object()) return;
  // One container being walked: the index of its next child, and the path length at this
  // container.
  struct Frame {
    const Json* value;
    size_t next;
    size_t path_len;
  };
  std::string path(prefix);
  std::vector<Frame> stack{{&value, 0, path.size()}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // Truncating back to this container's path removes the previous child's segment before the
    // next one is added.
    path.resize(frame.path_len);
    const Json* child = nullptr;
    if (const Json::Array* a = frame.value->if_array()) {
      if (frame.next >= a->size()) {
        stack.pop_back();
        continue;
      }
      path.push_back('/');
      path += std::to_string(frame.next);
      child = &(*a)[frame.next];
    } else {
      // Only arrays and objects are ever pushed, so anything that is not an array here is an
      // object.
      const Json::Object::Members& members = frame.value->as_object().members();
      if (frame.next >= members.size()) {
        stack.pop_back();
        continue;
      }
      path.push_back('/');
      // Object keys go through escape_pointer_token, while array indices are plain decimal.
      path += escape_pointer_token(members[frame.next].key);
      child = &members[frame.next].value;
    }
    ++frame.next;  // before push_back: `frame` may dangle afterwards
    if (child->is_string()) {
      // For example, {"a":["x",{"b":"y"}]} under prefix "/p" gives "/p/a/0", then "/p/a/1/b".
      out.push_back(path);
    } else if (child->is_array() || child->is_object()) {
      stack.push_back({child, 0, path.size()});
    }
  }
}

bool is_responses_shape(const Json& body) {
  // A body holding both "messages" and "input" is read as the chat shape.
  return body.is_object() && !body.has("messages") && body.has("input");
}

}  // namespace tersify
