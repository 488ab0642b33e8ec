/*
 * Splits a description into ordered segments for shortening: `find_regions` marks fenced code and
 * tag blocks, and `Segmenter::span` divides the text between them into labelled lists, indented
 * blocks, list-item groups and prose sentences. Every segment is appended in text order to one
 * vector, and `pending_` holds the start of prose not yet cut into sentences, so each emitted
 * segment first flushes the prose before it. `TextBreaks` wraps ICU sentence and word break
 * iterators; each instance clones one process-wide sentence prototype. The rest are UTF-8 helpers:
 * character counts, Unicode-whitespace trimming, word splitting and the salient-word test that
 * list labels and scores depend on.
 */
#include "provider/shorten_segments.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <climits>
#include <mutex>
#include <unordered_set>

#include "code_fence.h"
#include "unicode_words.h"

namespace tersify {
namespace {

// Decodes the scalar at s[i] of valid UTF-8; `len` gets its byte length.
char32_t decode(std::string_view s, size_t i, size_t& len) {
  // `b(k)` reads byte i+k without a bounds check, so each branch below tests the size first.
  // Example: "é" is C3 A9, giving (0x03 << 6) | 0x29 = 0xE9.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) {
    len = 1;
    return c;
  }
  if (c < 0xE0 && i + 1 < s.size()) {
    len = 2;
    return (char32_t(c & 0x1F) << 6) | (b(1) & 0x3F);
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    len = 3;
    return (char32_t(c & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  }
  if (i + 3 < s.size()) {
    len = 4;
    return (char32_t(c & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) |
           (char32_t(b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  // A lead byte whose sequence would run past the end gives U+FFFD with length 1, so every
  // decoding loop still advances.
  len = 1;
  return 0xFFFD;
}

// Start of the character that ends just before byte `end`.
size_t char_start_before(std::string_view s, size_t end) {
  // Needs `end > 0`. It steps back over continuation bytes (10xxxxxx) to the lead byte and stops
  // at 0.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

bool is_alphanumeric(char32_t c) {
  // `c | 0x20` folds 'A'–'Z' onto 'a'–'z', so one range test covers both cases. Beyond ASCII,
  // ICU's Alphabetic property or a numeric general category decides.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

std::string_view trim_start(std::string_view s) {
  // Decodes whole scalars, so non-ASCII spaces such as U+3000 are trimmed too.
  size_t i = 0;
  while (i < s.size()) {
    size_t len = 0;
    if (!is_white_space(decode(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

bool is_blank(std::string_view s) { return trim_start(s).empty(); }

// Leading indentation: space 1, tab 4, up to the first other character.
size_t indentation(std::string_view line) {
  // Example: "\t  x" gives 4 + 2 = 6. Any other character ends the count, U+3000 included.
  size_t n = 0;
  for (char c : line) {
    if (c == ' ') {
      n += 1;
    } else if (c == '\t') {
      n += 4;
    } else {
      break;
    }
  }
  return n;
}

struct Line {
  size_t start;
  size_t end;  // after its "\n", when it has one
};

std::vector<Line> split_lines(std::string_view text, size_t start, size_t end) {
  // The lines tile [start, end) exactly: a line that runs past `end` is cut there, the last line
  // may lack "\n", and start >= end gives no lines.
  std::vector<Line> lines;
  size_t pos = start;
  while (pos < end) {
    size_t nl = text.find('\n', pos);
    size_t stop = (nl == std::string_view::npos || nl >= end) ? end : nl + 1;
    lines.push_back({pos, stop});
    pos = stop;
  }
  return lines;
}

// "<name>" as the whole trimmed line, name of alphanumerics, "-" and "_".
std::optional<std::string_view> opening_tag(std::string_view trimmed) {
  // Requiring at least 3 bytes rules out "<>". Because '/' and spaces are not name characters,
  // "</x>" and "<a href>" are never opening tags.
  if (trimmed.size() < 3 || trimmed.front() != '<' || trimmed.back() != '>') return std::nullopt;
  std::string_view name = trimmed.substr(1, trimmed.size() - 2);
  for (size_t i = 0; i < name.size();) {
    size_t len = 0;
    const char32_t c = decode(name, i, len);
    if (c != '-' && c != '_' && !is_alphanumeric(c)) return std::nullopt;
    i += len;
  }
  return name;
}

struct Region {
  size_t start;
  size_t end;
  std::string_view tag;  // tag blocks only
  bool closed;
};

// Fenced code comes from the shared fence reading, so that a block kept whole or
// dropped whole is one that every other reader also sees as one block. A block that
// opens in the middle of a line ("Run it: ```sh") starts at its opening run; the text
// before it stays prose. Tag blocks are read here; code inside one is skipped whole, so
// a closing tag quoted in the code does not end it.
std::vector<Region> find_regions(std::string_view text) {
  // Code regions carry an empty tag. `open_tag_block` relies on that to tell them from tag blocks.
  std::vector<Region> regions;
  const std::vector<CodeBlock> blocks = find_code_blocks(text);
  size_t next = 0;  // the next code block
  std::string_view tag;
  bool open = false;
  size_t open_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (next < blocks.size() && blocks[next].line < pos) ++next;
    if (next < blocks.size() && blocks[next].line == pos) {
      const CodeBlock& b = blocks[next++];
      // An unclosed fence runs to the end of the text. The newline after a closing line belongs to
      // the region, so the next segment starts on a fresh line.
      size_t end = b.closed ? b.line_end : text.size();
      if (end < text.size() && text[end] == '\n') ++end;
      // Inside an open tag block, the code block is skipped whole instead of becoming a region. A
      // mid-line block starts at its opening run.
      if (!open) regions.push_back({b.mid_line ? b.open : b.line, end, {}, b.closed});
      pos = end;
      continue;
    }
    const size_t nl = text.find('\n', pos);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    const std::string_view trimmed = trim(text.substr(pos, stop - pos));
    if (!open) {
      if (auto name = opening_tag(trimmed)) {
        tag = *name;
        open = true;
        open_start = pos;
      }
    } else if (trimmed.size() == tag.size() + 3 && trimmed.substr(0, 2) == "</" &&
               trimmed.substr(2, tag.size()) == tag && trimmed.back() == '>') {
      regions.push_back({open_start, stop, tag, true});
      open = false;
    }
    pos = stop;
  }
  // An unclosed tag block runs to the end of the text with `closed` false.
  if (open) regions.push_back({open_start, text.size(), tag, false});
  return regions;
}

}  // namespace

// An unclosed region always ends at the end of the text, so it can only be the last one. Only the
// last region is checked: this gives the tag of an unclosed tag block, and nullopt for a closed
// one or an unclosed code block.
std::optional<std::string_view> open_tag_block(std::string_view text) {
  const std::vector<Region> regions = find_regions(text);
  if (regions.empty() || regions.back().closed || regions.back().tag.empty()) return std::nullopt;
  return regions.back().tag;
}

namespace {

// Turns the text between regions into segments, appending to the caller's vector. `span` and
// `region` must be called in text order, because `pending_` assumes that every offset it sees
// moves forward.
class Segmenter {
 public:
  Segmenter(std::string_view text, TextBreaks& breaks, std::vector<DescriptionSegment>& out)
      : text_(text), breaks_(breaks), out_(out) {}

  void span(size_t start, size_t end, size_t base_indent);
  void region(size_t start, size_t end) {
    DescriptionSegment seg;
    seg.start = start;
    seg.end = end;
    seg.is_region = true;
    out_.push_back(std::move(seg));
  }

 private:
  std::string_view line_text(const Line& l) const { return text_.substr(l.start, l.end - l.start); }
  void sentences(size_t start, size_t end);
  // Before each structured segment, the prose between `pending_` and its start becomes sentence
  // segments, which keeps `out_` in text order.
  void emit(DescriptionSegment seg) {
    sentences(pending_, seg.start);
    pending_ = seg.end;
    out_.push_back(std::move(seg));
  }

  std::string_view text_;
  TextBreaks& breaks_;
  std::vector<DescriptionSegment>& out_;
  // Start of prose not yet cut into sentences. `span` resets it and flushes it at its end.
  size_t pending_ = 0;
};

void Segmenter::sentences(size_t start, size_t end) {
  if (start >= end) return;
  for (auto [a, b] : breaks_.sentences(text_, start, end)) {
    // Whitespace-only sentences, such as blank runs between blocks, produce no segment.
    if (trim(text_.substr(a, b - a)).empty()) continue;
    DescriptionSegment seg;
    seg.start = a;
    seg.end = b;
    out_.push_back(std::move(seg));
  }
}

void Segmenter::span(size_t start, size_t end, size_t base_indent) {
  const std::vector<Line> lines = split_lines(text_, start, end);
  const size_t n = lines.size();
  // With base indentation 0, lines indented 2 or more count as indented.
  const size_t threshold = base_indent + 2;
  // What each line is, worked out once.
  struct LineKind {
    bool blank;
    bool item;
    std::optional<std::string_view> label;
  };
  std::vector<LineKind> kinds(n);
  // Line kinds are computed once, because the list and block scans below revisit the same lines.
  for (size_t k = 0; k < n; ++k) {
    const std::string_view t = line_text(lines[k]);
    kinds[k].blank = is_blank(t);
    kinds[k].item = !kinds[k].blank && list_item_text(t).has_value();
    if (kinds[k].item) kinds[k].label = list_item_label(t);
  }
  const auto blank = [&](size_t k) { return kinds[k].blank; };
  const auto is_item = [&](size_t k) { return kinds[k].item; };
  const auto label_of = [&](size_t k) { return kinds[k].label; };
  pending_ = start;
  size_t d = 0;
  while (d < n) {
    const std::string_view line = line_text(lines[d]);

    // 1. Labelled list, introduced by its first item or by a lead-in line ending in ":".
    size_t first_item = d;
    bool listed = label_of(d).has_value();
    // A lead-in is a line ending in ":" directly followed by a labelled item. It becomes the
    // heading, and the list then starts at the next line.
    if (!listed && d + 1 < n && label_of(d + 1) && trim_end(line).ends_with(':')) {
      listed = true;
      first_item = d + 1;
    }
    if (listed) {
      std::optional<std::pair<size_t, size_t>> heading_span;
      if (first_item != d) {
        // Keeps the last non-blank sentence of the lead-in line. Example: "Reads files. Options:"
        // gives the heading "Options:".
        for (auto s : breaks_.sentences(text_, lines[d].start, lines[d].end)) {
          if (!trim(text_.substr(s.first, s.second - s.first)).empty()) heading_span = s;
        }
      }
      std::vector<std::string> labels;
      std::unordered_set<std::string_view> seen;
      size_t items = 0;
      size_t k = first_item;
      // Each pass takes one labelled item and its continuation lines. The list ends at a blank
      // line or at an item without a label.
      while (k < n && !blank(k)) {
        const auto label = label_of(k);
        if (!label) break;
        ++items;
        // A repeated label counts as an item but is listed only once.
        if (seen.insert(*label).second) labels.emplace_back(*label);
        ++k;
        while (k < n && !blank(k) && !is_item(k)) ++k;
      }
      DescriptionSegment seg;
      // The first item always has a label and is never blank, so k > first_item and lines[k - 1]
      // exists.
      seg.end = lines[k - 1].end;
      // Two or more items make a labelled summary. A single item becomes an item group whose head
      // is line d, which is the lead-in line when there is one.
      if (items >= 2) {
        seg.start = heading_span ? heading_span->first : lines[first_item].start;
        seg.labels = std::move(labels);
        if (heading_span) {
          seg.heading = std::string(
              trim(text_.substr(heading_span->first, heading_span->second - heading_span->first)));
        }
      } else {
        seg.start = lines[d].start;
        seg.head_end = lines[d].end;
      }
      emit(std::move(seg));
      d = k;
      continue;
    }

    // 2. Indented block: two or more lines indented past the base, blank lines between.
    if (!blank(d) && indentation(line) >= threshold) {
      size_t last = d;
      for (size_t k = d + 1; k < n; ++k) {
        if (blank(k)) continue;
        if (indentation(line_text(lines[k])) < threshold || label_of(k)) break;
        last = k;
      }
      // A lone indented line falls through to the item and prose cases.
      if (last > d) {
        DescriptionSegment seg;
        seg.start = lines[d].start;
        seg.end = lines[last].end;
        seg.is_region = true;
        emit(std::move(seg));
        d = last + 1;
        continue;
      }
    }

    // 3. Item group: a list item and its continuation lines.
    if (is_item(d)) {
      size_t k = d + 1;
      while (k < n && !blank(k) && !is_item(k)) ++k;
      DescriptionSegment seg;
      seg.start = lines[d].start;
      seg.end = lines[k - 1].end;
      seg.head_end = lines[d].end;
      emit(std::move(seg));
      d = k;
      continue;
    }
    // Prose lines emit nothing here: the next `emit` or the final flush cuts them into sentences.
    ++d;  // 4. prose
  }
  // Flushes the prose after the last structured segment of this span.
  sentences(pending_, end);
  pending_ = end;
}

// Built once per process under `call_once`. It is null when ICU fails, and then every `TextBreaks`
// falls back to one span per text.
const icu::BreakIterator* sentence_prototype() {
  static std::once_flag once;
  static icu::BreakIterator* sentence_proto = nullptr;
  std::call_once(once, [] {
    UErrorCode status = U_ZERO_ERROR;
    sentence_proto = icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status);
    if (U_FAILURE(status)) {
      delete sentence_proto;
      sentence_proto = nullptr;
    }
  });
  return sentence_proto;
}

// Boundaries of text after 0 (ending with text.size()); one span when ICU is unavailable.
std::vector<size_t> boundaries(icu::BreakIterator* it, std::string_view text) {
  std::vector<size_t> out;
  if (text.empty()) return out;
  // ICU reports offsets as int32_t; a larger text is taken as one piece.
  if (it && text.size() <= static_cast<size_t>(INT32_MAX)) {
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_SUCCESS(status)) it->setText(&ut, status);
    if (U_SUCCESS(status)) {
      int32_t prev = it->first();
      for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        // A boundary that does not increase or lies past the text ends the scan, which keeps the
        // offsets strictly increasing.
        if (b <= prev || static_cast<size_t>(b) > text.size()) break;
        out.push_back(static_cast<size_t>(b));
        prev = b;
      }
    }
    utext_close(&ut);
  }
  // The last boundary is always text.size(); empty text gives no boundaries.
  if (out.empty() || out.back() != text.size()) out.push_back(text.size());
  return out;
}

}  // namespace

struct TextBreaks::Impl {
  std::unique_ptr<icu::BreakIterator> sentence;
  std::unique_ptr<icu::BreakIterator> word;
};

TextBreaks::TextBreaks() : impl_(std::make_unique<Impl>()) {
  if (const icu::BreakIterator* p = sentence_prototype()) impl_->sentence.reset(p->clone());
}

TextBreaks::~TextBreaks() = default;

// Boundaries are relative to the substring and shifted by `start`, so the pairs tile [start, end).
std::vector<std::pair<size_t, size_t>> TextBreaks::sentences(std::string_view text, size_t start,
                                                             size_t end) {
  std::vector<std::pair<size_t, size_t>> out;
  if (start >= end) return out;
  size_t prev = start;
  for (size_t b : boundaries(impl_->sentence.get(), text.substr(start, end - start))) {
    out.emplace_back(prev, start + b);
    prev = start + b;
  }
  return out;
}

std::vector<size_t> TextBreaks::word_boundaries(std::string_view text) {
  // The plain UAX #29 word rules, as for word lists: ICU's root rules would keep
  // "user@example.com" whole and cut CJK by dictionary.
  if (!impl_->word) impl_->word = new_word_iterator();
  return boundaries(impl_->word.get(), text);
}

bool is_white_space(char32_t c) {
  switch (c) {
    // The explicit list plus U+2000–U+200A; most of these are ICU's White_Space set.
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_all_uppercase(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (!is_uppercase(decode(s, i, len))) return false;
    i += len;
  }
  return true;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  // Counts every byte that is not a continuation byte, which equals the scalar count for valid
  // UTF-8.
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Trims scalar by scalar from the end, decoding each to test it.
    const size_t i = char_start_before(s, s.size());
    size_t len = 0;
    if (!is_white_space(decode(s, i, len))) break;
    s = s.substr(0, i);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {

// Calls f(word) for every maximal run of non-whitespace characters.
template <class F>
void for_each_spaced_word(std::string_view s, F&& f) {
  size_t i = 0;
  size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    bool ws;
    if (c < 0x80) {
      // ASCII fast path: space and 0x09–0x0D are whitespace without decoding.
      ws = c == ' ' || (c >= 0x09 && c <= 0x0D);
    } else {
      ws = is_white_space(decode(s, i, len));
    }
    if (ws && word_start != std::string_view::npos) {
      f(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!ws && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  if (word_start != std::string_view::npos) f(s.substr(word_start));
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  for_each_spaced_word(s, [&](std::string_view w) { words.push_back(w); });
  return words;
}

WordCounts count_words(std::string_view s) {
  WordCounts c;
  for_each_spaced_word(s, [&](std::string_view w) {
    ++c.words;
    c.salient += is_salient_word(w) ? 1 : 0;
  });
  return c;
}

size_t base_indentation(std::string_view text) {
  // The smallest indentation over non-blank lines; 0 when every line is blank.
  std::optional<size_t> best;
  for (const Line& l : split_lines(text, 0, text.size())) {
    std::string_view line = text.substr(l.start, l.end - l.start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank(line)) continue;
    const size_t ind = indentation(line);
    if (!best || ind < *best) best = ind;
  }
  return best.value_or(0);
}

bool is_salient_word(std::string_view word) {
  bool ascii = true;
  bool digit = false;
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    // A backtick, an underscore or "::" anywhere makes a word salient immediately.
    if (c == '`' || c == '_' || (c == ':' && i + 1 < word.size() && word[i + 1] == ':')) return true;
    digit = digit || (c >= '0' && c <= '9');
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (word.ends_with(',')) {
    const std::string_view before = word.substr(0, word.size() - 1);
    for (size_t i = 0; i < before.size();) {
      size_t len = 0;
      if (is_alphanumeric(decode(before, i, len))) return true;
      i += len;
    }
    return false;
  }
  if (digit) return true;
  // Camel-case hump: a lowercase letter anywhere and an uppercase one after the first
  // character; or a hyphen (not first) between two alphanumerics.
  bool lower = false;
  bool upper_after_first = false;
  bool inner_hyphen = false;
  // ASCII words are tested byte by byte without decoding. Examples: "camelCase" and "x-y" are
  // salient, while "Hello", "NOTE" and "-x" are not.
  if (ascii) {
    const auto alnum = [](char c) { return is_alphanumeric(static_cast<unsigned char>(c)); };
    for (size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      lower = lower || (c >= 'a' && c <= 'z');
      upper_after_first = upper_after_first || (i > 0 && c >= 'A' && c <= 'Z');
      inner_hyphen = inner_hyphen || (c == '-' && i > 0 && i + 1 < word.size() &&
                                      alnum(word[i - 1]) && alnum(word[i + 1]));
    }
    return (lower && upper_after_first) || inner_hyphen;
  }
  // Non-ASCII words are decoded first, so the neighbour checks for "-" compare whole scalars.
  std::vector<char32_t> chars;
  for (size_t i = 0; i < word.size();) {
    size_t len = 0;
    chars.push_back(decode(word, i, len));
    i += len;
  }
  for (size_t i = 0; i < chars.size(); ++i) {
    lower = lower || is_lowercase(chars[i]);
    upper_after_first = upper_after_first || (i > 0 && is_uppercase(chars[i]));
    inner_hyphen = inner_hyphen || (chars[i] == '-' && i > 0 && i + 1 < chars.size() &&
                                    is_alphanumeric(chars[i - 1]) && is_alphanumeric(chars[i + 1]));
  }
  return (lower && upper_after_first) || inner_hyphen;
}

std::optional<std::string_view> list_item_text(std::string_view line) {
  const std::string_view t = trim_start(line);
  size_t marker = 0;
  // Markers are "*", "-", "–", "•" (the last two are 3 bytes each), or digits followed by "." or
  // ")". Example: "12) foo" gives marker length 3 and the text "foo".
  if (t.starts_with('*') || t.starts_with('-')) {
    marker = 1;
  } else if (t.starts_with("\u2013") || t.starts_with("\u2022")) {
    marker = 3;
  } else {
    size_t digits = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
    if (digits == 0 || digits >= t.size() || (t[digits] != '.' && t[digits] != ')')) {
      return std::nullopt;
    }
    marker = digits + 1;
  }
  // The marker must be followed by a space or a tab, so "-foo" and "1.5" are not items.
  if (marker >= t.size() || (t[marker] != ' ' && t[marker] != '\t')) return std::nullopt;
  return trim(t.substr(marker));
}

std::optional<std::string_view> list_item_label(std::string_view line) {
  const auto item = list_item_text(line);
  if (!item) return std::nullopt;
  std::string_view label = *item;
  // The label is the text before the first "(", ":" or em dash. Example: "- `path`: file" gives
  // "`path`".
  size_t cut = label.find_first_of("(:");
  const size_t dash = label.find("\u2014");
  // `npos` is the largest value, so the dash wins only when it is found earlier.
  if (dash < cut) cut = dash;
  if (cut != std::string_view::npos) label = label.substr(0, cut);
  label = trim(label);
  if (label.empty()) return std::nullopt;
  const WordCounts c = count_words(label);
  // Every word of the label must be salient, so plain prose items get no label.
  if (c.salient != c.words) return std::nullopt;
  return label;
}

std::string join_labeled_items(const DescriptionSegment& segment) {
  // Gives "heading label1, label2"; with no heading, only the labels.
  std::string out;
  if (segment.heading) {
    out += *segment.heading;
    out.push_back(' ');
  }
  if (segment.labels) {
    for (size_t i = 0; i < segment.labels->size(); ++i) {
      if (i) out += ", ";
      out += (*segment.labels)[i];
    }
  }
  return out;
}

std::vector<DescriptionSegment> segment_description(std::string_view text, TextBreaks& breaks) {
  std::vector<DescriptionSegment> segments;
  // The base indentation comes from the whole text, so every span measures its indented blocks
  // against the same base.
  const size_t base = base_indentation(text);
  Segmenter seg(text, breaks, segments);
  size_t pos = 0;
  // Regions come in text order and do not overlap, so spans and regions alternate and together
  // cover the text.
  for (const Region& r : find_regions(text)) {
    seg.span(pos, r.start, base);
    seg.region(r.start, r.end);
    pos = r.end;
  }
  seg.span(pos, text.size(), base);
  return segments;
}

}  // namespace tersify
