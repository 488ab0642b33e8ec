/*
 * Builds DenseConfig records three ways: all defaults, named presets that switch on groups of
 * stages over the defaults, and a read from a TOML table. The table read walks a constant list
 * that pairs each file key with a pointer to its field, and the variant alternative of that
 * pointer decides which TOML type and range a visitor accepts. A key absent from the table leaves
 * the default in place. The first bad value ends the read with an error naming the key, the type
 * found and the type expected, and the partly filled record is dropped.
 */
#include "config.h"

#include <toml++/toml.h>

#include <array>
#include <cstdint>
#include <limits>
#include <new>
#include <string>
#include <variant>

namespace tersify {

DenseConfig default_config() { return DenseConfig{}; }

// Only ASCII A to Z are lowered, so "RAG" and "Rag" both give the rag preset, while other bytes,
// such as a trailing space, stay and make the name unknown. Each preset starts from the defaults
// and sets only the fields it names.
std::optional<DenseConfig> preset_config(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  DenseConfig c = default_config();
  // These two names give the defaults unchanged, so they compare equal to default_config().
  if (key == "safe" || key == "lossless") return c;
  if (key == "auto") {
    c.auto_ = true;
    return c;
  }
  if (key == "cache") {
    c.cache = true;
    return c;
  }
  if (key == "reasoning") {
    c.output_control = true;
    c.output_level = "draft";
    return c;
  }
  if (key == "rag") {
    c.output_control = true;
    c.json_crush = true;
    c.strip_base64 = true;
    c.retrieve = true;
    c.retrieve_sentence = true;
    c.toolout = true;
    c.multimodal = true;
    // Lowers the ratio from the default 0.5 for this preset only; the aggressive preset sets the
    // same 0.35.
    c.retrieve_keep_ratio = 0.35;
    return c;
  }
  if (key == "code") {
    c.output_control = true;
    c.json_crush = true;
    c.strip_base64 = true;
    c.toolout = true;
    c.skeletonize = true;
    c.minify_code = true;
    c.multimodal = true;
    return c;
  }
  if (key == "agent") {
    c.serialize_flatten = true;
    c.serialize_buckets = true;
    c.json_crush = true;
    c.strip_base64 = true;
    c.cache = true;
    c.tool_select = true;
    c.tool_trim_desc = true;
    c.tool_minify_schema = true;
    c.toolout = true;
    c.multimodal = true;
    return c;
  }
  if (key == "aggressive") {
    c.output_control = true;
    c.serialize_flatten = true;
    c.serialize_buckets = true;
    c.json_crush = true;
    c.strip_base64 = true;
    c.normalize_unicode = true;
    c.retrieve = true;
    c.retrieve_sentence = true;
    c.cache = true;
    c.dedup_near = true;
    c.ngram = true;
    c.tool_select = true;
    c.tool_trim_desc = true;
    c.tool_minify_schema = true;
    c.toolout = true;
    c.skeletonize = true;
    c.skeleton_drop_unmatched = true;
    c.minify_code = true;
    c.multimodal = true;
    c.retrieve_keep_ratio = 0.35;
    return c;
  }
  return std::nullopt;
}

namespace {

// A pointer to the field a file key sets; the alternative fixes the accepted TOML type.
using FieldRef =
    std::variant<bool DenseConfig::*, uint64_t DenseConfig::*, std::optional<uint64_t> DenseConfig::*,
                 uint32_t DenseConfig::*, std::optional<uint32_t> DenseConfig::*,
                 double DenseConfig::*, std::string DenseConfig::*,
                 std::optional<std::string> DenseConfig::*>;

// One row of the key table: the exact TOML key and the member it writes.
struct FieldEntry {
  std::string_view key;
  FieldRef field;
};

// Declaration order of DenseConfig, which is also the order of the file keys.
constexpr FieldEntry kFields[] = {
    {"hygiene", &DenseConfig::hygiene},
    {"serialize", &DenseConfig::serialize},
    {"output_control", &DenseConfig::output_control},
    {"serialize_min_rows", &DenseConfig::serialize_min_rows},
    {"output_max_tokens", &DenseConfig::output_max_tokens},
    {"output_level", &DenseConfig::output_level},
    {"output_token_budget", &DenseConfig::output_token_budget},
    {"output_compact_code", &DenseConfig::output_compact_code},
    {"serialize_nested", &DenseConfig::serialize_nested},
    {"serialize_csv", &DenseConfig::serialize_csv},
    {"serialize_flatten", &DenseConfig::serialize_flatten},
    {"serialize_buckets", &DenseConfig::serialize_buckets},
    {"json_crush", &DenseConfig::json_crush},
    {"json_crush_max_rows", &DenseConfig::json_crush_max_rows},
    {"strip_base64", &DenseConfig::strip_base64},
    {"numeric_sig_figs", &DenseConfig::numeric_sig_figs},
    {"normalize_unicode", &DenseConfig::normalize_unicode},
    {"retrieve", &DenseConfig::retrieve},
    {"retrieve_keep_ratio", &DenseConfig::retrieve_keep_ratio},
    {"retrieve_min_segment_chars", &DenseConfig::retrieve_min_segment_chars},
    {"retrieve_reorder", &DenseConfig::retrieve_reorder},
    {"retrieve_mmr", &DenseConfig::retrieve_mmr},
    {"retrieve_mmr_lambda", &DenseConfig::retrieve_mmr_lambda},
    {"retrieve_sentence", &DenseConfig::retrieve_sentence},
    {"cache", &DenseConfig::cache},
    {"cache_max_breakpoints", &DenseConfig::cache_max_breakpoints},
    {"dedup", &DenseConfig::dedup},
    {"dedup_near", &DenseConfig::dedup_near},
    {"dedup_near_max_distance", &DenseConfig::dedup_near_max_distance},
    {"ngram", &DenseConfig::ngram},
    {"ngram_max_entries", &DenseConfig::ngram_max_entries},
    {"tool_select", &DenseConfig::tool_select},
    {"tool_trim_desc", &DenseConfig::tool_trim_desc},
    {"tool_minify_schema", &DenseConfig::tool_minify_schema},
    {"tool_max_desc_chars", &DenseConfig::tool_max_desc_chars},
    {"toolout", &DenseConfig::toolout},
    {"toolout_max_lines", &DenseConfig::toolout_max_lines},
    {"toolout_min_lines", &DenseConfig::toolout_min_lines},
    {"toolout_template", &DenseConfig::toolout_template},
    {"toolout_mode", &DenseConfig::toolout_mode},
    {"skeletonize", &DenseConfig::skeletonize},
    {"skeleton_keep_full_top_k", &DenseConfig::skeleton_keep_full_top_k},
    {"skeleton_drop_unmatched", &DenseConfig::skeleton_drop_unmatched},
    {"skeleton_drop_min_body_lines", &DenseConfig::skeleton_drop_min_body_lines},
    {"minify_code", &DenseConfig::minify_code},
    {"multimodal", &DenseConfig::multimodal},
    {"image_detail", &DenseConfig::image_detail},
    {"auto", &DenseConfig::auto_},
    {"memo", &DenseConfig::memo},
    {"quality_gate", &DenseConfig::quality_gate},
};
// Pins the table at fifty rows, so adding or removing a row does not compile until this count
// changes with it.
static_assert(std::size(kFields) == 50);

// Built at compile time from kFields, so config_file_keys lists exactly the keys the reader looks
// up, in the same order, with no second list to keep in step.
constexpr auto kFileKeys = [] {
  std::array<std::string_view, std::size(kFields)> keys{};
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = kFields[i].key;
  return keys;
}();

// Node kinds not listed here are reported as "nothing".
std::string_view type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::table: return "table";
    case toml::node_type::array: return "array";
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::date: return "date";
    case toml::node_type::time: return "time";
    case toml::node_type::date_time: return "date-time";
    default: return "nothing";
  }
}

