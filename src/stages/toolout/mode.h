// How hard the tool-output handlers cut: `Auto` decides from the text, `Adaptive`
// keeps context (never the errors-only log summary, diff context of 3 lines),
// `Aggressive` keeps only failures and changed lines where it can.
#pragma once

#include <cstdint>
#include <string_view>

namespace tersify {

enum class ToolOutputMode : uint8_t { Adaptive = 0, Aggressive = 1, Auto = 2 };

// "adaptive" / "aggressive" after trimming white space and ASCII lowercasing; any
// other text is Auto.
ToolOutputMode parse_tool_output_mode(std::string_view text);

}  // namespace tersify
