// Slot summaries: the varying parts of folded lines told in a short text.
//
// A fold of n lines has n rows of values, one value per placeholder of its template;
// slot k is the k-th value of every row. Each slot becomes a constant, an integer
// run ("1..3", "10..30 step 10"), a timestamp run
// ("2024-01-01T00:00:00Z..2024-01-01T00:02:00Z step 60s") or the plain list of its
// values, and the slot summaries form the compact form "(1..3; x)". When that is not
// shorter than the rows written one by one ("(1,x) (2,x) (3,x)") the rows are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pattern.h"

namespace tersify {

// 128-bit integers (a GCC/Clang extension), for integer runs of long numbers.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

using SlotRows = std::vector<std::vector<std::string>>;

// Told about a slot whose values got no run (the telemetry hook; see telemetry.h).
using MissedFoldSink = std::function<void(const std::vector<std::string_view>& values)>;

// Summary of the first n rows (n is normally rows.size()); always returns a text.
// Slots without a run are passed to record_missed_fold.
std::string summarize_slots(const SlotRows& rows, size_t n);
// The same with the slots without a run passed to `sink` instead.
std::string summarize_slots(const SlotRows& rows, size_t n, const MissedFoldSink& sink);

// The number written as canonical decimal text ("-12", "0"; no "+", no leading zeros,
// no "-0") fitting a signed 128-bit integer.
std::optional<Int128> parse_integer(std::string_view value);

// Decimal text of a signed 128-bit integer.
std::string int128_to_string(Int128 value);

struct ParsedTimestamp {
  int64_t seconds = 0;  // since 1970-01-01 00:00:00, zone ignored
  char separator = 'T';  // 'T' or ' '
  std::string zone;      // "Z", "+02:00", "-0500" or empty
};

// "YYYY-MM-DD[T ]hh:mm:ss" with an optional zone "Z" or "±hh[:]mm"; no fraction.
// Field ranges are not checked here (see timestamp_run).
std::optional<ParsedTimestamp> parse_timestamp(std::string_view value);

// The text of `group` read as an optional sign and ASCII decimal digits.
std::optional<int64_t> capture_group_int(const RegexMatch& captures, size_t group);

// Days since 1970-01-01 in the proleptic Gregorian calendar; fields are not checked.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// "first..last" (step 1) or "first..last step d" when every value is a canonical
// integer, there are at least two and neighbours differ by the same non-zero d.
std::optional<std::string> integer_run(const std::vector<std::string_view>& values);

// "first..last step Ns" when every value is a valid timestamp with the separator and
// zone of the first, there are at least two, neighbours are the same non-zero number
// of seconds apart, and each value is its own canonical rendering (no 30 February,
// no hour 24).
std::optional<std::string> timestamp_run(const std::vector<std::string_view>& values);

// The anchored ISO timestamp pattern parse_timestamp uses; built once.
const Regex& iso_timestamp_regex();

}  // namespace tersify
