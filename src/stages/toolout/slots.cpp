/*
 * Summarises the slots of repeated rows: each column is folded to one value, an arithmetic integer
 * run, or an evenly spaced timestamp run. summarize_slots checks that the rows are uniform, folds
 * each column in turn, and keeps the compact "(a; b..c)" form only if it is shorter than the plain
 * "(a,b) (c,d)" form. A column that cannot be folded is reported to the sink. Timestamps are
 * parsed to seconds with days_from_civil. Only the values that render_timestamp can write back
 * exactly are folded.
 */
#include "stages/toolout/slots.h"

#include <cstdio>

#include "stages/toolout/telemetry.h"

namespace tersify {
namespace {

// This is the largest Int128, built from the unsigned type to avoid signed overflow in the shift.
constexpr Int128 kInt128Max = static_cast<Int128>((static_cast<UInt128>(1) << 127) - 1);

void append_joined(std::string& out, const std::vector<std::string_view>& values,
                   std::string_view separator) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(values[i]);
  }
}

// Writes the inverse of parse_timestamp: seconds since the epoch become "YYYY-MM-DD", the given
// separator, "HH:MM:SS", and then the zone text unchanged.
std::string render_timestamp(int64_t seconds, char separator, std::string_view zone) {
  // Euclidean split so times before 1970 land on the right day.
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  // Civil date from a day count (the inverse of days_from_civil).
  const int64_t z = days + 719468;
  // The floor division by 146097-day eras keeps negative day counts correct.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld%c%02lld:%02lld:%02lld",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), separator, static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day % 3600 / 60), static_cast<long long>(of_day % 60));
  std::string out(buffer);
  out.append(zone);
  return out;
}

// These strings would be ambiguous in the compact form, which uses "," within a slot, "; " between
// slots, and ".." in runs.
bool has_forbidden_text(std::string_view v) {
  return v.find(',') != std::string_view::npos || v.find(';') != std::string_view::npos ||
         v.find("..") != std::string_view::npos;
}

}  // namespace

const Regex& iso_timestamp_regex() {
  // kDollarEndOnly makes $ match only at the true end, so a trailing line feed makes the value
  // fail to match.
  static const Regex re = Regex::must_compile(
      R"(^(\d{4})-(\d{2})-(\d{2})([T ])(\d{2}):(\d{2}):(\d{2})(Z|[+-]\d{2}:?\d{2})?$)",
      Regex::kDollarEndOnly);
  return re;
}

std::optional<Int128> parse_integer(std::string_view value) {
  size_t i = 0;
  bool negative = false;
  // Only canonical decimals parse, so "first..last" reproduces the values exactly.
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    // A "+" is never canonical.
    if (value[i] == '+') return std::nullopt;
    negative = true;
    ++i;
  }
  if (i == value.size()) return std::nullopt;
  // Leading zeros and "-0" are rejected. For example, "007" and "-0" give nothing, while "0" is
  // accepted.
  if (value[i] == '0' && (negative || value.size() - i > 1)) return std::nullopt;
  UInt128 magnitude = 0;
  // The negative side allows one more, which covers -2^127.
  const UInt128 limit = static_cast<UInt128>(kInt128Max) + (negative ? 1 : 0);
  for (; i < value.size(); ++i) {
    const char c = value[i];
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // This rejects the next digit before it could push the magnitude past the limit.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps modulo 2^128, and the cast turns that back into the negative value.
  if (negative) return static_cast<Int128>(-magnitude);  // two's complement, also for -2^127
  return static_cast<Int128>(magnitude);
}

std::string int128_to_string(Int128 value) {
  // The magnitude is negated as unsigned, so the lowest Int128 also works.
  UInt128 magnitude =
      value < 0 ? -static_cast<UInt128>(value) : static_cast<UInt128>(value);
  std::string digits;
  do {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  } while (magnitude != 0);
  // Digits are collected least significant first, and the string is reversed once at the end.
  if (value < 0) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

std::optional<int64_t> capture_group_int(const RegexMatch& captures, size_t group) {
  if (!captures.matched(group)) return std::nullopt;
  const std::string_view text = captures.group(group);
  size_t i = 0;
  bool negative = false;
  // Unlike parse_integer, this accepts a sign and leading zeros; canonical form is enforced later
  // by the render round-trip.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  // The limit check mirrors parse_integer, with INT64_MIN allowed through the extra one.
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (negative ? 1 : 0);
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // \d also takes other scripts' digits; only ASCII ones are read.
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Subtracting in unsigned form avoids overflow for INT64_MIN.
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

// Traced for the epoch: 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306 and doe 135080. That
// gives 4*146097 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<ParsedTimestamp> parse_timestamp(std::string_view value) {
  RegexMatch m;
  if (!iso_timestamp_regex().search(value, 0, m)) return std::nullopt;
  const auto year = capture_group_int(m, 1), month = capture_group_int(m, 2),
             day = capture_group_int(m, 3), hour = capture_group_int(m, 5),
             minute = capture_group_int(m, 6), second = capture_group_int(m, 7);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  ParsedTimestamp t;
  // Every field has at most four digits, so none of this can overflow.
  t.seconds = days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // The separator group always holds one character, either 'T' or a space.
  t.separator = m.group(4)[0];
  // The zone stays as text and is not applied, so seconds are zone-free; timestamp_run requires
  // every value to share it.
  if (m.matched(8)) t.zone = std::string(m.group(8));
  return t;
}

std::optional<std::string> integer_run(const std::vector<std::string_view>& values) {
  if (values.size() < 2) return std::nullopt;
  // Every failure gives the same answer, so the first one ends the search.
  Int128 previous = 0, step = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    // The first value that is not canonical ends the run.
    const auto n = parse_integer(values[i]);
    if (!n) return std::nullopt;
    if (i >= 1) {
      Int128 d = 0;
      // Values near both ends of the range would overflow the difference: no run then.
      if (__builtin_sub_overflow(*n, previous, &d)) return std::nullopt;
      if (i == 1) {
        // A zero step is left to the constant check in summarize_slots and does not count as a
        // run.
        if (d == 0) return std::nullopt;
        step = d;
      } else if (d != step) {
        return std::nullopt;
      }
    }
    previous = *n;
  }
  std::string out(values.front());
  out.append("..");
  out.append(values.back());
  // For example, "3","5","7" gives "3..7 step 2", while "4","5" gives "4..5".
  if (step != 1) {
    out.append(" step ");
    out.append(int128_to_string(step));
  }
  return out;
}

