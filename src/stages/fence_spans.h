// Where the fenced code blocks of a text lie, found by a plain scan.
//
// For valid UTF-8 the spans are exactly the matches of code_fence_regex (code_fence.h),
// left to right and without overlap, but the scan has no match limit to run into: a
// fence holding megabytes of code is found like a small one, and the work stays
// linear in the text.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace tersify {

struct FenceSpan {
  size_t start = 0;  // the opening backticks
  size_t end = 0;    // one past the closing backticks
};

std::vector<FenceSpan> find_fence_spans(std::string_view text);

}  // namespace tersify
