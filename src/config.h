// DenseConfig: the one configuration record. Its fifty fields are at once the flat
// keys of the TOML configuration file and the settings the pipeline reads; presets
// and defaults are built as the same record.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error.h"

namespace toml {
inline namespace v3 {
class table;
}
}  // namespace toml

namespace tersify {

struct DenseConfig {
  bool hygiene = true;
  bool serialize = true;
  bool output_control = false;
  uint64_t serialize_min_rows = 2;
  std::optional<uint64_t> output_max_tokens;
  std::string output_level = "terse";
  std::optional<uint64_t> output_token_budget;
  bool output_compact_code = false;
  bool serialize_nested = true;
  bool serialize_csv = false;
  bool serialize_flatten = false;
  bool serialize_buckets = false;
  bool json_crush = false;
  uint64_t json_crush_max_rows = 50;
  bool strip_base64 = false;
  std::optional<uint32_t> numeric_sig_figs;
  bool normalize_unicode = false;
  bool retrieve = false;
  double retrieve_keep_ratio = 0.5;
  uint64_t retrieve_min_segment_chars = 600;
  bool retrieve_reorder = false;
  bool retrieve_mmr = false;
  double retrieve_mmr_lambda = 0.5;
  bool retrieve_sentence = false;
  bool cache = false;
  uint64_t cache_max_breakpoints = 4;
  bool dedup = true;
  bool dedup_near = false;
  uint32_t dedup_near_max_distance = 3;
  bool ngram = false;
  uint64_t ngram_max_entries = 32;
  bool tool_select = false;
  bool tool_trim_desc = false;
  bool tool_minify_schema = false;
  uint64_t tool_max_desc_chars = 300;
  bool toolout = false;
  uint64_t toolout_max_lines = 40;
  uint64_t toolout_min_lines = 20;
  bool toolout_template = true;
  std::string toolout_mode = "auto";
  bool skeletonize = false;
  uint64_t skeleton_keep_full_top_k = 5;
  bool skeleton_drop_unmatched = false;
  uint64_t skeleton_drop_min_body_lines = 8;
  bool minify_code = false;
  bool multimodal = false;
  std::optional<std::string> image_detail;
  bool auto_ = false;  // key "auto"
  bool memo = true;    // accepted, no effect
  bool quality_gate = true;

  friend bool operator==(const DenseConfig&, const DenseConfig&) = default;
};

// Every field at its default.
DenseConfig default_config();

// The named preset (ASCII case ignored, no trimming); nullopt for an unknown name.
std::optional<DenseConfig> preset_config(std::string_view name);

// The file keys read_dense_config knows, in the declaration order of DenseConfig.
std::span<const std::string_view> config_file_keys();

// Reads the record from a TOML table: known keys must carry values of the right type
// and range, unknown keys are ignored, absent keys take their defaults. Any bad value
// fails the whole read.
Result<DenseConfig> read_dense_config(const toml::table& table);

}  // namespace tersify
