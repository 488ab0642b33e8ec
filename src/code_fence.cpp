#include "code_fence.h"

#include <algorithm>

namespace tersify {
namespace {

constexpr size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

bool is_tag_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '+' || c == '#' || c == '-';
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

size_t indent_of(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  return i;
}

size_t run_at(std::string_view line, size_t i, char c) {
  size_t j = i;
  while (j < line.size() && line[j] == c) ++j;
  return j - i;
}

bool space_from(std::string_view line, size_t i) {
  for (; i < line.size(); ++i) {
    if (!is_space(line[i])) return false;
  }
  return true;
}

// A line of at least three `c` and white space only: the length of its run, else 0.
size_t bare_run(std::string_view line, char c) {
  const size_t k = indent_of(line);
  const size_t run = run_at(line, k, c);
  return run >= 3 && space_from(line, k + run) ? run : 0;
}

struct Opening {
  size_t col = 0;  // the opening run
  size_t run = 0;
  char mark = 0;   // 0: the line opens nothing
  bool mid_line = false;
  std::string_view tag, info;
};

Opening read_opening(std::string_view line, bool line_follows) {
  Opening o;
  const std::string_view body = without_cr(line);
  const size_t k = indent_of(body);
  if (k < body.size() && (body[k] == '`' || body[k] == '~')) {
    const char c = body[k];
    const size_t run = run_at(body, k, c);
    if (run >= 3 && (c == '~' || body.find('`', k + run) == npos)) {
      o.col = k;
      o.run = run;
      o.mark = c;
    }
  }
  if (!o.mark) {
    const size_t at = body.find("```");
    if (at == npos || at == k || !line_follows) return {};
    const size_t run = run_at(body, at, '`');
    size_t t = at + run;
    while (t < body.size() && is_tag_char(body[t])) ++t;
    // "Wrap code in ``` fences." is prose, and so is inline code ("```js x```"); a tag
    // may carry an info ("1. Run this ```python title=\"demo.py\"").
    const bool info =
        t > at + run && t < body.size() && is_blank(body[t]) && body.find('`', t) == npos;
    if (!info && !space_from(body, t)) return {};
    o.col = at;
    o.run = run;
    o.mark = '`';
    o.mid_line = true;
  }
  size_t t = o.col + o.run;
  while (t < body.size() && is_tag_char(body[t])) ++t;
  o.tag = body.substr(o.col + o.run, t - o.col - o.run);
  o.info = body.substr(t);
  return o;
}

// A block over line indices: where it opens, and where its closing run lies.
struct LineBlock {
  size_t open_line = 0;
  Opening opening;
  size_t close_line = npos;  // npos: unclosed
  size_t close_col = 0;
  size_t close_end = 0;      // one past the closing run, within the closing line
};

// Calls emit(const LineBlock&) for each block, in order.
template <class Lines, class Emit>
void read_blocks(const Lines& lines, Emit&& emit) {
  const size_t n = lines.size();
  // The bare backtick lines, with the longest run from each one on: a backtick block
  // walks only these to its closing line, and looks at all only when one long enough
  // follows, so no opening scans to the end twice.
  struct Closer {
    size_t line, run;
  };
  std::vector<Closer> closers;
  std::vector<size_t> longest_after;
  bool closers_read = false;
  size_t next_closer = 0;
  size_t i = 0;
  while (i < n) {
    const Opening o = read_opening(lines[i], i + 1 < n);
    if (!o.mark) {
      ++i;
      continue;
    }
    LineBlock b{i, o};
    if (o.mark == '~') {
      for (size_t j = i + 1; j < n; ++j) {
        if (bare_run(lines[j], '~') >= o.run) {
          b.close_line = j;
          break;
        }
      }
    } else {
      if (!closers_read) {
        closers_read = true;
        for (size_t j = 0; j < n; ++j) {
          if (const size_t run = bare_run(lines[j], '`')) closers.push_back({j, run});
        }
        longest_after.assign(closers.size() + 1, 0);
        for (size_t c = closers.size(); c-- > 0;) longest_after[c] = std::max(closers[c].run, longest_after[c + 1]);
      }
      while (next_closer < closers.size() && closers[next_closer].line <= i) ++next_closer;
      if (longest_after[next_closer] >= o.run) {
        while (closers[next_closer].run < o.run) ++next_closer;
        b.close_line = closers[next_closer].line;
      }
    }
    if (b.close_line != npos) {
      const std::string_view line = lines[b.close_line];
      b.close_col = indent_of(line);
      b.close_end = b.close_col + run_at(line, b.close_col, o.mark);
    } else if (o.mid_line) {
      for (size_t j = i + 1; j < n; ++j) {
        const size_t at = std::string_view(lines[j]).find("```");
        if (at != npos) {
          b.close_line = j;
          b.close_col = at;
          b.close_end = at + 3;
          break;
        }
      }
    }
    emit(b);
    if (b.close_line == npos) break;  // it runs to the end
    i = b.close_line + 1;
  }
}

bool may_hold_fence(std::string_view text) {
  return text.find("```") != npos || text.find("~~~") != npos;
}

}  // namespace

std::vector<CodeBlock> find_code_blocks(std::string_view text) {
  std::vector<CodeBlock> out;
  if (!may_hold_fence(text)) return out;
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  // As tool output is split: a line feed that ends the text starts no further line.
  for (size_t p = 0; p < text.size();) {
    size_t nl = text.find('\n', p);
    if (nl == npos) nl = text.size();
    lines.push_back(text.substr(p, nl - p));
    p = nl + 1;
  }
  const auto offset = [&](size_t line, size_t col) {
    return static_cast<size_t>(lines[line].data() - text.data()) + col;
  };
  read_blocks(lines, [&](const LineBlock& lb) {
    CodeBlock b;
    b.line = offset(lb.open_line, 0);
    b.open = offset(lb.open_line, lb.opening.col);
    b.code_start = lb.open_line + 1 < lines.size() ? offset(lb.open_line + 1, 0) : text.size();
    b.mark = lb.opening.mark;
    b.run = lb.opening.run;
    b.mid_line = lb.opening.mid_line;
    b.tag = lb.opening.tag;
    b.info = lb.opening.info;
    if (lb.close_line == npos) {
      b.close = b.end = b.line_end = text.size();
    } else {
      b.closed = true;
      b.close = offset(lb.close_line, lb.close_col);
      b.end = offset(lb.close_line, lb.close_end);
      b.line_end = offset(lb.close_line, lines[lb.close_line].size());
    }
    b.code = text.substr(b.code_start, b.close - b.code_start);
    out.push_back(b);
  });
  return out;
}

std::vector<FenceSpan> fence_spans(std::string_view text) {
  std::vector<FenceSpan> spans;
  for (const CodeBlock& b : find_code_blocks(text)) spans.push_back({b.line, b.line_end});
  return spans;
}

std::vector<FenceBlock> fence_blocks(const std::vector<std::string_view>& lines) {
  std::vector<FenceBlock> out;
  bool any = false;
  for (std::string_view l : lines) {
    if (may_hold_fence(l)) {
      any = true;
      break;
    }
  }
  if (!any) return out;
  read_blocks(lines, [&](const LineBlock& b) {
    if (b.close_line == npos) {
      out.push_back({b.open_line, lines.size() - 1, false});
    } else {
      out.push_back({b.open_line, b.close_line, true});
    }
  });
  return out;
}

bool is_fence_line(std::string_view line) {
  if (line.find("```") != npos) return true;
  const size_t k = indent_of(line);
  return run_at(line, k, '~') >= 3;
}

std::string rebuild_fence(const CodeBlock& block, std::string_view code) {
  std::string out;
  out.reserve(block.run + block.tag.size() + block.info.size() + code.size() + 1);
  out.append(block.run, block.mark).append(block.tag).append(block.info).push_back('\n');
  out.append(code);
  return out;
}

bool plain_opening(const CodeBlock& block) {
  return block.mark == '`' && (block.info.empty() || is_blank(block.info.front()));
}

}  // namespace tersify
