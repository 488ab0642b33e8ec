// HygieneStage ("hygiene"): cleans every editable text of the request on its own.
//
// A text that is one JSON document is rewritten in compact form, after optional base64
// elision, NFKC normalisation and rounding of its non-integer numbers. Any other text
// gets optional base64 elision and NFKC normalisation, then, unless it reads as source
// code or configuration (code_lines.h: its JSON is part of the file), its ```json
// fences and the JSON fragments embedded in its prose are minified; its numbers are
// never touched. A JSON object or array nested too deep for the parser takes this
// second road but is not NFKC-normalised, which could turn characters of its strings
// into JSON syntax. Texts are written back only when they changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "stage.h"

namespace tersify {

// "[base64 elided: N chars]", N = length of the replaced text.
std::string base64_elision_marker(size_t length);

// The longest span the inline JSON scan tries, and its least budget for failures.
inline constexpr size_t INLINE_JSON_WINDOW = 0x40000;

// Replaces base64 data URIs ("data:<type>;base64,<payload>"), then every run of 200
// or more base64 characters (with up to two "=" after it), by the elision marker.
std::string elide_base64(std::string_view text);

// The compact form of a JSON text (Unicode white space around it allowed), only when
// it is strictly shorter than `text`; none when it does not parse.
std::optional<std::string> minify_json_text(std::string_view text);

// NFKC form of a text; the text itself when it is already normalised or not UTF-8.
std::string nfkc_normalize(std::string_view text);

// Minifies the code of every closed block (code_fence.h) opened by "```json" whose code
// parses, except one inside a diff hunk (find_diff_hunks). The opening line stays as
// written (a file name after the tag is content) with its line break ("\r\n" in a CRLF
// text); the compact JSON follows on one line indented like the opening run (like the
// closing run for a mid-line opening such as "1. ```json"), then the same line break
// and the closing line as written, so a block in a list item stays in the item. A
// closing run right after code on its line follows the JSON directly. A "```json" line
// quoted in the code of another block opens nothing.
std::string minify_json_fences(std::string_view text);

// One pass over prose minifying embedded JSON objects and arrays. Fenced code blocks
// (code_fence.h, from their opening run to their closing run) are copied unchanged, as
// are the hunks of unified diffs, brackets that hold only white space ("- [ ] task"),
// and arrays that sit on one line and hold no object (the shell test `[ "$FORCED" ]`):
// only JSON spread over lines, or holding an object, is minified. Nothing is minified
// in a text that, without its JSON spans and held spans, reads as code (reads_as_code),
// nor a span over several lines that a string literal holds (`@"[...]"`, `` `{...}` ``,
// a line ending in `"""` before it). Work on spans that turn out not to be JSON is
// bounded by the larger of the text length and INLINE_JSON_WINDOW, and no attempt looks
// further ahead than INLINE_JSON_WINDOW bytes.
std::string minify_inline_json(std::string_view text);

// In-place walks over array elements and object member values; keys never change.
void strip_base64_in_value(Json& value);
void normalize_unicode_in_value(Json& value);
// Rounds non-integer numbers (texts holding ".", "e" or "E") to `sig_figs`
// significant digits, half away from zero, to the double nearest the rounded decimal,
// and writes them as the shortest text that reads back as the same double ("1200.0",
// "0.00012", "1e+16", "1.5e-7").
void round_numbers_in_value(Json& value, uint32_t sig_figs);

class HygieneStage : public Stage {
 public:
  explicit HygieneStage(const DenseConfig& config);
  std::string_view name() const override { return "hygiene"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

  // The cleaned form of one text (equal to `text` when nothing applies).
  std::string clean_text(std::string_view text) const;

 private:
  bool strip_base64_;
  std::optional<uint32_t> numeric_sig_figs_;
  bool normalize_unicode_;
};

}  // namespace tersify
