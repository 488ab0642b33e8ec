/*
 * Finds spans of text wrapped in tags named system-reminder, system, instructions,
 * important-instructions (with "_", "-" or nothing between the words) or directive, compared
 * without regard to ASCII case, and widens them over the code fences they cut into.
 * protected_block_spans scans left to right and pairs each opening tag with the first fitting
 * closing tag after its ">", so its spans come out ascending and disjoint. kept_spans then walks
 * those spans together with fence_spans, stretching each span to whole fences and merging spans
 * that the stretching makes overlap.
 */
#include <algorithm>
#include <array>

#include "code_fence.h"
#include "stages/retrieve.h"

namespace tersify {
namespace {

constexpr std::array<std::string_view, 5> kNames = {"system-reminder", "system", "instructions",
                                                    "important", "directive"};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Expects at <= text.size(). Only the text side is folded, so word must already be lowercase.
bool starts_with_caseless(std::string_view text, size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k) {
    if (ascii_lower(text[at + k]) != word[k]) return false;
  }
  return true;
}

// Ends of the ways one of the five names can be read at `at`, in the order the
// alternation of the pattern tries them ("important" is "important[_-]?instructions").
template <class F>
bool any_name_end(std::string_view text, size_t at, F&& accept) {
  // Names are tried in array order: at "system-reminderx" the longer name fails the boundary test,
  // and "system", followed by "-", which is not a \w character, is accepted instead.
  for (std::string_view name : kNames) {
    if (!starts_with_caseless(text, at, name)) continue;
    size_t end = at + name.size();
    if (name == "important") {
      if (end < text.size() && (text[end] == '_' || text[end] == '-') &&
          starts_with_caseless(text, end + 1, "instructions") &&
          accept(end + 1 + std::string_view("instructions").size())) {
        return true;
      }
      // A bare "important" is never a name; without "instructions" after it, the name is skipped.
      if (!starts_with_caseless(text, end, "instructions")) continue;
      end += std::string_view("instructions").size();
    }
    if (accept(end)) return true;
  }
  return false;
}

const Regex& word_char_regex() {
  static const Regex re = Regex::must_compile("\\A\\w");
  return re;
}

// True at the end of the text, or when the next character is not one the Regex counts as a word
// character.
bool word_boundary_after_name(std::string_view text, size_t end) {
  RegexMatch m;
  return !word_char_regex().search(text.substr(end), 0, m);
}

}  // namespace

std::vector<ProtectedSpan> protected_block_spans(std::string_view text) {
  std::vector<ProtectedSpan> spans;
  size_t pos = 0;
  while (true) {
    // The opening tag: "<", a name ending at a word boundary, anything up to ">".
    size_t open = text.find('<', pos);
    size_t gt = std::string_view::npos;
    while (open != std::string_view::npos) {
      if (any_name_end(text, open + 1,
                       [&](size_t end) { return word_boundary_after_name(text, end); })) {
        gt = text.find('>', open + 1);
        break;
      }
      open = text.find('<', open + 1);
    }
    // Without a ">" or a closing tag after this opening, no later opening has one.
    if (gt == std::string_view::npos) break;
    size_t close = text.find("</", gt + 1);
    size_t close_end = 0;
    while (close != std::string_view::npos) {
      // The closing tag may use any of the five names and must have ">" right after the name;
      // close_end lands just past that ">".
      if (any_name_end(text, close + 2, [&](size_t end) {
            if (end >= text.size() || text[end] != '>') return false;
            close_end = end + 1;
            return true;
          })) {
        break;
      }
      close = text.find("</", close + 1);
    }
    if (close == std::string_view::npos) break;
    spans.push_back({open, close_end});
    pos = close_end;
  }
  return spans;
}

std::vector<ProtectedSpan> kept_spans(std::string_view text) {
  std::vector<ProtectedSpan> spans = protected_block_spans(text);
  if (spans.empty()) return spans;
  // Both lists are in text order and without overlap: one walk widens every block.
  const std::vector<FenceSpan> fences = fence_spans(text);
  std::vector<ProtectedSpan> merged;
  size_t f = 0;
  // Example: a span [10, 50) and a fence [40, 80) give [10, 80) with fence set, and a next span
  // starting before 80 is then merged into it.
  for (ProtectedSpan s : spans) {
    while (f < fences.size() && fences[f].end <= s.start) ++f;
    if (f < fences.size() && fences[f].start < s.start) {
      s.start = fences[f].start;
      s.fence = true;
    }
    size_t last = f;
    while (last < fences.size() && fences[last].start < s.end) ++last;
    if (last > f && fences[last - 1].end > s.end) {
      s.end = fences[last - 1].end;
      s.fence = true;
    }
    if (!merged.empty() && s.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, s.end);
      merged.back().fence = merged.back().fence || s.fence;
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

}  // namespace tersify
