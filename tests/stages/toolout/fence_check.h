// A check, written apart from the code it checks, that a cut of a text leaves no fenced
// block in part: every block of the output is byte for byte a closed block of the input,
// or an unclosed block of the input whose opening line still leads some of its lines.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tersify::fence_check {

inline std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    std::string line(text.substr(pos, nl - pos));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    pos = nl + 1;
  }
  return lines;
}

struct Fence {
  char c = 0;
  size_t run = 0;
  size_t indent = 0;
  bool bare = false;
};

// `max_indent`: 3 reads fences as CommonMark does at the top level; more also reads
// the fences of list items.
inline Fence read_fence(const std::string& line, size_t max_indent) {
  size_t i = 0, indent = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
    indent = line[i] == '\t' ? indent / 4 * 4 + 4 : indent + 1;
    ++i;
  }
  if (indent > max_indent || i == line.size() || (line[i] != '`' && line[i] != '~')) return {};
  const char c = line[i];
  const size_t start = i;
  while (i < line.size() && line[i] == c) ++i;
  if (i - start < 3) return {};
  const std::string rest = line.substr(i);
  if (c == '`' && rest.find('`') != std::string::npos) return {};
  return {c, i - start, indent, rest.find_first_not_of(" \t") == std::string::npos};
}

struct Block {
  std::vector<std::string> lines;  // opening line to closing line, or to the end
  bool closed = false;
};

inline std::vector<Block> blocks_of(const std::vector<std::string>& lines, size_t max_indent) {
  std::vector<Block> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Fence open = read_fence(lines[i], max_indent);
    if (!open.run) continue;
    Block b;
    b.lines.push_back(lines[i]);
    size_t j = i + 1;
    for (; j < lines.size(); ++j) {
      b.lines.push_back(lines[j]);
      const Fence f = read_fence(lines[j], max_indent);
      if (f.run >= open.run && f.c == open.c && f.bare && f.indent <= std::max<size_t>(3, open.indent)) {
        b.closed = true;
        break;
      }
    }
    out.push_back(std::move(b));
    i = j;
  }
  return out;
}

// What is wrong with the blocks of `out`, a cut of `in`; empty when nothing is.
inline std::vector<std::string> problems(std::string_view in, std::string_view out) {
  std::vector<std::string> found;
  for (size_t max_indent : {size_t{3}, size_t{64}}) {
    const std::vector<Block> given = blocks_of(split_lines(in), max_indent);
    for (const Block& b : blocks_of(split_lines(out), max_indent)) {
      const bool known = std::any_of(given.begin(), given.end(), [&](const Block& g) {
        if (b.closed) return g.closed && g.lines == b.lines;
        return !g.closed && g.lines.front() == b.lines.front() &&
               (b.lines.size() > 1 || g.lines.size() == 1);
      });
      if (!known) found.push_back((b.closed ? "block kept in part: " : "fence left open: ") + b.lines.front());
    }
  }
  return found;
}

// How many closed blocks of `in` stand whole in `out`.
inline size_t whole_blocks(std::string_view in, std::string_view out) {
  const std::vector<Block> given = blocks_of(split_lines(in), 3);
  size_t n = 0;
  for (const Block& b : blocks_of(split_lines(out), 3)) {
    n += b.closed && std::any_of(given.begin(), given.end(),
                                 [&](const Block& g) { return g.closed && g.lines == b.lines; });
  }
  return n;
}

}  // namespace tersify::fence_check
