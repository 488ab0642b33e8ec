#include "stages/toolout/diff.h"

#include <algorithm>
#include <limits>

#include "stages/toolout/lines.h"
#include "stages/toolout/select.h"

namespace tersify {

namespace {

constexpr uint64_t kFileLimit = 20;
constexpr uint64_t kHunkLimit = 10;

bool is_changed(std::string_view line) {
  return !line.empty() && (line[0] == '+' || line[0] == '-');
}

uint64_t changed_lines(const DiffHunk& hunk) {
  return static_cast<uint64_t>(std::count_if(hunk.lines.begin(), hunk.lines.end(), is_changed));
}

uint64_t changed_lines(const DiffFile& file) {
  uint64_t c = 0;
  for (const DiffHunk& h : file.hunks) c += changed_lines(h);
  return c;
}

// Body lines within `width` of a changed line of the same hunk (changed lines included).
KeepMask context_mask(const std::vector<std::string_view>& body, size_t width) {
  const size_t n = body.size();
  constexpr size_t kFar = std::numeric_limits<size_t>::max();
  std::vector<size_t> distance(n, kFar);
  size_t last = kFar;
  for (size_t i = 0; i < n; ++i) {
    if (is_changed(body[i])) last = i;
    if (last != kFar) distance[i] = i - last;
  }
  last = kFar;
  for (size_t i = n; i-- > 0;) {
    if (is_changed(body[i])) last = i;
    if (last != kFar) distance[i] = std::min(distance[i], last - i);
  }
  KeepMask mask(n);
  for (size_t i = 0; i < n; ++i) mask[i] = distance[i] <= width;
  return mask;
}

}  // namespace

std::vector<DiffFile> parse_diff(std::string_view text) {
  const bool git = text.starts_with("diff --git ") ||
                   text.find("\ndiff --git ") != std::string_view::npos;
  const std::vector<std::string_view> lines = tool_lines(text);
  std::vector<DiffFile> files;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool starts_file =
        git ? line.starts_with("diff --git ")
            : line.starts_with("--- ") && i + 1 < lines.size() && lines[i + 1].starts_with("+++ ");
    if (starts_file) {
      files.push_back(DiffFile{{line}, {}});
      continue;
    }
    if (files.empty()) continue;
    DiffFile& file = files.back();
    if (line.size() >= 2 && line.starts_with("@@")) {
      file.hunks.push_back(DiffHunk{line, {}});
    } else if (!file.hunks.empty()) {
      file.hunks.back().lines.push_back(line);
    } else {
      file.header.push_back(line);
    }
  }
  return files;
}

size_t diff_context_width(const std::vector<DiffFile>& files, ToolOutputMode mode) {
  if (mode == ToolOutputMode::Adaptive) return 3;
  if (mode == ToolOutputMode::Aggressive) return 0;
  uint64_t total = 0;
  uint64_t changed = 0;
  for (const DiffFile& f : files) {
    for (const DiffHunk& h : f.hunks) {
      total += h.lines.size();
      changed += changed_lines(h);
    }
  }
  return total >= 60 && changed > 0 && 100 * changed <= 25 * total ? 0 : 3;
}

std::optional<std::string> shorten_diff(std::string_view text, ToolOutputMode mode,
                                        const ContextTerms& terms) {
  const std::vector<DiffFile> files = parse_diff(text);
  if (files.empty()) return std::nullopt;
  const size_t width = diff_context_width(files, mode);

  std::vector<double> file_scores;
  for (const DiffFile& f : files) file_scores.push_back(static_cast<double>(changed_lines(f)));
  const KeepMask file_mask = keep_ends_mask(file_scores, kFileLimit);

  std::vector<std::string> out;
  bool omitted = false;
  for (size_t fi = 0; fi < files.size(); ++fi) {
    const DiffFile& file = files[fi];
    if (!file_mask[fi]) {
      uint64_t count = file.header.size();
      for (const DiffHunk& h : file.hunks) count += 1 + h.lines.size();
      out.emplace_back(file.header.front());
      out.push_back(omission_marker(count));
      omitted = true;
      continue;
    }
    for (std::string_view line : file.header) out.emplace_back(line);
    std::vector<double> hunk_scores;
    for (const DiffHunk& h : file.hunks) {
      double best = 0.0;
      for (std::string_view line : h.lines) best = std::max(best, term_bonus(line, terms));
      hunk_scores.push_back(best + std::min(0.05 * static_cast<double>(changed_lines(h)), 0.5));
    }
    const KeepMask hunk_mask = keep_ends_mask(hunk_scores, kHunkLimit);
    for (size_t hi = 0; hi < file.hunks.size(); ++hi) {
      const DiffHunk& hunk = file.hunks[hi];
      if (!hunk_mask[hi]) {
        out.push_back(omission_marker(1 + hunk.lines.size()));
        omitted = true;
        continue;
      }
      out.emplace_back(hunk.header);
      const KeepMask keep = context_mask(hunk.lines, width);
      std::vector<std::string_view> run;
      for (size_t i = 0; i <= hunk.lines.size(); ++i) {
        if (i < hunk.lines.size() && !keep[i]) {
          run.push_back(hunk.lines[i]);
          continue;
        }
        if (!run.empty()) {
          omitted |= push_omission(run, out);
          run.clear();
        }
        if (i < hunk.lines.size()) out.emplace_back(hunk.lines[i]);
      }
    }
  }
  if (!omitted) return std::nullopt;
  return join_with_header(out, tool_lines(text).size());
}

}  // namespace tersify
