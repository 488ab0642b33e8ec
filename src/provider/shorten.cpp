#include "provider/shorten.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "code_fence.h"
#include "provider/shorten_segments.h"
#include "utf8_check.h"

namespace tersify {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kGapSeparator = " \u2026 ";
constexpr std::string_view kBlockGapSeparator = "\n\u2026 ";
// Before a kept block, whose opening line must stand alone: the ellipsis ends the line
// before it.
constexpr std::string_view kGapBeforeBlock = " \u2026\n";
constexpr std::string_view kBlockGapBeforeBlock = "\n\u2026\n";

// Every kept piece after the first is charged this much for its separator.
constexpr uint64_t kSeparatorCost = 3;

// Byte length of the UTF-8 sequence that lead byte `c` starts (valid input).
size_t seq_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// Replaces every invalid sequence by U+FFFD so that every later slice is well formed.
std::string repair_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  while (!s.empty()) {
    const auto bad = utf8_error_offset(s);
    if (!bad) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, *bad));
    out += "\xEF\xBF\xBD";
    s.remove_prefix(*bad + 1);
    while (!s.empty() && (static_cast<unsigned char>(s.front()) & 0xC0) == 0x80) s.remove_prefix(1);
  }
  return out;
}

// Byte length of the first `chars` characters of `s` (all of it when shorter).
size_t prefix_bytes(std::string_view s, uint64_t chars) {
  size_t i = 0;
  for (uint64_t n = 0; n < chars && i < s.size(); ++n) i += seq_len(static_cast<unsigned char>(s[i]));
  return std::min(i, s.size());
}

double salient_share(std::string_view text) {
  const WordCounts c = count_words(text);
  if (c.words == 0) return 0.0;
  return static_cast<double>(c.salient) / static_cast<double>(c.words);
}

// A word of the first line like "NOTE:" (two or more uppercase characters, then ":").
bool has_caps_marker(std::string_view first_line) {
  for (std::string_view w : split_words(first_line)) {
    if (!w.ends_with(':')) continue;
    const std::string_view before = w.substr(0, w.size() - 1);
    if (count_chars(before) >= 2 && is_all_uppercase(before)) return true;
  }
  return false;
}

double score(std::string_view text, const DescriptionSegment& seg) {
  if (seg.is_region) return -1.0;
  if (seg.labels) return salient_share(join_labeled_items(seg));
  const std::string_view whole = text.substr(seg.start, seg.end - seg.start);
  if (seg.head_end) {
    const std::string_view line = text.substr(seg.start, *seg.head_end - seg.start);
    const std::string_view first = list_item_text(line).value_or(line);
    const std::vector<std::string_view> words = split_words(first);
    for (size_t i = 0; i < words.size() && i < 2; ++i) {
      if (words[i].find_first_of("({") != std::string_view::npos) return -1.0;  // code-like
    }
    return (has_caps_marker(first) ? 1.0 : 0.0) + salient_share(whole);
  }
  return salient_share(whole);
}

// "heading label1, label2, …" with as many labels as fit in `room`; empty if none does.
std::string partial_summary(const DescriptionSegment& seg, uint64_t room) {
  std::string out;
  if (seg.heading) {
    out = *seg.heading;
    out.push_back(' ');
  }
  uint64_t chars = count_chars(out);
  bool any = false;
  for (const std::string& label : *seg.labels) {
    const uint64_t n = count_chars(label);
    if (!any) {
      if (chars + n + 3 > room) return {};
      out += label;
      chars += n;
      any = true;
    } else {
      if (chars + 2 + n + 3 > room) break;
      out += ", ";
      out += label;
      chars += 2 + n;
    }
  }
  if (!any) return {};
  out += ", ";
  out += kEllipsis;
  return out;
}

// The first line of an item group, cut to whole sentences that fit `room`; empty when
// not even the first sentence fits.
std::string item_head(std::string_view text, const DescriptionSegment& seg, uint64_t room,
                      TextBreaks& breaks) {
  std::string_view head = trim_end(text.substr(seg.start, *seg.head_end - seg.start));
  if (count_chars(head) > room) {
    uint64_t total = 0;
    size_t cut = 0;
    for (auto [a, b] : breaks.sentences(text, seg.start, seg.start + head.size())) {
      const uint64_t n = count_chars(text.substr(a, b - a));
      if (total + n > room) break;
      total += n;
      cut = b;
    }
    if (cut == 0) return {};
    head = trim_end(text.substr(seg.start, cut - seg.start));
  }
  return std::string(head);
}

