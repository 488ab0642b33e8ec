// TOON encoder of the tabular form: an array of flat objects that all have the same
// keys, written as one header line and one indented line of values per object:
//
//   [2]{id,name}:
//     1,Ada
//     2,"Smith, Bob"
//
// Options are fixed: comma delimiter (so the header carries no delimiter mark), two
// spaces of indentation, no key folding, no trailing newline. Fields follow the first
// object's key order. Keys and strings are quoted only where TOON requires it; numbers
// are canonicalised from their JSON text (never through a double), so integers past
// 2^53 and long fractions stay exact.
//
// Anything else (nested values, rows of different keys, an array of empty objects,
// which TOON does not write as a table) is refused with an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace tersify {

// TOON text of `rows`, a uniform table. The error names what keeps it from the form.
Result<std::string> toon_encode(const Json& rows);

// Same, with the header prefixed by the key that holds the table (`users[2]{...}:`).
Result<std::string> toon_encode_keyed(std::string_view key, const Json& rows);

// One key or field name: bare when it matches ^[A-Za-z_][A-Za-z0-9_.]*$, else quoted.
void append_toon_key(std::string& out, std::string_view key);

// One string value in a comma-delimited context, quoted when TOON would read it as
// something else (empty, padded, literal, numeric-like, structural, control chars).
void append_toon_string(std::string& out, std::string_view s);

// A JSON number text in TOON's canonical form: plain decimal for 0 and for
// 1e-6 <= |n| < 1e21 (no exponent, no leading or trailing zeros, -0 -> 0); otherwise
// d[.ddd]e+N / e-N. An exponent too large to compute with is written as the quoted
// original text, which stays lossless.
void append_toon_number(std::string& out, std::string_view number_text);

// Any scalar (null, bool, number, string); false for arrays and objects.
bool append_toon_scalar(std::string& out, const Json& value);

}  // namespace tersify
