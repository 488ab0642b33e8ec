// Search results (path:line: hits) and every other long tool output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stages/toolout/salience.h"

namespace tersify {

// Folds repetitive hits (when `fold`), then keeps the ends, folded lines and the best
// hits within an adaptive budget, plus the first hit of every file so each file stays
// listed; a fenced block goes whole or stays whole (fence_cut.h). Nothing when the text
// stays as given.
std::optional<std::string> shorten_grep(std::string_view text, uint64_t max_lines, bool fold,
                                        const ContextTerms& terms);

// A generated file of 800 characters or more becomes generated_file_note (only when
// `whole_note`: the user's own message keeps its words); a text of at least 30 lines is
// folded and, only when folding found something, truncated by salience. Nothing when
// the text stays as given.
std::optional<std::string> shorten_other(std::string_view text, uint64_t max_lines,
                                         const ContextTerms& terms, bool whole_note = true);

}  // namespace tersify
