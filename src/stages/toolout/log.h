// Log handler: build, test and service logs. When failures are a small part of a long
// log (or the mode is Aggressive), only the failure lines and their indented
// continuations (stack frames, wrapped messages) are kept under a summary line;
// otherwise repetitive lines are folded and the rest truncated by salience.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stages/toolout/mode.h"
#include "stages/toolout/salience.h"

namespace tersify {

// Errors-only when there is a failure line and the mode is Aggressive, or Auto with at
// least 60 lines of which at most a quarter are failure lines; never for Adaptive.
// Nothing when the text stays as given.
std::optional<std::string> shorten_log(std::string_view text, uint64_t max_lines,
                                       ToolOutputMode mode, bool fold,
                                       const ContextTerms& terms);

// "[log: {n} lines — {e} error(s), {w} warning(s); errors-only below]", then the failure
// lines with the indented lines directly below them, other runs as omission markers.
// A fenced block that holds a kept line is kept whole (fence_cut.h). Nothing when every
// line would be kept.
std::optional<std::string> log_errors_only(std::string_view text);

}  // namespace tersify
