/*
 * Shortens a log either to its failure lines only or by folding repeated lines and truncating by
 * salience. shorten_log chooses the errors-only view from the mode and the count of lines weighing
 * 1.0 or more; log_errors_only then builds a summary header over the kept lines.
 */
#include "stages/toolout/log.h"

#include <algorithm>
#include <vector>

#include "stages/toolout/fence_cut.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/select.h"
#include "stages/toolout/template.h"

namespace tersify {

std::optional<std::string> log_errors_only(std::string_view text) {
  const std::vector<std::string_view> lines = tool_lines(text);
  const size_t n = lines.size();
  KeepMask mask(n, false);
  uint64_t errors = 0;
  uint64_t warnings = 0;
  for (size_t i = 0; i < n; ++i) {
    const double w = line_weight(lines[i]);
    const bool failure = w >= 1.0;
    errors += failure;
    warnings += w >= 0.6 && w < 1.0;
    // An indented line directly after a kept line is kept as its continuation, such as a stack
    // frame, and this chains down a run of indented lines.
    const bool continuation = i > 0 && mask[i - 1] && !lines[i].empty() &&
                              (lines[i][0] == ' ' || lines[i][0] == '\t');
    mask[i] = failure || continuation;
  }
  settle_fences(mask, fence_blocks(lines));
  if (std::all_of(mask.begin(), mask.end(), [](bool b) { return b; })) return std::nullopt;
  return "[log: " + std::to_string(n) + " lines \u2014 " + std::to_string(errors) +
         " error(s), " + std::to_string(warnings) + " warning(s); errors-only below]\n" +
         render_kept_lines(lines, mask);
}

std::optional<std::string> shorten_log(std::string_view text, uint64_t max_lines,
                                       ToolOutputMode mode, bool fold,
                                       const ContextTerms& terms) {
  const std::vector<std::string_view> lines = tool_lines(text);
  const uint64_t n = lines.size();
  uint64_t errors = 0;
  for (std::string_view line : lines) errors += line_weight(line) >= 1.0;
  // Auto cuts to errors only for a log of at least 60 lines where failures are at most a quarter:
  // 80 lines with 20 failures qualifies, with 21 it does not.
  const bool errors_only =
      errors > 0 && (mode == ToolOutputMode::Aggressive ||
                     (mode == ToolOutputMode::Auto && n >= 60 && 100 * errors <= 25 * n));
  if (errors_only) return log_errors_only(text);
  if (fold) {
    const FoldedLines folded = fold_template_lines(text);
    if (folded.changed()) {
      std::optional<std::string> out = truncate_lines_by_salience(folded.lines(), max_lines, terms);
      return out ? std::move(out) : folded.text();
    }
  }
  return truncate_by_salience(text, false, max_lines, terms);
}

}  // namespace tersify