// Whole lines, else whole word pieces, else characters: the longest start of `text`
// that fits `max_chars`.
std::string_view cut_prefix(std::string_view text, uint64_t max_chars,
                            const std::vector<size_t>& word_bounds) {
  size_t taken = 0;
  uint64_t chars = 0;
  while (taken < text.size()) {
    const size_t nl = text.find('\n', taken);
    const size_t stop = nl == std::string_view::npos ? text.size() : nl + 1;
    const uint64_t n = count_chars(text.substr(taken, stop - taken));
    if (chars + n > max_chars) break;
    chars += n;
    taken = stop;
  }
  if (taken == 0) {
    chars = 0;
    size_t prev = 0;
    for (size_t b : word_bounds) {
      const uint64_t n = count_chars(text.substr(prev, b - prev));
      if (chars + n > max_chars) break;
      chars += n;
      taken = prev = b;
    }
  }
  if (taken > 0) return trim_end(text.substr(0, taken));
  return text.substr(0, prefix_bytes(text, max_chars));
}

// The lines that close what `text` leaves open, each after a line break, then a last
// line break: the code block, then the tag block around it.
std::string closing_lines_of(std::string_view text) {
  std::string out;
  const std::vector<CodeBlock> blocks = find_code_blocks(text);
  if (!blocks.empty() && !blocks.back().closed) {
    out += '\n';
    out.append(blocks.back().run, blocks.back().mark);
  }
  if (const auto tag = open_tag_block(text)) {
    out += "\n</";
    out += *tag;
    out += '>';
  }
  if (!out.empty()) out += '\n';
  return out;
}

// What closes the blocks that `kept` leaves open; empty when nothing is open. The
// closing lines give the last kept line a line after it, which can make that line open
// a block of its own ("Run: ```sh"): that one is closed too.
std::string closing_lines(std::string_view kept) {
  if (closing_lines_of(kept).empty()) return {};
  return closing_lines_of(std::string(kept) + "\n\n");
}

// Whether the last line of `piece` is a fence or closing-tag line: anything written
// after it on the same line would keep it from closing its block.
bool ends_with_block_line(std::string_view piece) {
  const size_t nl = piece.rfind('\n');
  const std::string_view last = trim(nl == std::string_view::npos ? piece : piece.substr(nl + 1));
  return is_fence_line(last) || (last.starts_with("</") && last.ends_with('>'));
}

// The hard cut, then "…". A cut inside a code or tag block gets the block's closing
// lines, and the cut is taken that much shorter so that they fit the budget too.
std::string hard_cut(std::string_view text, uint64_t max_chars, TextBreaks& breaks) {
  const std::vector<size_t> word_bounds = breaks.word_boundaries(text);
  std::string_view kept = cut_prefix(text, max_chars, word_bounds);
  std::string closing = closing_lines(kept);
  if (!closing.empty()) {
    const uint64_t n = count_chars(closing);
    kept = cut_prefix(text, max_chars > n ? max_chars - n : 0, word_bounds);
    closing = closing_lines(kept);
  }
  std::string out(kept);
  out += closing;
  // An ellipsis on the closing line would keep it from closing: it goes on its own line.
  if (closing.empty() && !closing_lines(out + std::string(kEllipsis)).empty()) out += '\n';
  out += kEllipsis;
  return out;
}

enum class Outcome { Dropped, Whole, Replaced };

}  // namespace

