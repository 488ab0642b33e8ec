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
  for (size_t i = 0; i < n; ++i) {
    if (std::optional<std::string_view> path = grep_line_path(lines[i])) {
      first_hits[i] = paths.insert(*path).second;
    }
    scores.push_back(lines[i].find("[\u00d7") != std::string_view::npos
                         ? 1.0
                         : 0.2 + bonus(words[i]));
  }
  const std::vector<FenceBlock> blocks = fence_blocks(lines);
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
