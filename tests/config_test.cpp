/*
 * Tests DenseConfig loading. Each named preset must equal default_config() with only its listed
 * fields changed. read_dense_config must accept a TOML table only with the declared types and
 * ranges, and must name the bad key when it fails. docs/configuration.md must list every preset
 * and every key in config_file_keys, each key with a default that reads back as the real default.
 * Expectations are lambdas that edit a copy of the defaults, so each case states only what
 * differs.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace tersify {
namespace {

// One preset name, whether it exists, and the edits to the defaults it should make; expect is not
// called for names that are not found.
struct PresetCase {
  std::string name;
  bool found;
  std::function<void(DenseConfig&)> expect;  // changes from the defaults
};

TEST(ConfigPresetTest, PresetsChangeExactlyTheirFields) {
  // Mixed-case names must give the same record as the lowercase preset. Surrounding blanks, an
  // embedded NUL byte, an unknown name and a non-ASCII letter find nothing.
  const std::vector<PresetCase> cases = {
      {"safe", true, [](DenseConfig&) {}},
      {"lossless", true, [](DenseConfig&) {}},
      {"auto", true, [](DenseConfig& c) { c.auto_ = true; }},
      {"cache", true, [](DenseConfig& c) { c.cache = true; }},
      {"reasoning", true,
       [](DenseConfig& c) {
         c.output_control = true;
         c.output_level = "draft";
       }},
      {"rag", true,
       [](DenseConfig& c) {
         c.output_control = c.json_crush = c.strip_base64 = c.retrieve = c.retrieve_sentence = true;
         c.toolout = c.multimodal = true;
         // rag lowers retrieve_keep_ratio from its 0.5 default to 0.35, as aggressive does too.
         c.retrieve_keep_ratio = 0.35;
       }},
      {"code", true,
       [](DenseConfig& c) {
         c.output_control = c.json_crush = c.strip_base64 = c.toolout = true;
         c.skeletonize = c.minify_code = c.multimodal = true;
       }},
      {"agent", true,
       [](DenseConfig& c) {
         c.serialize_flatten = c.serialize_buckets = c.json_crush = c.strip_base64 = c.cache = true;
         c.tool_select = c.tool_trim_desc = c.tool_minify_schema = c.toolout = c.multimodal = true;
       }},
      {"aggressive", true,
       [](DenseConfig& c) {
         c.output_control = c.serialize_flatten = c.serialize_buckets = c.json_crush = true;
         c.strip_base64 = c.normalize_unicode = c.retrieve = c.retrieve_sentence = c.cache = true;
         c.dedup_near = c.ngram = c.tool_select = c.tool_trim_desc = c.tool_minify_schema = true;
         c.toolout = c.skeletonize = c.skeleton_drop_unmatched = c.minify_code = c.multimodal = true;
         c.retrieve_keep_ratio = 0.35;
       }},
      // ASCII case is ignored; nothing else is normalised.
      {"Aggressive", true,
       [](DenseConfig& c) { c = *preset_config("aggressive"); }},
      {"AGENT", true, [](DenseConfig& c) { c = *preset_config("agent"); }},
      {"ReAsOnInG", true, [](DenseConfig& c) { c = *preset_config("reasoning"); }},
      {" rag", false, nullptr},
      {"rag ", false, nullptr},
      {"", false, nullptr},
      {"turbo", false, nullptr},
      {std::string("safe\0", 5), false, nullptr},
      {"\xC5\xBF" "afe", false, nullptr},  // U+017F folds to 's' only under full Unicode folding
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("preset '" + tc.name + "'");
    auto got = preset_config(tc.name);
    // ASSERT ends the whole test on a lookup mismatch, so a missing preset never reaches the
    // dereference below.
    ASSERT_EQ(got.has_value(), tc.found);
    if (!tc.found) continue;
    // Comparing the whole record means any preset that changes a field not named in its lambda
    // fails here.
    DenseConfig want = default_config();
    tc.expect(want);
    EXPECT_EQ(*got, want);
  }
}

TEST(ConfigPresetTest, NoPresetTurnsOffTheAlwaysOnSettings) {
  for (const char* name : {"safe", "lossless", "auto", "cache", "reasoning", "rag", "code", "agent", "aggressive"}) {
    SCOPED_TRACE(name);
    DenseConfig c = *preset_config(name);
    // These seven settings are on in the defaults, and no preset may switch them off.
    EXPECT_TRUE(c.hygiene && c.serialize && c.dedup && c.serialize_nested && c.toolout_template && c.memo &&
                c.quality_gate);
    // auto_ is set by the auto preset alone.
    EXPECT_EQ(c.auto_, std::string(name) == "auto");
  }
}

TEST(ConfigPresetTest, DefaultsMatchTheDocumentedValues) {
  DenseConfig c = default_config();
  EXPECT_EQ(c.output_level, "terse");
  EXPECT_EQ(c.toolout_mode, "auto");
  EXPECT_EQ(c.serialize_min_rows, 2u);
  EXPECT_EQ(c.json_crush_max_rows, 50u);
  EXPECT_EQ(c.retrieve_min_segment_chars, 600u);
  EXPECT_EQ(c.cache_max_breakpoints, 4u);
  EXPECT_EQ(c.dedup_near_max_distance, 3u);
  EXPECT_EQ(c.ngram_max_entries, 32u);
  EXPECT_EQ(c.tool_max_desc_chars, 300u);
  EXPECT_EQ(c.toolout_max_lines, 40u);
  EXPECT_EQ(c.toolout_min_lines, 20u);
  EXPECT_EQ(c.skeleton_keep_full_top_k, 5u);
  EXPECT_EQ(c.skeleton_drop_min_body_lines, 8u);
  EXPECT_DOUBLE_EQ(c.retrieve_keep_ratio, 0.5);
  EXPECT_DOUBLE_EQ(c.retrieve_mmr_lambda, 0.5);
  // The four optional settings all test false, that is, none is set by default.
  EXPECT_FALSE(c.output_max_tokens || c.output_token_budget || c.numeric_sig_figs || c.image_detail);
}

// A null expect marks a read that must fail, with error_mentions a text its message has to
// contain.
struct ReadCase {
  std::string toml;
  std::function<void(DenseConfig&)> expect;  // null: the read fails
  std::string error_mentions;                // for failures: the offending key
};

TEST(ConfigReadTest, AcceptsExactlyTheDeclaredTypesAndRanges) {
  // An integer must fit its field, so 4294967295 reads and 4294967296 fails, and negative,
  // fractional or date values fail for counts. An integer is accepted for a ratio but not for a
  // bool. Keys are case-sensitive, unknown keys of any type (including preset) are ignored, and a
  // sub-table named like a key fails. 9223372036854775807 is the largest TOML integer.
  const std::vector<ReadCase> cases = {
      {"", [](DenseConfig&) {}, ""},
      {"memo = false", [](DenseConfig& c) { c.memo = false; }, ""},
      {"retrieve_keep_ratio = 1", [](DenseConfig& c) { c.retrieve_keep_ratio = 1.0; }, ""},
      {"retrieve_mmr_lambda = 0.25", [](DenseConfig& c) { c.retrieve_mmr_lambda = 0.25; }, ""},
      {"dedup_near_max_distance = 4294967295",
       [](DenseConfig& c) { c.dedup_near_max_distance = 4294967295u; }, ""},
      {"dedup_near_max_distance = 0", [](DenseConfig& c) { c.dedup_near_max_distance = 0; }, ""},
      {"numeric_sig_figs = 3", [](DenseConfig& c) { c.numeric_sig_figs = 3u; }, ""},
      {"output_max_tokens = 0", [](DenseConfig& c) { c.output_max_tokens = 0u; }, ""},
      {"output_token_budget = 9223372036854775807",
       [](DenseConfig& c) { c.output_token_budget = 9223372036854775807u; }, ""},
      {"image_detail = \"low\"", [](DenseConfig& c) { c.image_detail = "low"; }, ""},
      {"output_level = \"draft\"\ntoolout_mode = \"aggressive\"",
       [](DenseConfig& c) {
         c.output_level = "draft";
         c.toolout_mode = "aggressive";
       },
       ""},
      {"auto = true", [](DenseConfig& c) { c.auto_ = true; }, ""},
      {"not_a_key = [1, 2]\ntoolout = true", [](DenseConfig& c) { c.toolout = true; }, ""},
      {"preset = 7\nretention_days = 30\nngram = true", [](DenseConfig& c) { c.ngram = true; }, ""},
      {"Hygiene = false", [](DenseConfig&) {}, ""},  // keys are case-sensitive: unknown, ignored
      // Failures: wrong type, out of range, nested structures.
      {"hygiene = \"yes\"", nullptr, "hygiene"},
      {"hygiene = 1", nullptr, "hygiene"},
      {"dedup_near_max_distance = 4294967296", nullptr, "dedup_near_max_distance"},
      {"numeric_sig_figs = -1", nullptr, "numeric_sig_figs"},
      {"toolout_max_lines = -1", nullptr, "toolout_max_lines"},
      {"toolout_max_lines = 1.0", nullptr, "toolout_max_lines"},
      {"retrieve_keep_ratio = \"0.5\"", nullptr, "retrieve_keep_ratio"},
      {"retrieve_keep_ratio = true", nullptr, "retrieve_keep_ratio"},
      {"output_level = 1", nullptr, "output_level"},
      {"image_detail = [\"low\"]", nullptr, "image_detail"},
      {"[cache]\nenabled = true", nullptr, "cache"},
      {"json_crush_max_rows = 1979-05-27", nullptr, "json_crush_max_rows"},
      {"toolout = true\nskeletonize = \"no\"", nullptr, "skeletonize"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.toml);
    toml::table table;
    // toml::parse throws on bad syntax, so this checks that every case is valid TOML and that any
    // failure comes from read_dense_config.
    ASSERT_NO_THROW(table = toml::parse(tc.toml));
    auto got = read_dense_config(table);
    if (!tc.expect) {
      ASSERT_FALSE(got.ok());
      // The error must name the offending key somewhere in its full text.
      EXPECT_NE(got.error().full_text().find(tc.error_mentions), std::string::npos) << got.error().full_text();
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().full_text();
    DenseConfig want = default_config();
    tc.expect(want);
    EXPECT_EQ(*got, want);
  }
}

TEST(ConfigReadTest, EveryFieldIsReadFromItsKey) {
  // Every key set away from its default at once: a key missing from the reader shows up here.
  const char* text = R"(
hygiene = false
serialize = false
output_control = true
serialize_min_rows = 7
output_max_tokens = 100
output_level = "draft"
output_token_budget = 200
output_compact_code = true
serialize_nested = false
serialize_csv = true
serialize_flatten = true
serialize_buckets = true
json_crush = true
json_crush_max_rows = 9
strip_base64 = true
numeric_sig_figs = 4
normalize_unicode = true
retrieve = true
retrieve_keep_ratio = 0.1
retrieve_min_segment_chars = 10
retrieve_reorder = true
retrieve_mmr = true
retrieve_mmr_lambda = 0.9
retrieve_sentence = true
cache = true
cache_max_breakpoints = 2
dedup = false
dedup_near = true
dedup_near_max_distance = 5
ngram = true
ngram_max_entries = 11
tool_select = true
tool_trim_desc = true
tool_minify_schema = true
tool_max_desc_chars = 12
toolout = true
toolout_max_lines = 13
toolout_min_lines = 14
toolout_template = false
toolout_mode = "adaptive"
skeletonize = true
skeleton_keep_full_top_k = 15
skeleton_drop_unmatched = true
skeleton_drop_min_body_lines = 16
minify_code = true
multimodal = true
image_detail = "high"
auto = true
memo = false
quality_gate = false
)";
  auto got = read_dense_config(toml::parse(text));
  ASSERT_TRUE(got.ok()) << got.error().full_text();
  // Built by hand rather than from default_config(), with one assignment for each key of the text
  // above.
  DenseConfig w;
  w.hygiene = false;
  w.serialize = false;
  w.output_control = true;
  w.serialize_min_rows = 7;
  w.output_max_tokens = 100u;
  w.output_level = "draft";
  w.output_token_budget = 200u;
  w.output_compact_code = true;
  w.serialize_nested = false;
  w.serialize_csv = w.serialize_flatten = w.serialize_buckets = w.json_crush = true;
  w.json_crush_max_rows = 9;
  w.strip_base64 = true;
  w.numeric_sig_figs = 4u;
  w.normalize_unicode = w.retrieve = true;
  w.retrieve_keep_ratio = 0.1;
  w.retrieve_min_segment_chars = 10;
  w.retrieve_reorder = w.retrieve_mmr = true;
  w.retrieve_mmr_lambda = 0.9;
  w.retrieve_sentence = w.cache = true;
  w.cache_max_breakpoints = 2;
  w.dedup = false;
  w.dedup_near = true;
  w.dedup_near_max_distance = 5;
  w.ngram = true;
  w.ngram_max_entries = 11;
  w.tool_select = w.tool_trim_desc = w.tool_minify_schema = true;
  w.tool_max_desc_chars = 12;
  w.toolout = true;
  w.toolout_max_lines = 13;
  w.toolout_min_lines = 14;
  w.toolout_template = false;
  w.toolout_mode = "adaptive";
  w.skeletonize = true;
  w.skeleton_keep_full_top_k = 15;
  w.skeleton_drop_unmatched = true;
  w.skeleton_drop_min_body_lines = 16;
  w.minify_code = w.multimodal = true;
  w.image_detail = "high";
  w.auto_ = true;
  w.memo = false;
  w.quality_gate = false;
  EXPECT_EQ(*got, w);
}

// docs/configuration.md, read as a user would: one table row per key with its type and
// default, and one row per preset.
std::string configuration_reference() {
  // TERSIFY_TEST_DATA_DIR's grandparent is taken as the project root. A file that cannot be opened
  // yields an empty string, which the first reference test rejects.
  const auto root = std::filesystem::path(TERSIFY_TEST_DATA_DIR).parent_path().parent_path();
  std::ifstream in(root / "docs" / "configuration.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ConfigReferenceTest, ListsEveryKeyWithItsDefault) {
  const std::string doc = configuration_reference();
  ASSERT_FALSE(doc.empty());
  // "| `key` | type | default | what it changes |"
  const std::regex row(R"(\n\| `([a-z0-9_]+)` \| (bool|u64|u32|f64|string) \| ([^|]+?) \|)");
  std::map<std::string, std::string> documented;  // key -> default as written
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator(); ++it) {
    // emplace returns false for a key already seen, so a key listed in two rows fails.
    EXPECT_TRUE(documented.emplace((*it)[1], (*it)[3]).second) << "listed twice: " << (*it)[1];
  }
  const std::span<const std::string_view> keys = config_file_keys();
  for (std::string_view key : keys) {
    SCOPED_TRACE(std::string(key));
    // The reader knows the key: a value of no accepted type fails the read.
    toml::table bad;
    // Unknown keys are ignored, so only a key the reader knows can make an empty array fail the
    // read.
    bad.insert(key, toml::array{});
    EXPECT_FALSE(read_dense_config(bad).ok());
    const auto it = documented.find(std::string(key));
    ASSERT_TRUE(it != documented.end()) << "missing from docs/configuration.md";
    // The doc writes none for a setting with no default value.
    if (it->second == "none") continue;  // optional, absent by default
    // The documented default, written back into a file, reads as the default record.
    const std::string line = std::string(key) + " = " + it->second;
    auto got = read_dense_config(toml::parse(line));
    ASSERT_TRUE(got.ok()) << line << ": " << got.error().full_text();
    EXPECT_EQ(*got, default_config()) << line;
  }
  // The reverse check: no documented row may name a key the reader lacks.
  for (const auto& [key, value] : documented) {
    EXPECT_TRUE(std::find(keys.begin(), keys.end(), key) != keys.end()) << "documented but not read: " << key;
  }
}

TEST(ConfigReferenceTest, ListsEveryPreset) {
  const std::string doc = configuration_reference();
  for (const char* name : {"safe", "lossless", "auto", "cache", "reasoning", "rag", "code", "agent", "aggressive"}) {
    ASSERT_TRUE(preset_config(name).has_value()) << name;
    // A row of the presets table: the name, then what it turns on (not a key's type).
    const std::regex row("\\n\\| `" + std::string(name) + "` \\| (?!(bool|u64|u32|f64|string) \\|)");
    EXPECT_TRUE(std::regex_search(doc, row)) << name;
  }
}

}  // namespace
}  // namespace tersify
