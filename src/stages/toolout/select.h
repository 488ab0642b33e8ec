// Keeping some lines of a long tool output and marking the rest: masks chosen within a
// budget by score, runs of dropped lines rendered as omission markers, and a header
// that says how much is shown.
//
// Masks hold one flag per line (or per file or hunk of a diff); true means kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/salience.h"

namespace tersify {

using KeepMask = std::vector<bool>;

// "[… 1 line omitted …]" or "[… {count} lines omitted …]".
std::string omission_marker(uint64_t count);

// True for a line that starts with "[… " and ends with " omitted …]".
bool is_omission_marker(std::string_view line);

// The entries kept whatever the budget: the first two, the last two and every entry
// scoring 1.0 or more.
KeepMask always_kept_mask(const std::vector<double>& scores);

// always_kept_mask, then the best others up to `budget` (fill_mask_by_score). The ends
// and the strong entries are kept even beyond the budget.
KeepMask keep_mask(const std::vector<double>& scores, uint64_t budget);

// Everything when there are at most `limit` entries; else the first, the last and the
// best others up to `limit`.
KeepMask keep_ends_mask(const std::vector<double>& scores, uint64_t limit);

// Marks unmarked entries, highest score first (ties to the lower index), until `budget`
// entries are marked in all. Existing marks count against the budget and stay.
void fill_mask_by_score(KeepMask& mask, const std::vector<double>& scores, uint64_t budget);

// Pushes an omission marker for `run` when the marker is shorter than the lines it
// stands for (each counted with its line feed), or when `force` is set; else pushes the
// lines themselves. True when a marker was pushed.
bool push_omission(const std::vector<std::string_view>& run, std::vector<std::string>& out,
                   bool force = false);

// The output lines joined by line feeds; when one of them is an omission marker, the
// truncation header ("[tersify: showing {kept} of {total} lines — re-run the tool for
// the full output]") comes first on a line of its own.
std::string join_with_header(const std::vector<std::string>& out, uint64_t total);

// The kept lines, each run of dropped lines through push_omission, with the header.
std::string render_kept_lines(const std::vector<std::string_view>& lines, const KeepMask& mask);

// Generic truncation: a text of more than `max_lines` lines keeps its ends, its failure
// lines and its best-scoring lines within an adaptive budget; a fenced code block is
// kept whole or dropped whole (fence_cut.h). Nothing when the text stays as given;
// `changed` says the given text already differs from the handler's input, so it is
// returned rather than nothing when no line is dropped.
std::optional<std::string> truncate_by_salience(std::string_view text, bool changed,
                                                uint64_t max_lines, const ContextTerms& terms);

// The same for text already split by tool_lines: the shortened text, or nothing when
// every line stays.
std::optional<std::string> truncate_lines_by_salience(const std::vector<std::string_view>& lines,
                                                      uint64_t max_lines,
                                                      const ContextTerms& terms);

// Budget of lines for a listing: adaptive_keep_count of the lines, between 3 and
// `max_lines`.
uint64_t line_budget(const std::vector<std::string_view>& lines, uint64_t max_lines);
// The same from the lines' line_words.
uint64_t line_budget(const WordLists& words, uint64_t max_lines);

}  // namespace tersify