void shorten_description(std::string& text, uint64_t max_chars) {
  if (count_chars(text) <= max_chars) return;
  if (!is_valid_utf8(text)) text = repair_utf8(text);
  const std::string_view src = text;

  TextBreaks breaks;
  const std::vector<DescriptionSegment> segs = segment_description(src, breaks);
  const size_t n = segs.size();
  std::vector<uint64_t> length(n);
  for (size_t i = 0; i < n; ++i) {
    length[i] = count_chars(trim_end(src.substr(segs[i].start, segs[i].end - segs[i].start)));
  }
  if (n == 0 || length[0] > max_chars) {
    text = hard_cut(src, max_chars, breaks);
    return;
  }

  std::vector<double> scores(n);
  std::vector<size_t> order;
  order.reserve(n - 1);
  for (size_t i = 1; i < n; ++i) {
    scores[i] = score(src, segs[i]);
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });

  std::vector<Outcome> outcome(n, Outcome::Dropped);
  std::vector<std::string> replacement(n);
  outcome[0] = Outcome::Whole;
  uint64_t used = length[0];
  const auto room_after = [&](uint64_t charge) {
    return used + charge > max_chars ? 0 : max_chars - (used + charge);
  };
  for (size_t i : order) {
    // Every piece is at least one character plus its separator: once that no longer
    // fits, the rest is dropped.
    if (used + kSeparatorCost + 1 > max_chars) break;
    const DescriptionSegment& seg = segs[i];
    if (used + kSeparatorCost + length[i] <= max_chars) {
      outcome[i] = Outcome::Whole;
      used += length[i] + kSeparatorCost;
    } else if (seg.labels) {
      const uint64_t room = room_after(kSeparatorCost);
      std::string summary = join_labeled_items(seg);
      if (count_chars(summary) > room) summary = partial_summary(seg, room);
      if (!summary.empty()) {
        used += count_chars(summary) + kSeparatorCost;
        replacement[i] = std::move(summary);
        outcome[i] = Outcome::Replaced;
      }
    } else if (seg.head_end) {
      std::string head = item_head(src, seg, room_after(kSeparatorCost + 1), breaks);
      if (!head.empty()) {
        used += count_chars(head) + kSeparatorCost + 1;
        head += kEllipsis;
        replacement[i] = std::move(head);
        outcome[i] = Outcome::Replaced;
      }
    }
  }

  std::string out;
  out.reserve(std::min<uint64_t>(src.size(), max_chars * 4 + 16));
  size_t next_after_kept = 0;  // index that directly follows the last kept segment
  // A kept block's closing line must stay alone on its line: what follows it starts on
  // the next one.
  bool after_block = false;
  for (size_t i = 0; i < n;) {
    if (outcome[i] == Outcome::Dropped) {
      ++i;
      continue;
    }
    if (!out.empty()) {
      const bool gap = i != next_after_kept;
      if (outcome[i] == Outcome::Whole && segs[i].is_region) {
        out += !gap ? std::string_view("\n") : after_block ? kBlockGapBeforeBlock : kGapBeforeBlock;
      } else if (after_block) {
        out += !gap ? std::string_view("\n") : kBlockGapSeparator;
      } else {
        out += !gap ? std::string_view(" ") : kGapSeparator;
      }
    }
    if (outcome[i] == Outcome::Whole) {
      size_t j = i;
      while (j + 1 < n && outcome[j + 1] == Outcome::Whole) ++j;
      const std::string_view run = trim_end(src.substr(segs[i].start, segs[j].end - segs[i].start));
      out += run;
      after_block = segs[j].is_region && ends_with_block_line(run);
      i = j + 1;
    } else {
      out += replacement[i];
      after_block = false;
      ++i;
    }
    next_after_kept = i;
  }
  const bool ellipsis =
      outcome[n - 1] == Outcome::Dropped ||
      (outcome[n - 1] == Outcome::Replaced && !replacement[n - 1].ends_with(kEllipsis));
  std::string ending;
  if (ellipsis) ending = after_block ? "\n\u2026" : kEllipsis;
  // Cuts can also make a line open or stop closing a block that the input reads
  // otherwise (a "```" whose partner stood later on the line, an ellipsis after a
  // closing line): when the input leaves nothing open, neither does the output.
  if (closing_lines(std::string(out) + ending).empty() || !closing_lines(src).empty()) {
    out += ending;
  } else if (ellipsis && closing_lines(out + "\n\u2026").empty()) {
    out += "\n\u2026";
  } else {
    std::string closing = closing_lines(out);
    if (!ellipsis && !closing.empty()) closing.pop_back();  // its last line break
    // Closing lines past the budget: the hard cut keeps of the block only what fits
    // with them, or none of it.
    if (count_chars(out) + count_chars(closing) - (ellipsis ? 1 : 0) > max_chars) {
      text = hard_cut(src, max_chars, breaks);
      return;
    }
    out += closing;
    if (ellipsis) out += kEllipsis;
  }
  text = std::move(out);
}

}  // namespace tersify
