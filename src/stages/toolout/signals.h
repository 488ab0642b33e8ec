// What the tool-output stage learns from the whole request before it shortens
// anything: the words of the short texts (the conversation around the outputs, which
// make matching output lines more salient) and the texts whose line shapes repeat an
// earlier text (a re-run of the same tool), which are only cleaned, not shortened again.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json.h"
#include "provider/request.h"
#include "stages/toolout/salience.h"

namespace tersify {

// SipHash-1-3 (zero key) over the mask_variables template of each line, each followed
// by a 0xFF byte. Texts whose lines differ only in variable tokens hash alike.
uint64_t shape_fingerprint(std::string_view text);

// Adds the lowercase words of `text` to `terms`.
void add_context_terms(std::string_view text, ContextTerms& terms);

// The editable pointers whose string value (as it stands in `body`) has the shape
// fingerprint of an earlier string among `content` (frozen texts included), walked in
// order. Empty when `editable` is empty.
std::unordered_set<ContentPointer> repeated_shape_pointers(
    const Json& body, const std::vector<ContentPointer>& content,
    const std::vector<ContentPointer>& editable);

}  // namespace tersify
