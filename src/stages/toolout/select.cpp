/*
 * Chooses which lines of a long output to keep and renders the rest as omission markers. Scores go
 * into a mask through always_kept_mask and fill_mask_by_score, or through keep_ends_mask.
 * render_kept_lines then turns the runs of dropped lines into markers via push_omission.
 * join_with_header prepends a count header only when a marker actually appears.
 * truncate_lines_by_salience drives this path for a plain line list, taking its budget from
 * line_budget.
 */
#include "stages/toolout/select.h"

#include <algorithm>
#include <numeric>

#include "stages/adaptive_keep.h"
#include "stages/toolout/fence_cut.h"
#include "stages/toolout/lines.h"

namespace tersify {

std::string omission_marker(uint64_t count) {
  if (count == 1) return "[\u2026 1 line omitted \u2026]";
  return "[\u2026 " + std::to_string(count) + " lines omitted \u2026]";
}

bool is_omission_marker(std::string_view line) {
  return line.starts_with("[\u2026 ") && line.ends_with(" omitted \u2026]");
}

void fill_mask_by_score(KeepMask& mask, const std::vector<double>& scores, uint64_t budget) {
  // The indices are sorted by descending score; stable_sort keeps equal scores in index order.
  std::vector<uint64_t> order(scores.size());
  std::iota(order.begin(), order.end(), uint64_t{0});
  // NaN compares false both ways, so it ties and the index order decides.
  std::stable_sort(order.begin(), order.end(),
                   [&](uint64_t a, uint64_t b) { return scores[a] > scores[b]; });
  // Entries already marked use up budget first; if they already meet or exceed it, nothing more is
  // added.
  uint64_t kept = static_cast<uint64_t>(std::count(mask.begin(), mask.end(), true));
  for (uint64_t i : order) {
    if (kept >= budget) break;
    if (!mask[i]) {
      mask[i] = true;
      ++kept;
    }
  }
}

KeepMask always_kept_mask(const std::vector<double>& scores) {
  const size_t n = scores.size();
  KeepMask mask(n, false);
  // For one line, both this loop and the next mark index 0. With four or fewer lines, every line
  // is kept.
  for (size_t i = 0; i < n && i < 2; ++i) mask[i] = true;
  for (size_t i = n >= 2 ? n - 2 : 0; i < n; ++i) mask[i] = true;
  for (size_t i = 0; i < n; ++i) {
    if (scores[i] >= 1.0) mask[i] = true;
  }
  return mask;
}

KeepMask keep_mask(const std::vector<double>& scores, uint64_t budget) {
  KeepMask mask = always_kept_mask(scores);
  fill_mask_by_score(mask, scores, budget);
  return mask;
}

KeepMask keep_ends_mask(const std::vector<double>& scores, uint64_t limit) {
  const size_t n = scores.size();
  // At or under the limit the mask is all true, so callers can detect that nothing was cut.
  if (n <= limit) return KeepMask(n, true);
  KeepMask mask(n, false);
  // Both ends are kept even when `limit` is 0 or 1, so the mask can exceed the limit.
  mask.front() = true;
  mask.back() = true;
  fill_mask_by_score(mask, scores, limit);
  return mask;
}

bool push_omission(const std::vector<std::string_view>& run, std::vector<std::string>& out,
                   bool force) {
  std::string marker = omission_marker(run.size());
  uint64_t cost = 0;
  // Each line costs its bytes plus its line feed; the marker is measured in bytes too, with each
  // ellipsis taking three.
  for (std::string_view line : run) cost += line.size() + 1;
  // For example, a single dropped 5-byte line costs 6, while the 24-byte "[… 1 line omitted …]"
  // plus its feed costs 25. The line is shown as is, so short runs never turn into markers.
  if (force || marker.size() + 1 < cost) {
    out.push_back(std::move(marker));
    return true;
  }
  for (std::string_view line : run) out.emplace_back(line);
  return false;
}

std::string join_with_header(const std::vector<std::string>& out, uint64_t total) {
  uint64_t kept = 0;
  bool marked = false;
  size_t size = 0;
  for (const std::string& line : out) {
    size += line.size() + 1;
    if (is_omission_marker(line)) {
      marked = true;
    } else {
      // Lines that push_omission restored verbatim count as shown, so the header's number matches
      // what is visible.
      ++kept;
    }
  }
  // The header goes first, so it is written before the lines rather than prepended.
  std::string body;
  // With no marker nothing was hidden, so the lines are joined without a header.
  if (marked) {
    body = "[tersify: showing " + std::to_string(kept) + " of " + std::to_string(total) +
           " lines \u2014 re-run the tool for the full output]\n";
  }
  body.reserve(body.size() + size);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) body.push_back('\n');
    body += out[i];
  }
  return body;
}

std::string render_kept_lines(const std::vector<std::string_view>& lines, const KeepMask& mask) {
  std::vector<std::string> out;
  std::vector<std::string_view> run;
  // Consecutive dropped lines collect in `run`, which is flushed at the next kept line or at the
  // end.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (mask[i]) {
      if (!run.empty()) {
        push_omission(run, out);
        run.clear();
      }
      out.emplace_back(lines[i]);
    } else {
      run.push_back(lines[i]);
    }
  }
  if (!run.empty()) push_omission(run, out);
  return join_with_header(out, lines.size());
}

uint64_t line_budget(const std::vector<std::string_view>& lines, uint64_t max_lines) {
  // The budget has a floor of 3 lines and a ceiling of `max_lines`.
  return adaptive_keep_count(std::span<const std::string_view>(lines), lines.size(), 3,
                             max_lines);
}

uint64_t line_budget(const WordLists& words, uint64_t max_lines) {
  return adaptive_keep_count(words, words.size(), 3, max_lines);
}

std::optional<std::string> truncate_lines_by_salience(const std::vector<std::string_view>& lines,
                                                      uint64_t max_lines,
                                                      const ContextTerms& terms) {
  const uint64_t n = lines.size();
  if (n <= max_lines) return std::nullopt;
  const WordLists words = line_words(lines);
  std::vector<double> scores;
  scores.reserve(n);
  const TermBonus bonus(terms);
  // The bonus can lift a line to 1.0 or above, making it always kept. For example, an indented
  // line with three context terms scores 0.5 + 0.6 = 1.1, while a plain line tops out at 0.9.
  for (size_t i = 0; i < n; ++i) scores.push_back(line_weight(lines[i]) + bonus(words[i]));
  const KeepMask mask = keep_mask(scores, line_budget(words, max_lines), fence_blocks(lines));
  // This happens when the always-kept lines and the budget together cover every line.
  if (std::all_of(mask.begin(), mask.end(), [](bool b) { return b; })) return std::nullopt;
  return render_kept_lines(lines, mask);
}

std::optional<std::string> truncate_by_salience(std::string_view text, bool changed,
                                                uint64_t max_lines, const ContextTerms& terms) {
  std::optional<std::string> out = truncate_lines_by_salience(tool_lines(text), max_lines, terms);
  // If no line was dropped, the already cleaned text is still returned so the cleaning is not
  // lost.
  if (!out && changed) out = std::string(text);
  return out;
}

}  // namespace tersify
