/*
 * Minifies a JSON Schema in place by walking arrays and each sub-schema keyword recursively. Per
 * object it removes annotation keys, removes blank descriptions and shortens the others, and
 * collapses a one-element string "type" array. Inside the four name-to-schema maps, sibling
 * duplicate descriptions are removed before the recursion into the map entries, so they are
 * compared before any shortening.
 */
#include "stages/tool_schema.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "provider/shorten.h"
#include "stages/unicode_chars.h"

namespace tersify {

namespace {

// Blank means only Unicode white space, or empty.
bool is_blank(const std::string& s) { return unicode::trim_white_space(s).empty(); }

// Drops repeated sibling descriptions of one name-to-schema map; the first keeps it.
void drop_repeated_descriptions(JsonObject& map) {
  // The first schema carrying a given description keeps it. Non-string and blank descriptions are
  // neither recorded nor removed here, and entries that are not objects are skipped.
  std::unordered_set<std::string> seen;
  for (JsonMember& entry : map) {
    JsonObject* schema = entry.value.if_object();
    if (schema == nullptr) continue;
    const Json* description = schema->find("description");
    if (description == nullptr || !description->is_string() || is_blank(description->as_string()))
      continue;
    // Exact string equality; descriptions that differ only in spacing both stay.
    if (seen.contains(description->as_string())) {
      schema->erase("description");
    } else {
      seen.insert(description->as_string());
    }
  }
}

}  // namespace

void minify_tool_schema(Json& schema, uint64_t max_desc_chars) {
  // An array is treated as a list of schemas, and each item is minified, nested arrays included.
  if (Json::Array* items = schema.if_array()) {
    for (Json& item : *items) minify_tool_schema(item, max_desc_chars);
    return;
  }
  JsonObject* object = schema.if_object();
  if (object == nullptr) return;

  for (std::string_view key : {"$schema", "title", "examples", "$comment"}) object->erase(key);

  // A non-string description is left as it is.
  if (Json* description = object->find("description"); description && description->is_string()) {
    if (is_blank(description->as_string())) {
      object->erase("description");
    } else {
      shorten_description(description->as_string(), max_desc_chars);
    }
  }

  if (Json* type = object->find("type")) {
    if (const Json::Array* list = type->if_array(); list && list->size() == 1 && (*list)[0].is_string()) {
      // The element is copied out before assigning over *type, because it lives inside the array
      // being replaced.
      Json single = (*list)[0];
      *type = std::move(single);
    }
  }

  for (std::string_view key : {"properties", "patternProperties", "$defs", "definitions"}) {
    Json* value = object->find(key);
    JsonObject* map = value ? value->if_object() : nullptr;
    if (map == nullptr) continue;
    // Runs before the recursion below, which shortens descriptions, so duplicates are found on the
    // full text.
    drop_repeated_descriptions(*map);
    for (JsonMember& entry : *map) minify_tool_schema(entry.value, max_desc_chars);
  }

  for (std::string_view key : {"items", "additionalItems", "contains", "not", "propertyNames"}) {
    if (Json* value = object->find(key)) minify_tool_schema(*value, max_desc_chars);
  }

  for (std::string_view key : {"allOf", "anyOf", "oneOf", "prefixItems"}) {
    Json* value = object->find(key);
    if (Json::Array* list = value ? value->if_array() : nullptr) {
      for (Json& item : *list) minify_tool_schema(item, max_desc_chars);
    }
  }

  // Only an object is recursed into; a boolean additionalProperties stays as it is.
  if (Json* value = object->find("additionalProperties"); value && value->is_object())
    minify_tool_schema(*value, max_desc_chars);
}

}  // namespace tersify
