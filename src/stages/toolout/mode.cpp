/*
 * Maps a mode setting to a ToolOutputMode. Only ASCII letters are lowercased, so any other
 * spelling, or empty text, falls back to Auto.
 */
#include "stages/toolout/mode.h"

#include <string>

#include "stages/unicode_chars.h"

namespace tersify {

ToolOutputMode parse_tool_output_mode(std::string_view text) {
  std::string lower(unicode::trim_white_space(text));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "adaptive") return ToolOutputMode::Adaptive;
  if (lower == "aggressive") return ToolOutputMode::Aggressive;
  return ToolOutputMode::Auto;
}

}  // namespace tersify
