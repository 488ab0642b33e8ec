// Diff handler: unified diffs in the git form ("diff --git " starts a file) or the
// plain form (a "--- " line directly followed by a "+++ " line starts a file). Keeps at
// most 20 files and 10 hunks per file (the first, the last and the most changed),
// and in each kept hunk the changed lines with their context; everything else
// becomes omission markers. Lines that read as fence lines (the diff of a Markdown
// file, a fence around the whole diff) stay only with their whole block, read within
// one hunk on each side of its change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stages/toolout/mode.h"
#include "stages/toolout/salience.h"

namespace tersify {

struct DiffHunk {
  std::string_view header;              // the "@@" line
  std::vector<std::string_view> lines;  // body up to the next hunk or file
};

struct DiffFile {
  // The line that started the file and every line up to its first hunk.
  std::vector<std::string_view> header;
  std::vector<DiffHunk> hunks;
};

// The files of a diff, as views into `text`; lines before the first file are dropped.
std::vector<DiffFile> parse_diff(std::string_view text);

// Context lines kept around changes: 3, or 0 for Aggressive, and for Auto when the
// hunks hold at least 60 lines of which at most a quarter changed.
size_t diff_context_width(const std::vector<DiffFile>& files, ToolOutputMode mode);

// Nothing when there is no file or nothing is omitted.
std::optional<std::string> shorten_diff(std::string_view text, ToolOutputMode mode,
                                        const ContextTerms& terms);

}  // namespace tersify
