// Whether a text reads as source code or configuration, judged line by line.
//
// JSON written inside a program or a configuration file (a test's expected string, a
// list literal, a TOML array) is part of that file: an agent quotes its lines back
// exactly, so a stage that rewrites JSON must leave it as written there. JSON pasted as
// data (a log line's payload, a response body quoted in a message) may be rewritten.
//
// A line is code when, after its indentation, it starts with a word that begins
// statements or declarations in common languages ("def", "return", "func", "#include",
// ...), ends with ";", "{", "}", "(", ")" or "[", assigns ("name = ...", "a.b[1] += ...",
// "key=value" alone on its line), names a section ("[server]", "[[bin]]") or is an
// indented lower-case mapping key ("  name: value", or "env:" anywhere), unless it
// reads as a header ("Content-Type: ...;"). A line is prose when it holds at least four
// words and mostly letters, or starts like a log record (a digit, a bracketed level,
// "at " of a stack frame). Comment lines, commands at a prompt (">>> ", "$ ", "> ")
// and everything else count for neither side.
#pragma once

#include <string_view>
#include <vector>

#include "code_fence.h"

namespace tersify {

// True when the lines of `text`, outside the byte ranges of `skipped` (sorted and
// disjoint), hold at least as many code lines as prose lines, one at least, or two
// code lines or more and at most four prose lines for each (a module's documentation
// may outweigh its code), or, with no prose line, one code line or one comment ("//",
// "/*", "*", "# ", not a "## " heading). The line
// after a Python stack frame ("File "a.py", line 3") quotes source code and counts as
// prose. A line that lies wholly inside a skipped range is not read; one that is cut by
// a range is read with one control character (U+0001) in place of the skipped bytes.
// Linear in the text.
bool reads_as_code(std::string_view text, const std::vector<FenceSpan>& skipped);

// The kind of one line (without its line break).
enum class LineKind { Neutral, Code, Prose };
LineKind line_kind(std::string_view line);

}  // namespace tersify
