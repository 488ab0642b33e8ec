// How a description is cut into the pieces that shorten_description keeps, shortens or
// drops as units, and the word predicates that score them.
//
// Regions (fenced code as the shared fence reading finds it, <tag> blocks) are found
// first; the text between them is split into labelled lists (summarised by their
// labels), item groups (a list item with its continuation lines), indented blocks, and
// UAX #29 sentences for the prose in between.
// All offsets are byte offsets into the (valid UTF-8) text and lie on character
// boundaries. Whitespace means the Unicode White_Space property throughout.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tersify {

struct DescriptionSegment {
  // Item groups: end of the group's first line, its line break included.
  std::optional<size_t> head_end;
  // List summaries: the distinct item labels, in order of first appearance.
  std::optional<std::vector<std::string>> labels;
  // List summaries: the lead-in sentence that introduced the list (ends with ':').
  std::optional<std::string> heading;
  size_t start = 0;
  size_t end = 0;  // exclusive
  // Fenced code, tag blocks and indented blocks.
  bool is_region = false;
};

// Sentence and word boundaries (ICU, over the UTF-8 bytes directly). One per call:
// the iterators are cloned from process-wide prototypes and are not thread-safe.
class TextBreaks {
 public:
  TextBreaks();
  ~TextBreaks();
  TextBreaks(const TextBreaks&) = delete;
  TextBreaks& operator=(const TextBreaks&) = delete;

  // UAX #29 sentences of text[start, end) as absolute [begin, end) spans, in order.
  std::vector<std::pair<size_t, size_t>> sentences(std::string_view text, size_t start,
                                                   size_t end);
  // UAX #29 word boundaries of `text` after 0, ending with text.size().
  std::vector<size_t> word_boundaries(std::string_view text);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The name of the tag block ("<name>" line ... "</name>" line) that `text` leaves open
// at its end, if any.
std::optional<std::string_view> open_tag_block(std::string_view text);

// Every segment of `text`, in text order, not overlapping.
std::vector<DescriptionSegment> segment_description(std::string_view text, TextBreaks& breaks);

// Smallest leading indentation (space 1, tab 4) over the non-blank lines; 0 if none.
size_t base_indentation(std::string_view text);

// Identifier-like: holds "`", "_" or "::", a digit, a camel-case hump, an inner
// hyphen between alphanumerics, or ends with "," after an alphanumeric.
bool is_salient_word(std::string_view word);

// The text after a list marker ("*", "-", U+2013, U+2022, or digits with "." or ")",
// then a space or tab), trimmed; nullopt when the line is no list item.
std::optional<std::string_view> list_item_text(std::string_view line);

// The item text up to its first "(", ":" or U+2014, trimmed, when that is non-empty
// and made only of salient words.
std::optional<std::string_view> list_item_label(std::string_view line);

// The heading and one space (when there is a heading), then the labels joined by ", ".
std::string join_labeled_items(const DescriptionSegment& segment);

// Shared character helpers (valid UTF-8 in).
size_t count_chars(std::string_view s);
bool is_white_space(char32_t c);
// Every character has the Unicode Uppercase property (true for the empty text).
bool is_all_uppercase(std::string_view s);
std::string_view trim_end(std::string_view s);
std::string_view trim(std::string_view s);
// Whitespace-separated words.
std::vector<std::string_view> split_words(std::string_view s);
struct WordCounts {
  size_t words = 0;
  size_t salient = 0;
};
// How many words `s` has, and how many of them are salient.
WordCounts count_words(std::string_view s);

}  // namespace tersify
