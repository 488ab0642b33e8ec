#include "stages/code_lines.h"

#include <algorithm>
#include <string>

namespace tersify {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Words that start a statement or a declaration and seldom start an English sentence
// written in lower case.
constexpr std::string_view kStatementWords[] = {
    "def",       "class",     "import",   "elif",     "func",     "fn",       "const",
    "var",       "package",   "pub",      "impl",     "struct",   "enum",     "interface",
    "public",    "private",   "protected", "static",  "namespace", "using",   "export",
    "module",    "require",   "typedef",  "template", "function", "lambda",   "async",
    "await",     "yield",     "raise",    "throw",    "except",   "finally",  "val",
    "fi",        "esac",      "echo",     "assert",   "return",   "#include", "#define",
    "#ifdef",    "#ifndef"};

bool starts_statement(std::string_view line) {
  size_t n = line[0] == '#' ? 1 : 0;
  while (n < line.size() && is_name_char(line[n])) ++n;
  const std::string_view word = line.substr(0, n);
  if (n < line.size() && line[n] != ' ' && line[n] != '(' && line[n] != '\t' && line[n] != ':' &&
      line[n] != '<') {
    return false;
  }
  for (std::string_view w : kStatementWords) {
    if (word == w) return true;
  }
  return false;
}

bool is_comment(std::string_view line) {
  if (line.starts_with("//") || line.starts_with("/*") || line.starts_with("<!--") ||
      line.starts_with("--") || line.starts_with(";")) {
    return true;
  }
  if (line[0] == '*') return line.size() == 1 || line[1] == ' ' || line[1] == '/';
  return line[0] == '#' && (line.size() == 1 || line[1] == ' ' || line[1] == '#' || line[1] == '!');
}

// "name = ...", "a.b[1] += ...", "x := ...", "String s = ...": up to four names, then
// an assignment that is not a comparison.
bool is_assignment(std::string_view line) {
  size_t i = 0;
  for (int names = 0; names < 4; ++names) {
    const size_t start = i;
    if (i < line.size() && (line[i] == '$' || line[i] == '@')) ++i;
    if (i >= line.size() || !(is_letter(line[i]) || line[i] == '_')) return false;
    while (i < line.size() &&
           (is_name_char(line[i]) ||
            std::string_view(".-[]\"':><*&").find(line[i]) != std::string_view::npos)) {
      if (line[i] == '-' && i + 1 < line.size() && line[i + 1] == '=') break;
      ++i;
    }
    if (i == start) return false;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size()) return false;
    size_t j = i;
    if (std::string_view("+-*/%|&^:?").find(line[j]) != std::string_view::npos) ++j;
    if (j < line.size() && line[j] == '=' && (j + 1 == line.size() || line[j + 1] != '=')) {
      return j == i || line[j - 1] != '=';
    }
  }
  return false;
}

// "key=value key=value ...": a log record, not an assignment.
bool is_key_value_record(std::string_view line) {
  int pairs = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '=' && is_name_char(line[i - 1])) ++pairs;
  }
  return pairs >= 3;
}

