#include "stages/toolout/generated.h"

#include <vector>

#include "stages/toolout/lines.h"
#include "stages/unicode_chars.h"

namespace tersify {

const Regex& generated_header_regex() {
  static const Regex re = Regex::must_compile(
      R"re((?m)^# This file is automatically @?generated|^# yarn lockfile v1|^"lockfileVersion":|^lockfileVersion:)re");
  return re;
}

const Regex& lockfile_entry_regex() {
  static const Regex re = Regex::must_compile(
      R"re((?m)^\s*"?(resolved|integrity)"?\s*[:=]|^\s*checksum = "|^\s*"resolved":)re");
  return re;
}

uint64_t lockfile_entry_count(std::string_view text) {
  // Every alternative of lockfile_entry_regex begins with a non-space character after
  // its leading \s*, so a match found from any line start of a run of white space is
  // the match found from the last line start of that run, the one on the line holding
  // the run's first non-space character. Starting only there, after horizontal space
  // only, gives the same non-overlapping matches without rescanning a long blank run
  // from each of its line starts. The \s* before the separator still crosses lines.
  static const Regex re = Regex::must_compile(
      R"re((?m)^[^\S\n]*+(?:"?(resolved|integrity)"?\s*[:=]|checksum = "|"resolved":))re");
  uint64_t count = 0;
  re.for_each_match(text, [&](const RegexMatch&) { ++count; });
  return count;
}

const Regex& package_table_regex() {
  static const Regex re = Regex::must_compile(R"((?m)^\[\[package\]\])");
  return re;
}

const Regex& generated_base64_regex() {
  static const Regex re = Regex::must_compile(R"([A-Za-z0-9+/=]{40,})");
  return re;
}

uint64_t char_count(std::string_view text) {
  uint64_t count = 0;
  for (size_t i = 0; i < text.size();) {
    unicode::next_char(text, i);
    ++count;
  }
  return count;
}

std::string generated_file_note(uint64_t lines, uint64_t chars) {
  return "[generated file elided: " + std::to_string(lines) + " lines, ~" +
         std::to_string(chars) + " chars]";
}

namespace {

bool is_minified_line(std::string_view line) {
  uint64_t c = 0, ws = 0, p = 0;
  for (size_t i = 0; i < line.size();) {
    const char32_t ch = unicode::next_char(line, i);
    ++c;
    if (unicode::is_white_space(ch)) {
      ++ws;
    } else if (ch < 0x80 && std::string_view("(),.:;={}").find(static_cast<char>(ch)) !=
                                std::string_view::npos) {
      ++p;
    }
  }
  return c >= 2000 && 100 * ws < 8 * c && 100 * p >= 4 * c;
}

}  // namespace

bool is_generated_file(std::string_view text) {
  if (generated_header_regex().contains(text)) return true;
  const std::vector<std::string_view> lines = tool_lines(text);
  const uint64_t n = lines.size();
  if (n > 11) {
    const uint64_t entries = lockfile_entry_count(text);
    if (100 * entries >= 15 * n) return true;
    if (entries >= 5) {
      uint64_t tables = 0;
      package_table_regex().for_each_match(text, [&](const RegexMatch&) { ++tables; });
      if (tables >= 5) return true;
    }
  }
  for (std::string_view line : lines) {
    if (line.size() >= 2000 && is_minified_line(line)) return true;
  }
  bool blob = false;
  generated_base64_regex().for_each_match(text, [&](const RegexMatch& m) {
    if (m.end() - m.start() >= 1500) blob = true;
  });
  return blob;
}

}  // namespace tersify
