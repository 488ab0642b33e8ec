// CSV text of a JSON array of objects, for tables whose rows do not all share keys.
#pragma once

#include <optional>
#include <string>

#include "json.h"

namespace tersify {

// Columns are every key of the object elements, most frequent first, then in byte
// order. A header record, then one record per element: a missing key, a null or a
// non-object element gives an empty field, a string its raw text, anything else its
// compact JSON. Fields are quoted only when they hold a comma, a quote or a line
// break (quotes doubled); a record whose only field is empty is written as "" so it
// stays a record. No trailing line feed. nullopt for a non-array, an empty array or
// one without any key.
std::optional<std::string> csv_encode(const Json& array);

}  // namespace tersify
