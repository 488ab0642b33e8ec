#include "stages/toolout/diff.h"

#include <algorithm>
#include <limits>

#include "stages/code_fence.h"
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

// The index among `lines` (tool_lines of a text) of a line viewed in that text.
size_t line_index(const std::vector<std::string_view>& lines, std::string_view line) {
  const auto at = std::lower_bound(lines.begin(), lines.end(), line.data(),
                                   [](std::string_view l, const char* p) { return l.data() < p; });
  return static_cast<size_t>(at - lines.begin());
}

// Lines of a diff that read as fence lines (context lines of a Markdown file, a fence
// around the whole diff) are shown only with their whole block. A diff keeps hunks, not
// blocks: a block the cut does not keep whole loses its fence lines, and every fence
// line within it, wherever they stand. The opening line of an unclosed block goes when
// no later line stays. The result marks the lines that go, which the body masks of the
// kept hunks give up and no run too short for a marker may bring back (empty when the
// diff holds no fence line).
KeepMask hidden_fence_lines(const std::vector<std::string_view>& lines,
                            const std::vector<DiffFile>& files, const KeepMask& file_mask,
                            const std::vector<KeepMask>& hunk_masks,
                            std::vector<std::vector<KeepMask>>& body_masks) {
  const std::vector<FenceBlock> blocks = fence_blocks(lines);
  if (blocks.empty()) return {};
  // Lines before the first file go when anything is dropped.
  KeepMask shown(lines.size(), false);
  auto show = [&](std::string_view line) { shown[line_index(lines, line)] = true; };
  for (size_t fi = 0; fi < files.size(); ++fi) {
    const DiffFile& file = files[fi];
    if (!file_mask[fi]) {
      show(file.header.front());
      continue;
    }
    for (std::string_view line : file.header) show(line);
    for (size_t hi = 0; hi < file.hunks.size(); ++hi) {
      if (!hunk_masks[fi][hi]) continue;
      show(file.hunks[hi].header);
      for (size_t i = 0; i < file.hunks[hi].lines.size(); ++i) {
        if (body_masks[fi][hi][i]) show(file.hunks[hi].lines[i]);
      }
    }
  }
  KeepMask hidden(lines.size(), false);
  for (const FenceBlock& b : blocks) {
    const auto first = shown.begin() + static_cast<std::ptrdiff_t>(b.open);
    const auto end = shown.begin() + static_cast<std::ptrdiff_t>(b.last + 1);
    if (!b.closed) {
      hidden[b.open] = std::find(first + 1, end, true) == end;
      continue;
    }
    if (std::find(first, end, false) == end) continue;
    for (size_t i = b.open; i <= b.last; ++i) hidden[i] = is_fence_line(lines[i]);
  }
  for (size_t fi = 0; fi < files.size(); ++fi) {
    if (!file_mask[fi]) continue;
    for (size_t hi = 0; hi < files[fi].hunks.size(); ++hi) {
      if (!hunk_masks[fi][hi]) continue;
      const DiffHunk& hunk = files[fi].hunks[hi];
      for (size_t i = 0; i < hunk.lines.size(); ++i) {
        if (hidden[line_index(lines, hunk.lines[i])]) body_masks[fi][hi][i] = false;
      }
    }
  }
  return hidden;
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

  // What is kept: hunks of the kept files, and body lines of the kept hunks.
  std::vector<KeepMask> hunk_masks(files.size());
  std::vector<std::vector<KeepMask>> body_masks(files.size());
  bool dropping = false;
  for (size_t fi = 0; fi < files.size(); ++fi) {
    const DiffFile& file = files[fi];
    if (!file_mask[fi]) {
      dropping = true;
      continue;
    }
    std::vector<double> hunk_scores;
    for (const DiffHunk& h : file.hunks) {
      double best = 0.0;
      for (std::string_view line : h.lines) best = std::max(best, term_bonus(line, terms));
      hunk_scores.push_back(best + std::min(0.05 * static_cast<double>(changed_lines(h)), 0.5));
    }
    hunk_masks[fi] = keep_ends_mask(hunk_scores, kHunkLimit);
    body_masks[fi].resize(file.hunks.size());
    for (size_t hi = 0; hi < file.hunks.size(); ++hi) {
      if (!hunk_masks[fi][hi]) {
        dropping = true;
        continue;
      }
      body_masks[fi][hi] = context_mask(file.hunks[hi].lines, width);
      dropping = dropping || std::find(body_masks[fi][hi].begin(), body_masks[fi][hi].end(),
                                       false) != body_masks[fi][hi].end();
    }
  }
  const std::vector<std::string_view> lines = tool_lines(text);
  const KeepMask hidden = dropping ? hidden_fence_lines(lines, files, file_mask, hunk_masks,
                                                        body_masks)
                                   : KeepMask{};
  auto is_hidden = [&](std::string_view line) {
    return !hidden.empty() && hidden[line_index(lines, line)];
  };

  std::vector<std::string> out;
  bool omitted = false;
  std::vector<std::string_view> run;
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
    for (size_t i = 0; i <= file.header.size(); ++i) {
      if (i < file.header.size() && is_hidden(file.header[i])) {
        run.push_back(file.header[i]);
        continue;
      }
      if (!run.empty()) {
        omitted |= push_omission(run, out, true);
        run.clear();
      }
      if (i < file.header.size()) out.emplace_back(file.header[i]);
    }
    for (size_t hi = 0; hi < file.hunks.size(); ++hi) {
      const DiffHunk& hunk = file.hunks[hi];
      if (!hunk_masks[fi][hi]) {
        out.push_back(omission_marker(1 + hunk.lines.size()));
        omitted = true;
        continue;
      }
      out.emplace_back(hunk.header);
      const KeepMask& keep = body_masks[fi][hi];
      bool force = false;
      for (size_t i = 0; i <= hunk.lines.size(); ++i) {
        if (i < hunk.lines.size() && !keep[i]) {
          run.push_back(hunk.lines[i]);
          force = force || is_hidden(hunk.lines[i]);
          continue;
        }
        if (!run.empty()) {
          omitted |= push_omission(run, out, force);
          run.clear();
          force = false;
        }
        if (i < hunk.lines.size()) out.emplace_back(hunk.lines[i]);
      }
    }
  }
  if (!omitted) return std::nullopt;
  return join_with_header(out, lines.size());
}

}  // namespace tersify