std::optional<std::string> timestamp_run(const std::vector<std::string_view>& values) {
  if (values.size() < 2) return std::nullopt;
  std::vector<ParsedTimestamp> stamps;
  stamps.reserve(values.size());
  // Every failure gives the same answer, so the first one ends the search; a long slot
  // of unrelated times fails at its third value rather than after parsing them all.
  for (std::string_view v : values) {
    auto t = parse_timestamp(v);
    if (!t) return std::nullopt;
    // Mixed separators or zones give no run, because the summary shows only the first and last
    // values.
    if (!stamps.empty() &&
        (t->separator != stamps.front().separator || t->zone != stamps.front().zone)) {
      return std::nullopt;
    }
    stamps.push_back(std::move(*t));
    const size_t i = stamps.size() - 1;
    // A zero first step is rejected as soon as the second value is read.
    if (i >= 1 && stamps[1].seconds == stamps[0].seconds) return std::nullopt;
    if (i >= 2 && stamps[i].seconds - stamps[i - 1].seconds != stamps[1].seconds - stamps[0].seconds) {
      return std::nullopt;
    }
  }
  // At least two values exist here, so stamps[1] is valid; each gap equals this step.
  const int64_t step = stamps[1].seconds - stamps[0].seconds;
  for (size_t i = 0; i < stamps.size(); ++i) {
    // The round-trip rejects values the regex accepts but the renderer would write differently,
    // such as an out-of-range month or day.
    if (render_timestamp(stamps[i].seconds, stamps[i].separator, stamps[i].zone) != values[i]) {
      return std::nullopt;
    }
  }
  // For example, three stamps 10 seconds apart give "first..last step 10s".
  std::string out(values.front());
  out.append("..");
  out.append(values.back());
  out.append(" step ");
  out.append(std::to_string(step));
  out.push_back('s');
  return out;
}

// Any unfoldable column of this form is recorded by record_missed_fold.
std::string summarize_slots(const SlotRows& rows, size_t n) {
  return summarize_slots(rows, n, [](const std::vector<std::string_view>& values) {
    record_missed_fold(values);
  });
}

namespace {

// "(a,b) (c,d)": the rows written one by one.
std::string row_form_of(const SlotRows& rows, size_t n, size_t size) {
  std::string row_form;
  row_form.reserve(size);
  for (size_t r = 0; r < n; ++r) {
    if (r > 0) row_form.push_back(' ');
    row_form.push_back('(');
    for (size_t i = 0; i < rows[r].size(); ++i) {
      if (i > 0) row_form.push_back(',');
      row_form.append(rows[r][i]);
    }
    row_form.push_back(')');
  }
  return row_form;
}

}  // namespace

std::string summarize_slots(const SlotRows& rows, size_t n, const MissedFoldSink& sink) {
  if (n > rows.size()) n = rows.size();
  // The row form is only written when it is the answer; its size decides before that.
  size_t row_size = n > 0 ? n - 1 : 0;
  for (size_t r = 0; r < n; ++r) {
    row_size += 2 + (rows[r].empty() ? 0 : rows[r].size() - 1);
    for (const std::string& v : rows[r]) row_size += v.size();
  }
  auto row_form = [&] { return row_form_of(rows, n, row_size); };

  // With no rows, the result is the empty row form.
  if (n == 0) return row_form();
  const size_t k_count = rows[0].size();
  if (k_count == 0) return row_form();
  for (size_t r = 0; r < n; ++r) {
    // Rows of different lengths, or with no slots, are returned in row form.
    if (rows[r].size() != k_count) return row_form();
    for (const std::string& v : rows[r]) {
      // Any value holding compact-form punctuation forces the row form.
      if (has_forbidden_text(v)) return row_form();
    }
  }

  std::string compact = "(";
  bool summarised = false;
  std::vector<std::string_view> slot(n);
  for (size_t k = 0; k < k_count; ++k) {
    for (size_t r = 0; r < n; ++r) slot[r] = rows[r][k];
    if (k > 0) compact.append("; ");
    bool constant = true;
    // Constant columns are tried first, then integer runs, then timestamp runs.
    for (size_t r = 1; r < n && constant; ++r) constant = slot[r] == slot[0];
    if (constant) {
      compact.append(slot[0]);
      summarised = true;
    } else if (auto run = integer_run(slot)) {
      compact.append(*run);
      summarised = true;
    } else if (auto stamps = timestamp_run(slot)) {
      compact.append(*stamps);
      summarised = true;
    } else {
      // An unfoldable column is listed in full and reported to the sink if one is set.
      if (sink) sink(slot);
      append_joined(compact, slot, ",");
    }
  }
  compact.push_back(')');
  // If no column folded, the row form is returned even when the compact form would be shorter.
  if (!summarised) return row_form();
  // In the (a,1) (a,2) example, "(a; 1..2)" is 9 bytes against 11, so the compact form wins.
  return compact.size() < row_size ? compact : row_form();
}

}  // namespace tersify
