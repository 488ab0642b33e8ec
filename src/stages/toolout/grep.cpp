#include "stages/toolout/grep.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "stages/toolout/detect.h"
#include "stages/toolout/fence_cut.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/select.h"
#include "stages/toolout/template.h"

namespace tersify {

namespace {

// The fenced blocks of search results. A hit's fence pairs only with a later hit of
// the same file, among the run of hits that file's lines make; a hit that none closes
// is a hit like any other (the hits are no text it could leave open). The other lines
// (a fence around the whole output, a snippet printed under a hit) are read as one
// text without the hits. A block of the hits inside a block of that text is its code.
std::vector<FenceBlock> file_fence_blocks(const std::vector<std::string_view>& lines,
                                          const std::vector<std::optional<std::string_view>>& paths) {
  std::vector<std::string_view> rest(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!paths[i]) rest[i] = lines[i];
  }
  const std::vector<FenceBlock> outer = fence_blocks(rest);
  std::vector<FenceBlock> blocks;
  size_t next_outer = 0;
  const auto add_hits = [&](size_t start, size_t end) {
    const std::vector<std::string_view> hits(lines.begin() + static_cast<std::ptrdiff_t>(start),
                                             lines.begin() + static_cast<std::ptrdiff_t>(end));
    for (FenceBlock b : fence_blocks(hits)) {
      if (!b.closed) continue;
      b.open += start;
      b.last += start;
      while (next_outer < outer.size() && outer[next_outer].last < b.open) blocks.push_back(outer[next_outer++]);
      if (next_outer < outer.size() && outer[next_outer].open < b.open) continue;
      blocks.push_back(b);
    }
  };
  size_t start = 0;
  for (size_t i = 0; i <= lines.size(); ++i) {
    if (i < lines.size() && paths[i] && paths[start] && *paths[i] == *paths[start]) continue;
    if (start < i && paths[start]) add_hits(start, i);
    start = i;
  }
  blocks.insert(blocks.end(), outer.begin() + static_cast<std::ptrdiff_t>(next_outer), outer.end());
  return blocks;
}

}  // namespace

std::optional<std::string> shorten_grep(std::string_view text, uint64_t max_lines, bool fold,
                                        const ContextTerms& terms) {
  FoldedLines folded;
  if (fold) folded = fold_template_lines(text);
  const bool changed = folded.changed();
  auto unchanged = [&]() -> std::optional<std::string> {
    if (changed) return folded.text();
    return std::nullopt;
  };
  const std::vector<std::string_view> lines = changed ? folded.lines() : tool_lines(text);
  const uint64_t n = lines.size();
  if (n <= max_lines) return unchanged();

  const WordLists words = line_words(lines);
  KeepMask first_hits(n, false);
  std::unordered_set<std::string_view> paths;
  std::vector<double> scores;
  scores.reserve(n);
  const TermBonus bonus(terms);
  std::vector<std::optional<std::string_view>> line_paths(n);
  for (size_t i = 0; i < n; ++i) {
    line_paths[i] = grep_line_path(lines[i]);
    if (line_paths[i]) first_hits[i] = paths.insert(*line_paths[i]).second;
    scores.push_back(lines[i].find("[\u00d7") != std::string_view::npos
                         ? 1.0
                         : 0.2 + bonus(words[i]));
  }
  const std::vector<FenceBlock> blocks = file_fence_blocks(lines, line_paths);
  KeepMask mask = keep_mask(scores, line_budget(words, max_lines), blocks);
  for (size_t i = 0; i < n; ++i) mask[i] = mask[i] || first_hits[i];
  settle_fences(mask, blocks);
  if (std::all_of(mask.begin(), mask.end(), [](bool b) { return b; })) return unchanged();
  return render_kept_lines(lines, mask);
}

std::optional<std::string> shorten_other(std::string_view text, uint64_t max_lines,
                                         const ContextTerms& terms, bool whole_note) {
  const uint64_t chars = char_count(text);
  const uint64_t n = tool_lines(text).size();
  if (whole_note && chars >= 800 && is_generated_file(text)) return generated_file_note(n, chars);
  if (n < 30) return std::nullopt;
  const FoldedLines folded = fold_template_lines(text);
  // Repeats inside fenced code count, though folding leaves them as they are.
  if (!folded.repeats()) return std::nullopt;
  std::optional<std::string> out = truncate_lines_by_salience(folded.lines(), max_lines, terms);
  if (out || !folded.changed()) return out;
  return folded.text();
}

}  // namespace tersify
