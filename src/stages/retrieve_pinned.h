// Chunks the retrieve stage keeps whatever their relevance: chunks that report a
// failure (failure_regex anywhere in the chunk), and after a TAP "not ok" result
// chunk, every following chunk up to the next TAP result, plan or comment chunk.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pattern.h"

namespace tersify {

// "(?i)^not ok\b", anchored at the start of the chunk (no multi-line flag).
const Regex& tap_not_ok_regex();
// "(?i)^(not ok\b|ok\s+\d|\d+\.\.\d+|#)": a TAP result, plan or comment chunk.
const Regex& tap_line_regex();

// Pinned chunk indices, ascending.
std::vector<size_t> pinned_chunks(const std::vector<std::string>& chunks);

}  // namespace tersify
