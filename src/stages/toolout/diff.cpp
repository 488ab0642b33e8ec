#include "stages/toolout/diff.h"

#include <algorithm>
#include <limits>

#include "code_fence.h"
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

// The fence run that leads `line` after its indentation: its length (0 when shorter
// than three) and whether a tag or info follows it.
struct LeadingRun {
  size_t run = 0;
  bool tagged = false;
};

LeadingRun leading_run(std::string_view line) {
  size_t k = 0;
  while (k < line.size() && (line[k] == ' ' || line[k] == '\t')) ++k;
  if (k == line.size() || (line[k] != '`' && line[k] != '~')) return {};
  size_t j = k;
  while (j < line.size() && line[j] == line[k]) ++j;
  if (j - k < 3) return {};
  const std::string_view rest = line.substr(j);
  return {j - k, rest.find_first_not_of(" \t\r") != std::string_view::npos};
}

// Hides, in a kept hunk, the fence lines of one side of its change that `shown` does
// not show with their whole block. The side is the context lines with the lines the
// side changed (`own`: '+' or '-'), each read without its prefix; a line that is no
// body line (a fence closing around the whole diff) is read as it stands. A hunk shows
// a stretch of its file, so no block runs from one hunk into another, and the hunk may
// start inside a block: when its first fence line is a bare run and the next one
// carries a tag ("```js"), which opens and never closes, the first closes a block
// opened above the hunk.
void hide_side(const DiffHunk& hunk, char own, const KeepMask& shown, KeepMask& hidden) {
  std::vector<std::string_view> side;
  std::vector<size_t> at;  // the hunk line of each side line
  for (size_t i = 0; i < hunk.lines.size(); ++i) {
    const std::string_view line = hunk.lines[i];
    const char c = line.empty() ? ' ' : line[0];
    if (c == '+' || c == '-' || c == '\\') {
      if (c != own) continue;
    }
    side.push_back(c == ' ' || c == own ? line.substr(line.empty() ? 0 : 1) : line);
    at.push_back(i);
  }
  const auto is_shown = [&](size_t k) { return static_cast<bool>(shown[at[k]]); };
  size_t from = 0;
  size_t first = 0;
  while (first < side.size() && !leading_run(side[first]).run) ++first;
  if (first < side.size() && !leading_run(side[first]).tagged) {
    size_t next = first + 1;
    while (next < side.size() && !leading_run(side[next]).run) ++next;
    if (next < side.size() && leading_run(side[next]).tagged) {
      // Its code shown, the closing line goes with it, as an opening line goes with the
      // code below it.
      bool code_shown = false;
      for (size_t k = 0; k < first; ++k) code_shown = code_shown || is_shown(k);
      if (!code_shown) hidden[at[first]] = true;
      from = first + 1;
    }
  }
  const std::vector<std::string_view> rest(side.begin() + static_cast<std::ptrdiff_t>(from), side.end());
  for (const FenceBlock& b : fence_blocks(rest)) {
    const size_t open = from + b.open;
    const size_t last = from + b.last;
    if (!b.closed) {
      bool later = false;
      for (size_t k = open + 1; k <= last; ++k) later = later || is_shown(k);
      if (!later) hidden[at[open]] = true;
      continue;
    }
    bool whole = true;
    for (size_t k = open; k <= last; ++k) whole = whole && is_shown(k);
    if (whole) continue;
    for (size_t k = open; k <= last; ++k) {
      if (is_fence_line(side[k])) hidden[at[k]] = true;
    }
  }
}

// Lines of a diff that read as fence lines (the diff of a Markdown file, a fence around
// the whole diff) are shown only with their whole block, read within one hunk on each
// side of its change (hide_side). A block the cut does not keep whole loses its fence
// lines, and every fence line within it. The opening line of an unclosed block goes
// when no later line stays. The result marks the lines that go, which the body masks
// of the kept hunks give up and no run too short for a marker may bring back (empty
// when no kept hunk hides a line).
KeepMask hidden_fence_lines(const std::vector<std::string_view>& lines,
                            const std::vector<DiffFile>& files, const KeepMask& file_mask,
                            const std::vector<KeepMask>& hunk_masks,
                            std::vector<std::vector<KeepMask>>& body_masks) {
  KeepMask hidden;
  for (size_t fi = 0; fi < files.size(); ++fi) {
    if (!file_mask[fi]) continue;
    for (size_t hi = 0; hi < files[fi].hunks.size(); ++hi) {
      if (!hunk_masks[fi][hi]) continue;
      const DiffHunk& hunk = files[fi].hunks[hi];
      KeepMask& keep = body_masks[fi][hi];
      if (std::find(keep.begin(), keep.end(), false) == keep.end()) continue;
      KeepMask hunk_hidden(hunk.lines.size(), false);
      hide_side(hunk, '+', keep, hunk_hidden);
      hide_side(hunk, '-', keep, hunk_hidden);
      for (size_t i = 0; i < hunk.lines.size(); ++i) {
        if (!hunk_hidden[i]) continue;
        keep[i] = false;
        if (hidden.empty()) hidden.assign(lines.size(), false);
        hidden[line_index(lines, hunk.lines[i])] = true;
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
