/*
 * Gathers whole-request signals for the tool-output stage. add_context_terms fills the word set
 * that salience scoring reads. shape_fingerprint hashes the variable-masked template of each line.
 * repeated_shape_pointers walks the content strings in order and flags each editable one whose
 * fingerprint matches an earlier string.
 */
#include "stages/toolout/signals.h"

#include <unordered_map>

#include "pointer_cursor.h"
#include "siphash.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/template.h"
#include "words.h"

namespace tersify {

uint64_t shape_fingerprint(std::string_view text) {
  SipHasher hasher(0, 0, 1, 3);
  // One buffer is reused across lines for the masked template.
  std::string masked;
  for (std::string_view line : tool_lines(text)) {
    mask_template_into(line, masked);
    hasher.write(masked);
    // The separator marks line boundaries in the hash, so the same bytes split into lines
    // differently hash differently.
    hasher.write_byte(0xFF);
  }
  return hasher.finish();
}

void add_context_terms(std::string_view text, ContextTerms& terms) {
  // Words already in the set are ignored, so repeated words add nothing.
  for (std::string& w : lowercase_words(text)) terms.insert(std::move(w));
}

std::unordered_set<ContentPointer> repeated_shape_pointers(
    const Json& body, const std::vector<ContentPointer>& content,
    const std::vector<ContentPointer>& editable) {
  std::unordered_set<ContentPointer> repeated;
  if (editable.empty()) return repeated;
  const std::unordered_set<std::string_view> editable_set(editable.begin(), editable.end());
  // Texts of different line counts never share a fingerprint: only those whose count
  // another text has are fingerprinted.
  std::vector<const std::string*> texts;
  std::vector<size_t> line_counts;
  texts.reserve(content.size());
  line_counts.reserve(content.size());
  std::unordered_map<size_t, size_t> texts_with_count;
  {
    // Each pointer is resolved once, and its text and line count are cached for the second pass.
    PointerCursor cursor(body);
    for (const ContentPointer& pointer : content) {
      const Json* value = cursor.resolve(pointer);
      const std::string* text = value && value->is_string() ? &value->as_string() : nullptr;
      texts.push_back(text);
      // Non-string values get a null text and count 0, are not tallied, and are skipped below.
      line_counts.push_back(text ? tool_line_count(*text) : 0);
      if (text) ++texts_with_count[line_counts.back()];
    }
  }
  std::unordered_set<uint64_t> seen;
  for (size_t i = 0; i < content.size(); ++i) {
    const std::string* text = texts[i];
    // A text whose line count no other text has cannot match, so it is never hashed.
    if (!text || texts_with_count[line_counts[i]] < 2) continue;
    const ContentPointer& pointer = content[i];
    const uint64_t fp = shape_fingerprint(*text);
    // A frozen text, or the first text of a shape, only seeds `seen`. A later editable text of the
    // same shape is flagged, and non-editable ones never are.
    if (editable_set.count(pointer) && seen.count(fp)) {
      repeated.insert(pointer);
    } else {
      seen.insert(fp);
    }
  }
  return repeated;
}

}  // namespace tersify
