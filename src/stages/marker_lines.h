// The lines the stages write to stand for what they cut, fold or elide: toolout's
// omission markers, truncation and log headers, generated-file notes and folded
// template lines, retrieve's chunk markers, and hygiene's base64 note when it fills a
// line. Stages that run after them keep such lines as written: each marks one place
// in its text, so two equal markers are two gaps, not a repeated line.
#pragma once

#include <string_view>

namespace tersify {

// True when `line` (without its line break) is exactly one of these texts, numbers
// written as ASCII decimal digits where the stage writes a count, and each "…" also
// in its NFKC form "...":
//   "[… 1 line omitted …]", "[… {n} lines omitted …]"
//   "[tersify: showing {n} of {n} lines — re-run the tool for the full output]"
//   "[log: {n} lines — {n} error(s), {n} warning(s); errors-only below]"
//   "[generated file elided: {n} lines, ~{n} chars]"
//   "[… {n} chunk(s) omitted …]"
//   "[… {n} chunk(s) omitted, kept chunks reordered by relevance …]"
//   "[base64 elided: {n} chars]"
// or a folded template line: a template holding "{}", then " [×{n}: ", the summary of
// the folded values and a closing "]".
bool is_marker_line(std::string_view line);

}  // namespace tersify
