/*
 * Rewrites JSON texts inside a request as TOON or CSV when they hold tables, then appends a
 * reading guide for each notation used. apply walks the editable string slots, skips any whose
 * first non-blank character is not '[' or '{', parses the rest with unique keys and passes each
 * document to rewrite. rewrite tries flattening, uniform-table encoding, sparse CSV, per-shape
 * buckets and nested-table encoding in that order and returns at the first one that produces text.
 * The toon and csv flags are shared by all slots of one request, so each guide is appended at most
 * once, after the loop.
 */
#include "stages/serialize_toon.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "pointer_cursor.h"
#include "stages/csv.h"
#include "stages/toon.h"

namespace tersify {

const std::string_view kToonLegend =
    "Some data below uses TOON, a compact tabular encoding of JSON that saves tokens. "
    "Reading it:\n"
    "\n"
    "- A header line `[N]{f1,f2,...}:` \u2014 optionally prefixed with a field name, e.g. "
    "`users[N]{f1,f2,...}:` \u2014 starts an array of N objects with the listed fields, in "
    "that order.\n"
    "- Each following indented line is one object: its field values in the header's "
    "order, comma-separated. Values containing a comma, quote, or newline are wrapped in "
    "double quotes (CSV-style).\n"
    "- Inside a JSON object, a string value may itself be TOON (recognizable by its "
    "`[N]{...}:` header) \u2014 decode it the same way.\n"
    "- Anything not in this tabular form is ordinary JSON.\n"
    "\n"
    "TOON is lossless: it encodes exactly the same data as the equivalent JSON.\n";

const std::string_view kCsvLegend =
    "The CSV block(s) below have column names in the first row, then one record per row.";

namespace {

// Anything that is neither an array nor an object counts as a scalar, so a row holding one array
// fails is_flat_object.
bool is_scalar(const Json& v) { return !v.is_array() && !v.is_object(); }

bool is_flat_object(const Json& v) {
  const JsonObject* obj = v.if_object();
  if (!obj) return false;
  return std::all_of(obj->begin(), obj->end(), [](const JsonMember& m) { return is_scalar(m.value); });
}

bool same_keys(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  return a == b;
}

// Appends the byte-wise key list as one lookup key: lengths keep it unambiguous.
std::string shape_key(const std::vector<std::string_view>& keys) {
  std::string out;
  // For keys "ab" and "c" this yields "2:ab1:c"; the length prefixes keep the key lists {"a:b"}
  // and {"a", "b"} from producing the same text.
  for (std::string_view k : keys) {
    out += std::to_string(k.size());
    out.push_back(':');
    out.append(k);
  }
  return out;
}

}  // namespace

// The views point into the keys of `object`, so they stay valid only while that object lives
// unchanged.
std::vector<std::string_view> sorted_keys(const JsonObject& object) {
  std::vector<std::string_view> keys;
  keys.reserve(object.size());
  for (const auto& m : object) keys.emplace_back(m.key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

bool is_uniform_table(const Json& value, uint64_t min_rows) {
  const Json::Array* rows = value.if_array();
  // Taking the max with 1 means that a min_rows of 0 still rejects an empty array.
  if (!rows || rows->size() < std::max<uint64_t>(min_rows, 1)) return false;
  if (!is_flat_object((*rows)[0])) return false;
  const JsonObject& first = (*rows)[0].as_object();
  // Empty objects have no tabular form in TOON; leaving them as JSON loses nothing.
  if (first.empty()) return false;
  const std::vector<std::string_view> keys = sorted_keys(first);
  for (size_t r = 1; r < rows->size(); ++r) {
    if (!is_flat_object((*rows)[r])) return false;
    const JsonObject& row = (*rows)[r].as_object();
    if (row.size() != first.size()) return false;
    // The first pass compares keys position by position with the first row, so rows listing their
    // keys in the same order never pay for sorting; only a mismatch falls back to comparing sorted
    // key lists.
    bool in_order = true;
    for (size_t j = 0; j < row.size() && in_order; ++j)
      in_order = row.members()[j].key == first.members()[j].key;
    if (!in_order && !same_keys(sorted_keys(row), keys)) return false;
  }
  return true;
}

namespace {

// Builds dotted names recursively, so {"user":{"name":"a"}} yields "user.name". A clash such as
// {"a.b":1,"a":{"b":2}} or any array returns false, possibly after some members were already
// appended. An empty nested object adds nothing.
bool flatten_into(const JsonObject& object, std::string_view prefix, JsonObject& output,
                  std::unordered_set<std::string>& names) {
  for (const auto& m : object) {
    std::string name;
    if (prefix.empty()) {
      name = m.key;
    } else {
      name.reserve(prefix.size() + 1 + m.key.size());
      name.append(prefix);
      name.push_back('.');
      name.append(m.key);
    }
    if (const JsonObject* inner = m.value.if_object()) {
      if (!flatten_into(*inner, name, output, names)) return false;
    } else if (m.value.is_array()) {
      return false;
    } else {
      if (!names.insert(name).second) return false;
      output.members().push_back(JsonMember{std::move(name), m.value});
    }
  }
  return true;
}

}  // namespace

bool flatten_object_into(const JsonObject& object, std::string_view prefix, JsonObject& output) {
  // Names already in `output`, hashed so that wide rows do not cost a scan per member.
  std::unordered_set<std::string> names;
  for (const auto& m : output) names.insert(m.key);
  return flatten_into(object, prefix, output, names);
}

bool encode_nested_tables(Json& value, uint64_t min_rows) {
  // A whole table is replaced without descending into it, so tables inside a replaced table are
  // never encoded separately.
  if (is_uniform_table(value, min_rows)) {
    auto toon = toon_encode(value);
    if (!toon.ok()) return false;
    value = Json::string(std::move(toon).value());
    return true;
  }
  bool replaced = false;
  if (Json::Array* arr = value.if_array()) {
    // The recursive call comes first in the `||`, so every item is visited even after an earlier
    // replacement.
    for (Json& item : *arr) replaced = encode_nested_tables(item, min_rows) || replaced;
  } else if (JsonObject* obj = value.if_object()) {
    for (auto& m : *obj) replaced = encode_nested_tables(m.value, min_rows) || replaced;
  }
  return replaced;
}

SerializeToonStage::SerializeToonStage(const DenseConfig& config)
    : min_rows_(config.serialize_min_rows),
      nested_(config.serialize_nested),
      csv_(config.serialize_csv),
      flatten_(config.serialize_flatten),
      buckets_(config.serialize_buckets) {}

// The document is taken by value so that flattening can replace it in place.
Result<bool> SerializeToonStage::rewrite(Json doc, std::string& text, bool& toon,
                                         bool& csv) const {
  const uint64_t min_rows = std::max<uint64_t>(min_rows_, 1);
  const Json::Array* rows = doc.if_array();
  const bool enough_rows = rows && rows->size() >= min_rows;

  // Flattening runs only when at least one row has an object-valued member.
  if (flatten_ && enough_rows) {
    const bool has_nested = std::any_of(rows->begin(), rows->end(), [](const Json& row) {
      const JsonObject* obj = row.if_object();
      return obj && std::any_of(obj->begin(), obj->end(),
                                [](const JsonMember& m) { return m.value.is_object(); });
    });
    if (has_nested) {
      Json::Array flat;
      flat.reserve(rows->size());
      bool ok = true;
      for (const Json& row : *rows) {
        const JsonObject* obj = row.if_object();
        JsonObject out;
        if (!obj || !flatten_object_into(*obj, "", out)) {
          ok = false;
          break;
        }
        flat.push_back(Json::object(std::move(out)));
      }
      if (ok) {
        Json candidate = Json::array(std::move(flat));
        // The flattened rows are kept only if they form a uniform table; otherwise the original
        // document goes on to the later steps.
        if (is_uniform_table(candidate, min_rows_)) {
          doc = std::move(candidate);
          // `rows` is re-pointed because the old array was moved out of `doc`.
          rows = doc.if_array();
        }
      }
    }
  }

  if (is_uniform_table(doc, min_rows_)) {
    auto encoded = toon_encode(doc);
    if (!encoded.ok()) return std::move(encoded).error().wrap("TOON encode failed");
    if (csv_) {
      std::optional<std::string> c = csv_encode(doc);
      // The `<=` keeps CSV on a tie in length.
      if (c && c->size() <= encoded->size()) {
        text = std::move(*c);
        csv = true;
        return true;
      }
    }
    text = std::move(encoded).value();
    toon = true;
    return true;
  }

  const bool all_flat = enough_rows && std::all_of(rows->begin(), rows->end(), is_flat_object);
  if (all_flat) {
    std::unordered_map<std::string_view, uint64_t> counts;
    for (const Json& row : *rows)
      for (const auto& m : row.as_object()) ++counts[m.key];
    uint64_t common = 0;
    // Integer arithmetic avoids division. With 10 rows, a key present in 8 rows gives 800 >= 800,
    // so it counts as common.
    for (const auto& [key, n] : counts) common += n * 100 >= rows->size() * 80 ? 1 : 0;
    // At least half of the distinct keys must be common. For example, 3 common keys out of 5 gives
    // 6 >= 5.
    if (!counts.empty() && 2 * common >= counts.size()) {
      if (std::optional<std::string> c = csv_encode(doc)) {
        text = std::move(*c);
        csv = true;
        return true;
      }
    }
  }

  // Requiring rows/2 >= min_rows leaves room for at least two groups of min_rows each. Groups
  // follow the order in which each shape first appears.
  if (buckets_ && all_flat && rows->size() / 2 >= min_rows) {
    std::vector<Json::Array> groups;
    std::unordered_map<std::string, size_t> group_of;
    for (const Json& row : *rows) {
      auto [it, fresh] = group_of.emplace(shape_key(sorted_keys(row.as_object())), groups.size());
      if (fresh) groups.emplace_back();
      groups[it->second].push_back(row);
    }
    const bool fits = groups.size() >= 2 &&
                      std::all_of(groups.begin(), groups.end(),
                                  [&](const Json::Array& g) { return g.size() >= min_rows; });
    if (fits) {
      std::string joined;
      bool ok = true;
      for (Json::Array& g : groups) {
        // Rows are moved out of their group. If one encode fails, the partly joined text is
        // discarded and the step falls through.
        auto encoded = toon_encode(Json::array(std::move(g)));
        if (!encoded.ok()) {
          ok = false;
          break;
        }
        // A blank line separates the TOON blocks of the different shapes.
        if (!joined.empty()) joined += "\n\n";
        joined += *encoded;
      }
      if (ok) {
        text = std::move(joined);
        toon = true;
        return true;
      }
    }
  }

  if (nested_ && encode_nested_tables(doc, min_rows_)) {
    // The result is ordinary JSON text whose nested tables are now TOON strings.
    text = doc.dump();
    toon = true;
    return true;
  }
  return false;
}

Status SerializeToonStage::apply(Request& request, const ProviderAdapter& adapter,
                                 std::vector<Json>&) {
  bool toon = false;
  bool csv = false;
  EditablePointerCursor cursor(request.body);
  for (const ContentPointer& pointer : editable_pointers(request, adapter)) {
    Json* slot = cursor.resolve(pointer);
    if (!slot || !slot->is_string()) continue;
    // Only an array or an object can hold a table; skip prose without parsing it.
    const std::string& s = slot->as_string();
    const size_t first = s.find_first_not_of(" \t\r\n");
    // Whitespace-only and empty strings are skipped as well.
    if (first == std::string::npos || (s[first] != '[' && s[first] != '{')) continue;
    auto parsed = parse_json_unique_keys(slot->as_string());
    // Text that does not parse, including JSON with repeated keys, is left unchanged.
    if (!parsed.ok()) continue;
    std::string text;
    auto changed = rewrite(std::move(parsed).value(), text, toon, csv);
    // Only an encoder error aborts the stage. A document to which no step applies simply leaves
    // its slot as it was.
    if (!changed.ok()) return std::move(changed).error();
    if (*changed) slot->as_string() = std::move(text);
  }
  if (toon) {
    // The TOON guide goes in before the CSV guide, and if it fails the CSV guide is not attempted.
    if (Status s = adapter.append_system_text(request.body, kToonLegend)) return s;
  }
  if (csv) return adapter.append_system_text(request.body, kCsvLegend);
  return std::nullopt;
}

}  // namespace tersify