bool is_section(std::string_view line) {
  if (line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
  for (char c : line) {
    if (!is_name_char(c) && std::string_view("[].-\" ").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// An indented "key: value" or any "key:" that opens a mapping. A top-level "key: value"
// reads as a header line ("server: nginx") as often as configuration.
bool is_mapping_key(std::string_view line, bool indented) {
  if (line.starts_with("- ")) {
    line.remove_prefix(2);
    indented = true;
  }
  size_t i = 0;
  if (i >= line.size() || !((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_')) return false;
  while (i < line.size() && (is_name_char(line[i]) || line[i] == '.' || line[i] == '-')) ++i;
  if (i >= line.size() || line[i] != ':') return false;
  if (i + 1 == line.size()) return true;
  return indented && line[i + 1] == ' ';
}

// A command typed at a prompt (">>> r.json()", "$ curl ...", "> JSON.parse(s)"): what
// follows it is its output, data as often as not.
bool is_prompt(std::string_view line) {
  return line.starts_with(">>> ") || line.starts_with("... ") || line.starts_with("$ ") ||
         line.starts_with("> ");
}

// "Content-Security-Policy: default-src 'self';": a header of a message or a response,
// whatever it ends with.
bool is_header(std::string_view line) {
  if (!is_letter(line[0])) return false;
  bool dash = false;
  size_t i = 0;
  while (i < line.size() && (is_letter(line[i]) || is_digit(line[i]) || line[i] == '-')) {
    dash = dash || line[i] == '-';
    ++i;
  }
  return i + 1 < line.size() && line[i] == ':' && line[i + 1] == ' ' &&
         (dash || (line[0] >= 'A' && line[0] <= 'Z'));
}

// A record of a log or a stack trace: a date or time first, a bracketed level, a
// frame ("at f (file.js:3:9)").
bool is_log_start(std::string_view line) {
  if (is_digit(line[0]) || line.starts_with("at ")) return true;
  if (line[0] != '[') return false;
  const size_t close = line.find(']');
  return close != std::string_view::npos && close + 1 < line.size();
}

// Four words or more, mostly letters, and none of the pairs that put code in strings
// (`cset "name='Mic' on"`, "${HOME}").
bool is_prose(std::string_view line) {
  for (std::string_view code : {"=\"", "='", "${", "::", "->", "=>"}) {
    if (line.find(code) != std::string_view::npos) return false;
  }
  size_t words = 0;
  size_t letters = 0;
  size_t others = 0;
  // A word is a run between blanks with a letter in it: "(see" and "`total`" count.
  bool counted = false;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      counted = false;
      continue;
    }
    if (is_letter(c) || static_cast<unsigned char>(c) >= 0x80) {
      ++letters;
      if (!counted) ++words;
      counted = true;
    } else {
      ++others;
    }
  }
  return words >= 4 && letters >= 2 * others;
}

}  // namespace

LineKind line_kind(std::string_view raw) {
  const bool indented = !raw.empty() && (raw[0] == ' ' || raw[0] == '\t');
  const std::string_view line = trim(raw);
  if (line.empty() || is_comment(line) || is_prompt(line)) return LineKind::Neutral;
  if (starts_statement(line)) return LineKind::Code;
  if (!indented && is_header(line)) return LineKind::Neutral;
  const char last = line.back();
  if (last == ';' || last == '{' || last == '(' || last == '[') return LineKind::Code;
  if (is_key_value_record(line) || is_log_start(line)) {
    return is_section(line) ? LineKind::Code : LineKind::Prose;
  }
  if (is_prose(line)) return LineKind::Prose;
  if (last == ')' || last == '}' || is_assignment(line) || is_section(line) ||
      is_mapping_key(line, indented)) {
    return LineKind::Code;
  }
  return LineKind::Neutral;
}

bool reads_as_code(std::string_view text, const std::vector<FenceSpan>& skipped) {
  size_t code = 0;
  size_t prose = 0;
  size_t comments = 0;
  // The line after a Python frame ("File "a.py", line 3, in f") quotes the source: it is
  // part of the trace.
  bool after_frame = false;
  size_t next = 0;
  std::string line;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    // The line with each skipped range as one mark; nothing when it lies wholly in one
    // range.
    line.clear();
    size_t at = pos;
    bool whole = false;
    while (at < end) {
      while (next < skipped.size() && skipped[next].end <= at) ++next;
      if (next < skipped.size() && skipped[next].start <= at) {
        if (at == pos && skipped[next].end >= end) whole = true;
        // A mark where the bytes were: "key: [...]" is no "key:" that opens a mapping.
        line.push_back('\x01');
        at = skipped[next].end;
        continue;
      }
      const size_t stop = next < skipped.size() ? std::min(end, skipped[next].start) : end;
      line.append(text.substr(at, stop - at));
      at = stop;
    }
    pos = end + 1;
    if (whole) continue;
    const std::string_view trimmed = trim(line);
    if (trimmed.empty()) continue;
    const LineKind kind = after_frame ? LineKind::Prose : line_kind(line);
    after_frame = trimmed.starts_with("File \"");
    if (kind == LineKind::Code) ++code;
    if (kind == LineKind::Prose) ++prose;
    // Not "## Heading", "---" or ";": Markdown and INI write those too.
    if (is_comment(trimmed) && !trimmed.starts_with("##") && !trimmed.starts_with("--") &&
        trimmed[0] != ';') {
      ++comments;
    }
  }
  // With no prose at all, a comment tells code too (a header's doc comment).
  if (prose == 0) return code + comments > 0;
  // One code line among prose is as often a call quoted in a message.
  return code >= prose || (code >= 2 && code * 4 >= prose);
}

}  // namespace tersify
