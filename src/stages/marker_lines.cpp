#include "stages/marker_lines.h"

#include "stages/retrieve_select.h"

namespace tersify {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kEllipsis = "\u2026";

// `line` is `format` with each "{}" replaced by a run of decimal digits. An ellipsis
// may also stand as "...", its NFKC form: hygiene normalises the texts after these
// stages when normalize_unicode is on.
bool matches_format(std::string_view line, std::string_view format) {
  size_t i = 0;
  size_t f = 0;
  while (f < format.size()) {
    if (format.compare(f, 2, "{}") == 0) {
      const size_t digits = i;
      while (i < line.size() && is_digit(line[i])) ++i;
      if (i == digits) return false;
      f += 2;
    } else if (format.compare(f, kEllipsis.size(), kEllipsis) == 0) {
      if (line.compare(i, kEllipsis.size(), kEllipsis) == 0) {
        i += kEllipsis.size();
      } else if (line.compare(i, 3, "...") == 0) {
        i += 3;
      } else {
        return false;
      }
      f += kEllipsis.size();
    } else {
      if (i >= line.size() || line[i] != format[f]) return false;
      ++i;
      ++f;
    }
  }
  return i == line.size();
}

// The texts toolout (select, log, generated), retrieve and hygiene write.
constexpr std::string_view kMarkerFormats[] = {
    "[\u2026 1 line omitted \u2026]",
    "[\u2026 {} lines omitted \u2026]",
    "[tersify: showing {} of {} lines \u2014 re-run the tool for the full output]",
    "[log: {} lines \u2014 {} error(s), {} warning(s); errors-only below]",
    "[generated file elided: {} lines, ~{} chars]",
    CHUNKS_OMITTED_MARKER,
    CHUNKS_REORDERED_MARKER,
    "[base64 elided: {} chars]",
};

// "{template} [×{n}: {summary}]" as template folding writes it; the template always
// holds a "{}" placeholder.
bool is_fold_line(std::string_view line) {
  constexpr std::string_view kCount = " [\u00d7";
  if (line.empty() || line.back() != ']') return false;
  const size_t placeholder = line.find("{}");
  if (placeholder == std::string_view::npos) return false;
  for (size_t at = line.find(kCount, placeholder + 2); at != std::string_view::npos;
       at = line.find(kCount, at + 1)) {
    size_t i = at + kCount.size();
    const size_t digits = i;
    while (i < line.size() && is_digit(line[i])) ++i;
    if (i > digits && line.compare(i, 2, ": ") == 0) return true;
  }
  return false;
}

}  // namespace

bool is_marker_line(std::string_view line) {
  if (line.empty()) return false;
  if (line.front() == '[' && line.back() == ']') {
    for (std::string_view format : kMarkerFormats) {
      if (matches_format(line, format)) return true;
    }
  }
  return is_fold_line(line);
}

}  // namespace tersify
