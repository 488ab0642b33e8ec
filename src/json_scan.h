// Whether a text is one JSON object or array, at any depth of nesting.
//
// parse_json stops at kJsonMaxDepth levels because it builds a tree; a stage that only
// needs to know whether a text is JSON, to leave it alone, must not take a deeper
// document for prose and cut it. This scan builds nothing: it keeps one byte per open
// bracket, so its memory is bounded by the text and no input can exhaust the stack.
// It accepts what parse_json accepts apart from the depth limit: standard JSON, JSON
// white space around the value, valid UTF-8, no lone surrogate escapes.
#pragma once

#include <string_view>

namespace tersify {

bool is_json_container_text(std::string_view text);

}  // namespace tersify
