// json-crush: down-samples large JSON arrays of objects (query results, listings, API
// responses pasted into the conversation) to a representative subset of their rows, and
// tells the model once, in the system prompt, that the arrays it sees are samples.
//
// Per editable text that parses as JSON: the document itself, or else each member of a
// top-level object, is sampled when it is an array of more than json_crush_max_rows
// objects. Deeper arrays are never looked at. A text with a sampled array is rewritten
// as compact JSON; any other text stays byte for byte as it was.
//
// Rows kept, in their original order:
//  1. the first 60% and the last 20% of max (at least one row each);
//  2. outliers, up to max: rows whose text holds an error word, or that carry a rare
//     value in a categorical column (2 to min(max(n/10, 2), 24) distinct values; rare
//     is at most max(n/20, 1) rows);
//  3. what is left of max, chosen by select_within_budget (rho 0.5): relevance is the
//     number of the row's words found in the request's short texts, coverage is over
//     the word pairs of the row's values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "config.h"
#include "json.h"
#include "pattern.h"
#include "stage.h"

namespace tersify {

// Added to the system prompt (through the adapter's append_system_text) once per
// request in which an array was sampled.
extern const std::string_view kJsonCrushNote;

// Lowercased words of the request's short texts; a row's relevance counts its words
// found here.
using RelevanceTerms = std::unordered_set<std::string>;

class JsonCrushStage : public Stage {
 public:
  explicit JsonCrushStage(const DenseConfig& config);
  std::string_view name() const override { return "json-crush"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::Content; }
  // Never adds artifacts. Fails only when the note cannot be added to the system
  // prompt (the samples are then undone).
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t json_crush_max_rows_;
};

// The kept rows, in array order, when `value` is an array of more than `max_rows`
// objects and at least one row was dropped; nothing otherwise. `value` is not changed.
std::optional<Json::Array> crush_array(const Json& value, uint64_t max_rows,
                                       const RelevanceTerms& terms);

// Appends the words of `value` for the selection features: a string's characters, a
// number's or boolean's JSON text, each followed by one space; nothing for null;
// array elements and object member values (not keys) in order.
void value_to_text(const Json& value, std::string& out);

// Relevance terms of a request: the lowercased words of each text of at most 599 bytes
// and at most 3 lines.
RelevanceTerms relevance_terms(const std::vector<std::string_view>& texts);

// Case-insensitive error words ("error", "failed", "panic", "timeout", ...) as whole
// words; built once per process.
const Regex& error_words_regex();

}  // namespace tersify
