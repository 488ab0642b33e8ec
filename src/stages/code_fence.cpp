#include "stages/code_fence.h"

#include <algorithm>

#include "stages/fence_spans.h"

namespace tersify {

const Regex& code_fence_regex() {
  static const Regex re =
      Regex::must_compile("(?s)```([A-Za-z0-9_+#-]*)([ \\t][^\\r\\n]*)?\\r?\\n(.*?)```");
  return re;
}

Fence fence_parts(const RegexMatch& match) {
  Fence f;
  f.start = match.start();
  f.end = match.end();
  f.tag = match.group(1);
  if (match.matched(2)) f.info = match.group(2);
  f.code = match.group(3);
  return f;
}

namespace {

constexpr size_t npos = std::string_view::npos;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A line of at least three backticks and white space only.
struct ClosingLine {
  size_t start = 0;      // the line's first byte
  size_t backticks = 0;  // its first backtick
  size_t run = 0;        // how many backticks
  size_t end = 0;        // its line feed, or the end of the text
};

std::vector<ClosingLine> closing_lines(std::string_view text) {
  std::vector<ClosingLine> lines;
  for (size_t p = 0; p < text.size();) {
    size_t e = text.find('\n', p);
    if (e == npos) e = text.size();
    size_t k = p;
    while (k < e && is_blank(text[k])) ++k;
    size_t j = k;
    while (j < e && text[j] == '`') ++j;
    if (j - k >= 3) {
      size_t r = j;
      while (r < e && (is_blank(text[r]) || text[r] == '\r')) ++r;
      if (r == e) lines.push_back({p, k, j - k, e});
    }
    p = e + 1;
  }
  return lines;
}

// The backticks from the start of the line through pos + 3, when only blanks and tabs
// come before them on the line; 0 otherwise.
size_t leading_run(std::string_view text, size_t pos) {
  size_t k = pos;
  while (k > 0 && text[k - 1] == '`') --k;
  size_t b = k;
  while (b > 0 && is_blank(text[b - 1])) --b;
  return b == 0 || text[b - 1] == '\n' ? pos + 3 - k : 0;
}

}  // namespace

std::vector<Fence> find_code_fences(std::string_view text) {
  std::vector<Fence> fences;
  size_t pos = text.find("```");
  if (pos == npos) return fences;
  const std::vector<ClosingLine> closers = closing_lines(text);
  // The longest run of the closing lines from each one on: an opening looks further
  // only when a line long enough follows.
  std::vector<size_t> longest_after(closers.size() + 1, 0);
  for (size_t c = closers.size(); c-- > 0;) longest_after[c] = std::max(closers[c].run, longest_after[c + 1]);
  size_t next_closer = 0;
  FenceOpeningScan scan;
  while (pos != npos) {
    const std::optional<FenceOpening> open = read_fence_opening(text, pos, scan);
    if (scan.exhausted) break;  // no line break: nothing later opens
    if (!open) {
      pos = text.find("```", pos + 1);
      continue;
    }
    Fence f;
    f.start = pos;
    f.tag = text.substr(pos + 3, open->tag_end - pos - 3);
    f.info = text.substr(open->tag_end, open->info_end - open->tag_end);
    const size_t code_start = open->code_start;
    size_t code_end = npos;
    size_t resume = npos;
    const size_t run = f.info.find('`') == npos ? leading_run(text, pos) : 0;
    if (run >= 3) {
      while (next_closer < closers.size() && closers[next_closer].start < code_start) ++next_closer;
      if (longest_after[next_closer] >= run) {
        size_t c = next_closer;
        while (closers[c].run < run) ++c;
        code_end = closers[c].backticks;
        resume = closers[c].end;
        next_closer = c + 1;
      }
    }
    if (code_end == npos) {
      code_end = text.find("```", code_start);
      if (code_end == npos) break;  // later openings cannot close either
      resume = code_end + 3;
    }
    f.code = text.substr(code_start, code_end - code_start);
    f.end = code_end + 3;
    fences.push_back(f);
    pos = text.find("```", resume);
  }
  return fences;
}

std::string rebuild_fence(std::string_view tag, std::string_view info, std::string_view code) {
  std::string out;
  out.reserve(tag.size() + info.size() + code.size() + 7);
  out.append("```").append(tag).append(info).push_back('\n');
  out.append(code).append("```");
  return out;
}

}  // namespace tersify
