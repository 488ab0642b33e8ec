// Missed-fold telemetry: when a slot of a fold looks like times but forms no regular
// run, one JSON line is appended to <capture dir>/missed_folds.jsonl so missed
// folding opportunities can be studied later:
//
//   {"kind":"missed_fold","reason":"irregular_step","count":7,"sample":["...",...]}
//
// Off unless TERSIFY_CAPTURE_DIR names a directory. I/O failures print one line on
// standard error and are otherwise ignored: telemetry never changes a result. No lock
// is taken; each line is written by one append, so lines from concurrent calls do
// not interleave on local file systems.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern.h"

namespace tersify {

// TERSIFY_CAPTURE_DIR, read on first use and kept for the life of the process; none
// when unset, empty or not valid UTF-8.
const std::optional<std::string>& capture_dir();

// The capture directory an environment value names (nullptr: unset).
std::optional<std::string> capture_dir_from(const char* value);

// Appends a line for `values` to the process capture directory when it is set and
// every value looks like a time (time_like_regex).
void record_missed_fold(const std::vector<std::string_view>& values);

// The same against an explicit directory, with failures written to `errors`.
void record_missed_fold_in(const std::optional<std::string>& dir,
                           const std::vector<std::string_view>& values, std::FILE* errors);

// The JSON object of one telemetry line (without the line feed); reason is
// "irregular_step" when every value is an ISO timestamp, else "unsupported_shape".
std::string missed_fold_json(const std::vector<std::string_view>& values);

// A digit, colon, digit; four digits, hyphen, two digits; or a d/m-like pair. Built once.
const Regex& time_like_regex();

}  // namespace tersify
