// tools: works on the declared tools, the part of the body counted as tool tokens.
// Three steps, each behind its own setting, in this order:
//  1. selection (tool_select): on a first turn with no tool called yet, drops the tools
//     that share no term with the request's texts (field-weighted BM25 over name,
//     top-level property names and description) and are not named in them;
//  2. schema minification (tool_minify_schema) of every "input_schema"/"parameters";
//  3. description shortening (tool_trim_desc), which also renames the stage
//     "tool_trim".
// Each step sees the result of the one before: minification and shortening touch only
// the tools the selection kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"
#include "stages/bm25.h"
#include "words.h"

namespace tersify {

class ToolsStage : public Stage {
 public:
  explicit ToolsStage(const DenseConfig& config);
  std::string_view name() const override { return trim_desc_ ? "tool_trim" : "tools"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::Tools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t max_desc_chars_;
  bool select_;
  bool trim_desc_;
  bool minify_schema_;
};

// Field weights of the selection score: name, property names, description.
inline constexpr double kToolNameWeight = 4.0;
inline constexpr double kToolSchemaWeight = 2.0;
inline constexpr double kToolDescriptionWeight = 1.0;

// The query stops growing once it holds more than this many bytes.
inline constexpr size_t kToolQueryMaxBytes = 16382;

// True when the conversation (the first present of "messages", "contents", "input")
// holds a tool call: a "function_call" item, "tool_calls", a "tool_use" block or a
// "functionCall" part.
bool has_called_tools(const Json& body);

// Largest number of non-system elements among the "messages", "input" and "contents"
// arrays; 0 when there is none.
size_t conversation_turns(const Json& body);

// The declarations list_tools reads, in its order, for the adapter's shape: the "tools"
// entries themselves (Anthropic), their "function" member when present (OpenAI), or
// the elements of each "functionDeclarations" array (Google).
std::vector<const Json*> tool_declarations(const Json& body, Provider provider);

// The top-level property names of a declaration's "input_schema" (else "parameters")
// as terms, each with count 1.
FieldTerms schema_property_terms(const Json* declaration, const StopWordSet& stop_words);

// The texts at `pointers`, last first, each lowercased and followed by a space, until
// the query holds more than kToolQueryMaxBytes bytes (the last text is taken whole).
std::string tool_query(const Json& body, const std::vector<ContentPointer>& pointers);

// True when `name` occurs in `text` with neither an alphanumeric character nor "_"
// directly before or after it. Case-sensitive; an empty name never occurs. Linear in
// the sizes of both.
bool mentions_tool_name(std::string_view text, std::string_view name);

// The keep mask of the selection, one entry per listed tool; nullopt when the
// selection does not apply (a tool was called, past the first turn, fewer than two
// tools, no query terms). An all-false mask means that nothing matched. When something
// matched, tools declared with neither a description nor parameters (a provider's own
// tools, such as web search) are kept as well.
std::optional<std::vector<bool>> tool_keep_mask(const Json& body, const ProviderAdapter& adapter);

}  // namespace tersify
