// Template folding: lines of tool output that differ only in numbers, identifiers,
// timestamps or quoted strings become one line stating the common shape, how many
// lines it stands for and a summary of the varying parts:
//
//   request 1 done
//   request 2 done        ->   request {} done [×3: (1..3)]
//   request 3 done
//
// Pass 1 folds runs of consecutive lines with the same masked template. Pass 2 folds
// similar lines anywhere in the text: lines are bucketed by a coarse shape, buckets
// are joined by MinHash similarity of their masked templates, and each group (with a
// template derived by word majority) replaces its first line. A fold is used only
// when it is shorter than the lines it replaces, so folding never lengthens a text.
// Fenced code blocks (code_fence.h) are left byte for byte, fence lines and code alike: a
// cut keeps a block whole or drops it, and a fence line folded away would leave its
// block half open.
// Pass 2 looks at no more than the first 512 distinct shapes, so its cost does not
// grow with the number of distinct lines.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pattern.h"

namespace tersify {

struct FoldResult {
  std::string text;
  // False when nothing folded; then `text` is not meant to be used (it may have lost
  // the final line feed) and callers keep their own text.
  bool changed = false;
};

// Folds repeated line shapes of `text` (see above).
FoldResult fold_templates(std::string_view text);

// fold_templates' result as lines, for callers that go on line by line: a long text
// is not joined only to be split again. Views point into the input text and into the
// folds held here, so the input must outlive it; moving keeps the views valid.
class FoldedLines {
 public:
  FoldedLines() = default;
  FoldedLines(FoldedLines&&) = default;
  FoldedLines& operator=(FoldedLines&&) = default;
  FoldedLines(const FoldedLines&) = delete;
  FoldedLines& operator=(const FoldedLines&) = delete;

  // False when nothing folded.
  bool changed() const { return changed_; }
  // Whether the text holds repeated line shapes, also where folding leaves them (in
  // fenced code blocks); true whenever changed() is.
  bool repeats() const { return repeats_; }
  // fold_templates' text.
  std::string text() const;
  // tool_lines(text()), without making the text.
  std::vector<std::string_view> lines() const;

 private:
  friend FoldedLines fold_template_lines(std::string_view text);
  // Folds `input`, leaving the lines marked in `fixed` (empty: none) as they are.
  static FoldedLines fold(std::vector<std::string_view> input, const std::vector<char>& fixed);

  std::vector<std::string> first_folds_;                      // folds of consecutive runs
  std::vector<std::pair<size_t, std::string>> other_folds_;   // folds of similar lines
  std::vector<std::string_view> parts_;  // the lines fold_templates joins with line feeds
  bool changed_ = false;
  bool repeats_ = false;
};

FoldedLines fold_template_lines(std::string_view text);

struct MaskedLine {
  // The line with every variable token replaced by "{}" and white-space runs
  // collapsed to one space (leading white space becomes one leading space).
  std::string template_text;
  // The replaced tokens, in order.
  std::vector<std::string> values;
};

// Masks the variable tokens of one line: quoted strings, ISO date-times, UUIDs, hex
// literals, hex runs of 12 or more, dotted quads and numbers (first alternative that
// matches at a position wins).
MaskedLine mask_variables(std::string_view line);

// mask_variables' template text alone, written over `out` (no values kept).
void mask_template_into(std::string_view line, std::string& out);

// The variable tokens mask_variables replaces, as one alternation; built once.
const Regex& variable_token_regex();

// Appends `text` to `out` with every run of Unicode white space written as one space;
// a run directly after a space already at the end of `out` adds nothing.
void push_collapsing_whitespace(std::string& out, std::string_view text);

// The values of `line` for each "{}" token of a template derived by word majority:
// literal template words that match the line's next word consume it; a "{}" takes the
// words up to the next literal template word (or all remaining words).
std::vector<std::string> slot_values(std::string_view template_text, std::string_view line);

// Maximal runs of characters that are not Unicode white space, as views into `text`.
std::vector<std::string_view> whitespace_words(std::string_view text);

}  // namespace tersify
