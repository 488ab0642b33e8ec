// The hunks of unified diffs inside a text: a line starting "@@ -" and holding a second
// "@@", then every following line that starts with " ", "+", "-" or "\" (diff body lines).
//
// Their lines are a file's text, byte for byte; rewriting them corrupts the patch.
// Linear in the text.
#pragma once

#include <string_view>
#include <vector>

#include "code_fence.h"

namespace tersify {

// In text order and without overlap; `start` is the header line's first byte, `end` one
// past the hunk's last line (its line break excluded).
std::vector<FenceSpan> find_diff_hunks(std::string_view text);

}  // namespace tersify