// For serialize_min_rows = -1 the message reads "invalid value for key `serialize_min_rows`: found
// integer -1, expected u64". The number is added only when the node is exactly an integer.
EngineError bad_value(std::string_view key, const toml::node& n, std::string_view expected) {
  std::string msg = "invalid value for key `";
  msg += key;
  msg += "`: found ";
  msg += type_name(n);
  if (auto i = n.value_exact<int64_t>()) msg += " " + std::to_string(*i);
  msg += ", expected ";
  msg += expected;
  return EngineError(std::move(msg));
}

// Reads one integer in [0, max]; negative and oversized values are errors, not clamped.
Result<uint64_t> read_unsigned(std::string_view key, const toml::node& n, uint64_t max,
                               std::string_view expected) {
  // value_exact takes only TOML integers, so 3.0 fails for an integer field. A TOML integer is a
  // signed 64-bit value, so a u64 field reads at most 2^63 - 1 even though max allows more. For a
  // u32 field, 4294967296 is above max and fails.
  auto i = n.value_exact<int64_t>();
  if (!i || *i < 0 || static_cast<uint64_t>(*i) > max) return bad_value(key, n, expected);
  return static_cast<uint64_t>(*i);
}

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// std::visit picks the operator by the alternative stored in the entry, so the C++ type of the
// field alone fixes what the file may hold.
Status set_field(DenseConfig& c, const FieldEntry& f, const toml::node& n) {
  struct Visitor {
    DenseConfig& c;
    std::string_view key;
    const toml::node& n;

    Status operator()(bool DenseConfig::*m) {
      auto b = n.value_exact<bool>();
      if (!b) return bad_value(key, n, "a boolean");
      c.*m = *b;
      return std::nullopt;
    }
    Status operator()(uint64_t DenseConfig::*m) {
      auto v = read_unsigned(key, n, kU64Max, "u64");
      if (!v) return std::move(v).error();
      c.*m = *v;
      return std::nullopt;
    }
    // A present key always fills the optional; no file value leaves it empty, and only an absent
    // key keeps nullopt.
    Status operator()(std::optional<uint64_t> DenseConfig::*m) {
      auto v = read_unsigned(key, n, kU64Max, "u64");
      if (!v) return std::move(v).error();
      c.*m = *v;
      return std::nullopt;
    }
    Status operator()(uint32_t DenseConfig::*m) {
      auto v = read_unsigned(key, n, kU32Max, "u32");
      if (!v) return std::move(v).error();
      // The narrowing cannot lose bits, because read_unsigned already rejected anything above
      // kU32Max.
      c.*m = static_cast<uint32_t>(*v);
      return std::nullopt;
    }
    Status operator()(std::optional<uint32_t> DenseConfig::*m) {
      auto v = read_unsigned(key, n, kU32Max, "u32");
      if (!v) return std::move(v).error();
      c.*m = static_cast<uint32_t>(*v);
      return std::nullopt;
    }
    // Integers are accepted too, so retrieve_keep_ratio = 1 reads as 1.0. No range is checked
    // here, and a negative ratio is stored as written.
    Status operator()(double DenseConfig::*m) {
      if (auto d = n.value_exact<double>()) {
        c.*m = *d;
      } else if (auto i = n.value_exact<int64_t>()) {
        c.*m = static_cast<double>(*i);
      } else {
        return bad_value(key, n, "f64");
      }
      return std::nullopt;
    }
    Status operator()(std::string DenseConfig::*m) {
      auto s = n.value_exact<std::string>();
      if (!s) return bad_value(key, n, "a string");
      // Moves the string out of the optional that value_exact returned instead of copying it.
      c.*m = std::move(*s);
      return std::nullopt;
    }
    Status operator()(std::optional<std::string> DenseConfig::*m) {
      auto s = n.value_exact<std::string>();
      if (!s) return bad_value(key, n, "a string");
      c.*m = std::move(*s);
      return std::nullopt;
    }
  };
  return std::visit(Visitor{c, f.key, n}, f.field);
}

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const std::string_view> config_file_keys() { return kFileKeys; }

// Keys are looked up in kFields order, so a table with several bad values reports the first of
// them in that order, not in file order. Keys not in kFields are never looked at.
Result<DenseConfig> read_dense_config(const toml::table& table) {
  try {
    DenseConfig c = default_config();
    for (const FieldEntry& f : kFields) {
      const toml::node* n = table.get(f.key);
      if (n == nullptr) continue;
      // A set Status carries the error; an empty one means the field was written and the loop goes
      // on.
      if (Status st = set_field(c, f, *n)) return std::move(*st);
    }
    return c;
  } catch (const std::bad_alloc&) {
    throw;  // out of memory fails the call rather than change the configuration
  } catch (const std::exception& e) {
    // Any other exception thrown while reading becomes an error value carrying its message, so
    // callers see one error path.
    return EngineError(e.what());
  }
}

}  // namespace tersify
