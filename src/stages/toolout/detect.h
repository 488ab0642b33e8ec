// Which handler a tool output goes to: a unified diff, search results (path:line:
// lines), a log (level words or failure words on enough lines), or anything else.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "pattern.h"

namespace tersify {

enum class ToolOutputKind : uint8_t { Log = 0, Diff = 1, Grep = 2, Other = 3 };

// A line that begins with a path (optional drive letter), a colon, a line number and a
// colon. Built once.
const Regex& grep_line_regex();

// grep_line_regex with the path as group 1. Built once.
const Regex& grep_path_regex();

// The path of a grep line: what group 1 of grep_path_regex captures on `line`, or
// nothing when it does not match. Found in one pass; the pattern itself backtracks
// quadratically over a long line without a "path:number:" prefix.
std::optional<std::string_view> grep_line_path(std::string_view line);

// Level words: error, warn, info, debug, trace, fatal, fail, panic, exception (whole
// words, any case). Built once.
const Regex& log_level_regex();

// In order: a leading "diff --git " line, or a hunk line together with a "--- " or
// "+++ " line, is a Diff; fewer than 3 non-blank lines is Other; at least 3 grep lines
// making up 75 % of the non-blank lines is Grep; fewer than 8 non-blank lines is Other;
// level words on 30 % of them, or failure words on at least 2 and 10 % of them, is Log.
ToolOutputKind detect_kind(std::string_view text);

}  // namespace tersify
