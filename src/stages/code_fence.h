// Fenced code blocks in message text: finding them and writing them back.
//
// A fence opens with three backticks anywhere in a text, followed by a tag (a possibly
// empty run of ASCII letters, digits, "_", "+", "#", "-"), optionally a blank or tab and
// the rest of the opening line (the info), then a line feed (optionally after a
// carriage return). The pattern below runs the code to the first three backticks after
// the opening line; find_code_fences reads the same openings but ends a block that
// opens its line at its closing line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pattern.h"

namespace tersify {

// "(?s)```([A-Za-z0-9_+#-]*)([ \t][^\r\n]*)?\r?\n(.*?)```": group 1 the tag, group 2
// the info (unset when absent), group 3 the code. Built once, then shared read-only.
const Regex& code_fence_regex();

// The parts of one fence, and where it lies in its text.
struct Fence {
  size_t start = 0;  // the opening backticks
  size_t end = 0;    // one past the three closing backticks
  std::string_view tag;
  std::string_view info;  // empty when absent; starts with the blank or tab
  std::string_view code;
};
Fence fence_parts(const RegexMatch& match);

// The fences of a text, left to right and without overlap, with openings read as
// code_fence_regex reads them. When the opening backticks lead their line (after blanks
// and tabs; the last three of a longer run too) and nothing after them on that line is
// a backtick, the code runs to the first later line of at least as many backticks and
// white space only, so code that writes "```" inside a string stays whole; the fence
// takes the first three backticks of that line, and the scan goes on after the line.
// Otherwise, and when no such line follows, the code runs to the first "```" as the
// pattern has it. Linear in the text, with no match limit: a fence of megabytes is
// found like a small one.
std::vector<Fence> find_code_fences(std::string_view text);

// `text` with every fence of find_code_fences replaced by what f(const Fence&) returns
// (a std::string); the text between fences stays as it is.
template <class F>
std::string replace_code_fences(std::string_view text, F&& f) {
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  for (const Fence& fence : find_code_fences(text)) {
    out.append(text.substr(last, fence.start - last));
    out += f(fence);
    last = fence.end;
  }
  out.append(text.substr(last));
  return out;
}

// "```" tag info "\n" code "```". A carriage return that ended the opening line is not
// written back.
std::string rebuild_fence(std::string_view tag, std::string_view info, std::string_view code);

}  // namespace tersify
