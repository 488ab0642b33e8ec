// Fenced code blocks in message text: finding them and writing them back.
//
// A fence opens with three backticks anywhere in a text, followed by a tag (a possibly
// empty run of ASCII letters, digits, "_", "+", "#", "-"), optionally a blank or tab and
// the rest of the opening line (the info), then a line feed (optionally after a
// carriage return). The code runs to the first three backticks after the opening line.
#pragma once

#include <string>
#include <string_view>

#include "pattern.h"

namespace tersify {

// "(?s)```([A-Za-z0-9_+#-]*)([ \t][^\r\n]*)?\r?\n(.*?)```": group 1 the tag, group 2
// the info (unset when absent), group 3 the code. Built once, then shared read-only.
const Regex& code_fence_regex();

// The parts of one match of code_fence_regex.
struct Fence {
  std::string_view tag;
  std::string_view info;  // empty when absent; starts with the blank or tab
  std::string_view code;
};
Fence fence_parts(const RegexMatch& match);

// "```" tag info "\n" code "```". A carriage return that ended the opening line is not
// written back.
std::string rebuild_fence(std::string_view tag, std::string_view info, std::string_view code);

}  // namespace tersify
