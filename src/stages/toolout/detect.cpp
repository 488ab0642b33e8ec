/*
 * Sorts a tool output into Diff, Grep, Log or Other with line tests applied in the fixed order
 * documented in the header. The regexes are function-local statics compiled on first use.
 * grep_line_path reproduces group 1 of grep_path_regex with plain loops, and detect_kind uses it
 * on each non-blank line in place of the regex.
 */
#include "stages/toolout/detect.h"

#include <algorithm>
#include <vector>

#include "stages/unicode_chars.h"
#include "words.h"

namespace tersify {

const Regex& grep_line_regex() {
  static const Regex re = Regex::must_compile(R"(^(?:[A-Za-z]:)?[^:\n]*[A-Za-z./\\][^:\n]*:\d+:)");
  return re;
}

const Regex& grep_path_regex() {
  static const Regex re =
      Regex::must_compile(R"(^((?:[A-Za-z]:)?[^:\n]*[A-Za-z./\\][^:\n]*):\d+:)");
  return re;
}

// Tries a drive-letter start first, as the pattern does. The path runs up to the first colon, must
// hold a letter, ".", "/" or "\", and must be followed by digits and a colon. Example:
// "C:src/a.c:12: x" returns "C:src/a.c".
std::optional<std::string_view> grep_line_path(std::string_view line) {
  static const Regex number = Regex::must_compile(R"(^\d+:)");
  auto ascii_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // With the optional drive letter first, as the pattern tries it.
  for (size_t start : {size_t{2}, size_t{0}}) {
    // The start at 2 is skipped unless the line begins with an ASCII letter and a colon.
    if (start == 2 && !(line.size() >= 2 && ascii_letter(line[0]) && line[1] == ':')) continue;
    // Plain loops: find_first_of searches the set once per character.
    size_t colon = start;
    while (colon < line.size() && line[colon] != ':' && line[colon] != '\n') ++colon;
    // A newline or the end of the line before any colon fails this start.
    if (colon == line.size() || line[colon] != ':') continue;
    const std::string_view path = line.substr(start, colon - start);
    if (std::none_of(path.begin(), path.end(), [&](char c) {
          return c == '.' || c == '/' || c == '\\' || ascii_letter(c);
        })) {
      continue;
    }
    // The returned view includes any drive letter, because it starts at 0 whichever start matched.
    if (number.contains(line.substr(colon + 1))) return line.substr(0, colon);
  }
  return std::nullopt;
}

const Regex& log_level_regex() {
  static const Regex re =
      Regex::must_compile(R"((?i)\b(error|warn|info|debug|trace|fatal|fail|panic|exception)\b)");
  return re;
}

namespace {

// Advances by whole code points while they are white space, so a multibyte space is skipped in one
// step.
std::string_view trim_leading_white_space(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    if (!unicode::is_white_space(unicode::next_char(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

bool looks_like_diff(std::string_view text) {
  const std::string_view t = trim_leading_white_space(text);
  if (t.starts_with("diff --git ")) return true;
  const bool hunk = t.starts_with("@@ ") || t.find("\n@@ ") != std::string_view::npos;
  const bool dash = t.starts_with("--- ") || t.find("\n--- ") != std::string_view::npos ||
                    t.find("\n+++ ") != std::string_view::npos;
  // A hunk line alone or a "---" line alone is not enough; both are needed unless the text opens
  // with "diff --git ".
  return hunk && dash;
}

}  // namespace

ToolOutputKind detect_kind(std::string_view text) {
  if (looks_like_diff(text)) return ToolOutputKind::Diff;
  // The lines of tool_lines that are not blank, without a list of all lines first.
  std::vector<std::string_view> lines;
  // A "\r" is stripped only from lines that end in a newline.
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view line;
    if (nl == std::string_view::npos) {
      line = text.substr(pos);
      nl = text.size();
    } else {
      line = text.substr(pos, nl - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    pos = nl + 1;
    // A line that starts with a visible ASCII character is not blank.
    const bool visible = !line.empty() && line[0] > ' ' && line[0] < 0x7F;
    // Only lines that do not start with a visible ASCII character pay for the full Unicode trim.
    if (visible || !unicode::trim_white_space(line).empty()) lines.push_back(line);
  }
  const uint64_t n = lines.size();
  if (n < 3) return ToolOutputKind::Other;
  uint64_t grep = 0;
  for (std::string_view line : lines) grep += grep_line_path(line).has_value();
  // Example: 4 non-blank lines with 3 grep lines give 3 >= 3 and 12 >= 12, which is Grep.
  if (grep >= 3 && 4 * grep >= 3 * n) return ToolOutputKind::Grep;
  if (n < 8) return ToolOutputKind::Other;
  uint64_t level = 0;
  for (std::string_view line : lines) level += log_level_regex().contains(line);
  // Example: 10 non-blank lines with 3 level-word lines give 300 >= 300, which is Log.
  if (100 * level >= 30 * n) return ToolOutputKind::Log;
  uint64_t failures = 0;
  for (std::string_view line : lines) failures += failure_regex().contains(line);
  // Example: 20 non-blank lines with 2 failure lines give 20 >= 20, which is Log; a single failure
  // line never counts.
  if (failures >= 2 && 10 * failures >= n) return ToolOutputKind::Log;
  return ToolOutputKind::Other;
}

}  // namespace tersify
