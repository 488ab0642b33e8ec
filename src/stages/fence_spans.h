// Where the fenced code blocks of a text lie, found by a plain scan.
//
// For valid UTF-8 the spans are exactly the matches of code_fence_regex (code_fence.h),
// left to right and without overlap, but the scan has no match limit to run into: a
// fence holding megabytes of code is found like a small one, and the work stays
// linear in the text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tersify {

struct FenceSpan {
  size_t start = 0;  // the opening backticks
  size_t end = 0;    // one past the closing backticks
};

std::vector<FenceSpan> find_fence_spans(std::string_view text);

// The opening line of a fence whose backticks are at `pos`, read as code_fence_regex
// reads it: a language tag, an optional info text after a blank or tab, then "\n" or
// "\r\n".
struct FenceOpening {
  size_t tag_end = 0;     // one past the language tag
  size_t info_end = 0;    // one past the info text (== tag_end without one)
  size_t code_start = 0;  // the first byte after the line break
};

// Scan state shared by the attempts of one text. An attempt whose info text runs into a
// line break other than "\n" or "\r\n" fails, and so does every later attempt that
// reaches the same break through an info text; with no line break left, no later
// attempt can open.
struct FenceOpeningScan {
  size_t dead_break = std::string_view::npos;
  bool exhausted = false;
};

std::optional<FenceOpening> read_fence_opening(std::string_view text, size_t pos, FenceOpeningScan& scan);

}  // namespace tersify
