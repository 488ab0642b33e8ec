// serialize-toon: rewrites JSON texts that hold tables (arrays of flat objects) as TOON,
// or as CSV where that is shorter or the rows are sparse, and adds a reading guide to
// the system prompt once per request for each notation written. A system prompt that
// cannot take a guide fails the stage, so no table is rewritten.
//
// Per editable text that parses as JSON, the first step that applies:
//  1. optional flattening of nested row objects into dotted keys (serialize_flatten);
//  2. a uniform table becomes TOON (or CSV when serialize_csv and it is no longer);
//  3. a sparse table (at least half of its keys in >= 80% of the rows) becomes CSV;
//  4. rows of mixed shapes become one TOON block per shape (serialize_buckets);
//  5. tables nested inside the document become TOON strings (serialize_nested).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"

namespace tersify {

// The guides added to the system prompt (through the adapter's append_system_text).
extern const std::string_view kToonLegend;
extern const std::string_view kCsvLegend;

class SerializeToonStage : public Stage {
 public:
  explicit SerializeToonStage(const DenseConfig& config);
  std::string_view name() const override { return "serialize-toon"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  // Rewrites one JSON document; false when none of the steps applies.
  Result<bool> rewrite(Json document, std::string& text, bool& toon, bool& csv) const;

  uint64_t min_rows_;
  bool nested_;
  bool csv_;
  bool flatten_;
  bool buckets_;
};

// An array of at least max(min_rows, 1) flat objects (every member a scalar) that all
// have the same, non-empty set of keys; member order within a row does not matter.
bool is_uniform_table(const Json& value, uint64_t min_rows);

// Copies the scalar members of `object` into `output`, nested objects under dotted
// names ("user.name"). False on an array anywhere or on a name already present.
bool flatten_object_into(const JsonObject& object, std::string_view prefix, JsonObject& output);

// Keys of `object` in ascending byte order.
std::vector<std::string_view> sorted_keys(const JsonObject& object);

// Replaces every uniform table inside `value` (not inside a replaced one) by a string
// holding its TOON text; true when something was replaced.
bool encode_nested_tables(Json& value, uint64_t min_rows);

}  // namespace tersify
