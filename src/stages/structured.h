// looks_structured: whether a text is data rather than prose.
//
// True for one JSON value, a run of JSON records ("},{"), a table whose lines share
// a column delimiter (",", tab, "|" or ";"), a TOON table, key-value lines, or text dense in
// punctuation. Stages that rewrite prose use it to leave data alone or treat it
// line by line. A pure function; linear in the text.
#pragma once

#include <string_view>

namespace tersify {

// In order, the first rule that answers decides (t = the text trimmed of Unicode
// White_Space):
//  1. t empty: false.
//  2. t starts with "{" or "[" and is one JSON value, at any depth: true.
//  3. t contains "},{" or "}, {": true.
//  3b. t starts with a TOON table: a header line "key[N]{fields}:" (key and fields
//     optional) followed by an indented line: true.
//  4. With at least 3 non-blank trimmed lines: true when, for some delimiter, three
//     quarters of the lines hold its largest per-line count (above 0), or when three
//     quarters are key-value lines (a ":" or "=" neither first nor last, with a key
//     of at most 40 characters holding no ".", "!" or "?").
//  5. Of the non-white-space characters (false when fewer than 40), at least 22 per
//     cent are neither alphabetic nor numeric.
bool looks_structured(std::string_view text);

// Rule 3b alone: the trimmed text starts with a TOON table. Its header counts the
// rows, so a stage that drops or merges rows would leave it inconsistent.
bool starts_with_toon_table(std::string_view text);

}  // namespace tersify
