// Tool schema minification: rewrites the JSON Schema of a tool's parameters in place so
// that it costs fewer tokens without changing what arguments it accepts.
//
// Per schema object, recursively through the keywords that hold sub-schemas:
//  - "$schema", "title", "examples" and "$comment" are removed;
//  - a blank "description" is removed, any other is shortened with shorten_description;
//  - "type": ["string"] (one string) becomes "type": "string";
//  - within "properties", "patternProperties", "$defs" and "definitions", a sub-schema
//    whose description repeats an earlier sibling's (compared before shortening)
//    loses it.
// Sub-schemas are reached through those four maps, "items", "additionalItems",
// "contains", "not", "propertyNames", "allOf", "anyOf", "oneOf", "prefixItems" and an
// object "additionalProperties". Everything else ("enum", "default", "required", the
// property names themselves) is left as it is. Removed keys leave the rest in order.
#pragma once

#include <cstdint>

#include "json.h"

namespace tersify {

// Minifies `schema` (an object, or an array of schemas) in place; other values are
// left alone. Never fails.
void minify_tool_schema(Json& schema, uint64_t max_desc_chars);

}  // namespace tersify
