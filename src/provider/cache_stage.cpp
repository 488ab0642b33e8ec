/*
 * Gives equal tool sets equal bytes and derives a prompt-cache key from the fixed prefix of a
 * request. apply canonicalizes and sorts the tools before hashing, so the fingerprint sees the
 * canonical bytes. It skips both steps when the body already holds cache_control, but asks the
 * adapter for breakpoints in every case. The free functions are stateless helpers that apply
 * chains in this order: canonicalize_keys, compare_tool_names, cache_fingerprint, then
 * cache_key_text.
 */
#include "provider/cache_stage.h"

#include <algorithm>
#include <string>

namespace tersify {

namespace {

constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr char kUnitSeparator = '\x1F';

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t h = kFnvOffsetBasis;
  for (unsigned char c : bytes) {
    // Each byte is XORed in before the multiply, which is the FNV-1a order.
    h ^= c;
    h *= kFnvPrime;
  }
  return h;
}

void append_part(std::string& out, const Json& value) {
  value.dump_to(out);
  // The separator keeps adjoining parts from running together, so different splits of the same
  // text hash differently.
  out.push_back(kUnitSeparator);
}

std::string_view tool_name(const Json& tool) {
  if (const Json* name = tool.get("name")) {
    const std::string* s = name->if_string();
    return s ? std::string_view(*s) : std::string_view();
  }
  if (const Json* fn = tool.get("function")) {
    if (const Json* name = fn->get("name")) {
      if (const std::string* s = name->if_string()) return *s;
    }
  }
  return {};
}

bool is_system_message(const Json& m) {
  const Json* role = m.get("role");
  return role && role->is_string() && role->as_string() == "system";
}

}  // namespace

CacheStage::CacheStage(const DenseConfig& config)
    : cache_max_breakpoints_(config.cache_max_breakpoints) {}

Status CacheStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  Json& body = request.body;
  if (!contains_cache_control(body)) {
    if (Json* tools = body.get("tools"); tools && tools->is_array()) {
      Json::Array& list = tools->as_array();
      for (Json& tool : list) canonicalize_keys(tool);
      // The sort is stable, so tools that share a name, or have none, keep their given relative
      // order.
      std::stable_sort(list.begin(), list.end(), compare_tool_names);
    }
    adapter.set_prompt_cache_key(body, cache_key_text(cache_fingerprint(body)));
  }
  // This runs even when the caller set its own marks, and the adapter receives the configured
  // maximum.
  adapter.add_cache_breakpoints(body, cache_max_breakpoints_);
  return std::nullopt;
}

void canonicalize_keys(Json& value) {
  if (Json::Array* items = value.if_array()) {
    for (Json& item : *items) canonicalize_keys(item);
  } else if (JsonObject* obj = value.if_object()) {
    for (JsonMember& m : obj->members()) canonicalize_keys(m.value);
    // std::string's ordering compares bytes as unsigned, and a prefix sorts first.
    std::sort(obj->members().begin(), obj->members().end(),
              [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  }
}

bool compare_tool_names(const Json& a, const Json& b) { return tool_name(a) < tool_name(b); }

uint64_t cache_fingerprint(const Json& body) {
  const JsonObject* obj = body.if_object();
  // A non-object hashes like an empty prefix, because fnv1a64 of no bytes is also the offset
  // basis.
  if (!obj) return kFnvOffsetBasis;
  std::string bytes;
  const Json* system = obj->find("system");
  const Json* tools = obj->find("tools");
  if (system) {
    append_part(bytes, *system);
    if (tools) append_part(bytes, *tools);
  } else if (tools) {
    append_part(bytes, *tools);
  } else if (const Json* messages = obj->find("messages"); messages && messages->is_array()) {
    for (const Json& m : messages->as_array()) {
      if (!is_system_message(m)) break;
      append_part(bytes, m);
    }
  }
  return fnv1a64(bytes);
}

std::string cache_key_text(uint64_t fingerprint) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the right, one nibble per digit, so 0xff becomes fourteen zeros followed by "ff".
  for (int i = 15; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kHex[fingerprint & 15];
    fingerprint >>= 4;
  }
  return out;
}

}  // namespace tersify
