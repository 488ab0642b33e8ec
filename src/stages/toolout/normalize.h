// Terminal clean-up of tool output: colour and cursor escape sequences are removed and
// carriage-return overwriting (progress bars, spinners) is resolved to what a terminal
// would finally show on each line.
#pragma once

#include <string>
#include <string_view>

#include "pattern.h"

namespace tersify {

struct NormalizedToolText {
  std::string text;
  // The result differs from the input (byte comparison).
  bool changed = false;
};

// CSI sequences (ESC "[" ... final byte), OSC sequences (ESC "]" up to BEL or ESC "\")
// and two-byte ESC sequences. Built once.
const Regex& ansi_escape_regex();

// True when `text` holds an ESC or a CR, the only texts normalize_tool_text changes.
bool needs_normalizing(std::string_view text);

// A text with neither ESC nor CR comes back as it is. Otherwise: escape sequences are
// removed, CR LF becomes LF, and of each line only what follows its last CR is kept.
NormalizedToolText normalize_tool_text(std::string_view text);

}  // namespace tersify
