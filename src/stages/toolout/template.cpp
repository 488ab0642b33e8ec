#include "stages/toolout/template.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <unordered_map>

#include "ascii_words.h"
#include "chacha.h"
#include "code_fence.h"
#include "pattern.h"
#include "siphash.h"
#include "stages/toolout/lines.h"
#include "stages/toolout/slots.h"
#include "stages/toolout/variable_tokens.h"
#include "stages/unicode_chars.h"

namespace tersify {
namespace {

constexpr size_t kMinGroup = 3;
constexpr size_t kBucketLimit = 512;
constexpr size_t kHashCount = 64;
// Similarity >= 0.9 of 64 components: 58 equal, so at most 6 may differ.
constexpr size_t kMaxDifferent = 6;
constexpr size_t kTemplateSample = 10;
constexpr uint32_t kMersenne31 = 0x7FFFFFFFu;  // 2^31 - 1
constexpr std::string_view kPlaceholder = "{}";
constexpr std::string_view kFoldMark = "[\xC3\x97";  // "[×"

// Fixed forever: changing it changes which lines fold.
constexpr ChaCha12Rng::Seed kMinHashSeed = {
    't', 'e', 'r', 's', 'i', 'f', 'y', '-', 't', 'e', 'm', 'p', 'l', 'a', 't', 'e',
    '-', 'm', 'i', 'n', 'h', 'a', 's', 'h', '-', 's', 'e', 'e', 'd', '-', '0', '1'};

// Lines split at line feeds; one carriage return at a line end is dropped and a final
// line feed does not start an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = next;
  }
  return lines;
}

template <class Lines>
std::string join_lines(const Lines& lines) {
  size_t total = 0;
  for (const auto& l : lines) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

std::string fold_line(std::string_view template_text, size_t count, std::string_view summary) {
  std::string out;
  out.reserve(template_text.size() + summary.size() + 32);
  out.append(template_text);
  out.append(" [\xC3\x97");
  out.append(std::to_string(count));
  out.append(": ");
  out.append(summary);
  out.push_back(']');
  return out;
}

size_t cost_of(const std::vector<std::string_view>& lines, const std::vector<size_t>& members) {
  size_t total = 0;
  for (size_t i : members) total += lines[i].size() + 1;
  return total;
}

struct ShapeKey {
  uint64_t words = 0;
  std::array<char32_t, 5> chars{};
  bool operator==(const ShapeKey&) const = default;
};

struct ShapeKeyHash {
  size_t operator()(const ShapeKey& k) const {
    uint64_t h = k.words * 0x9E3779B97F4A7C15ULL;
    for (char32_t c : k.chars) h = (h ^ c) * 0x100000001B3ULL;
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

ShapeKey shape_key(std::string_view line, std::vector<char32_t>& scratch) {
  if (is_all_ascii(line)) {
    // One character per byte: no decoding.
    uint64_t words = 0;
    bool in_word = false;
    for (char c : line) {
      const bool white = c == ' ' || (c >= '\t' && c <= '\r');
      if (!white && !in_word) ++words;
      in_word = !white;
    }
    const size_t n = line.size();
    auto at = [&](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(line[i])); };
    ShapeKey key;
    key.words = words;
    key.chars = {at(0), at((n - 1) / 4), at((2 * n - 2) / 4), at((3 * n - 3) / 4), at(n - 1)};
    return key;
  }
  scratch.clear();
  // The words are counted as whitespace_words splits them, in the same decoding pass.
  uint64_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < line.size();) {
    const char32_t c = unicode::next_char(line, i);
    scratch.push_back(c);
    const bool white = unicode::is_white_space(c);
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  const size_t n = scratch.size();  // >= 1: blank lines are never keyed
  ShapeKey key;
  key.words = words;
  key.chars = {scratch[0], scratch[(n - 1) / 4], scratch[(2 * n - 2) / 4], scratch[(3 * n - 3) / 4],
               scratch[n - 1]};
  return key;
}

using Signature = std::array<uint32_t, kHashCount>;

struct MinHashParams {
  std::array<uint32_t, kHashCount> a{};
  std::array<uint32_t, kHashCount> b{};
};

MinHashParams draw_params() {
  ChaCha12Rng rng(kMinHashSeed);
  MinHashParams p;
  for (uint32_t& a : p.a) a = rng.uniform_u32(1, kMersenne31 - 1);
  for (uint32_t& b : p.b) b = rng.uniform_u32(0, kMersenne31 - 1);
  return p;
}

Signature signature_of(std::string_view line, const MinHashParams& params) {
  Signature sig{};
  const MaskedLine masked = mask_variables(line);
  const std::vector<std::string_view> tokens = whitespace_words(masked.template_text);
  if (tokens.empty()) return sig;
  sig.fill(UINT32_MAX);
  for (std::string_view token : tokens) {
    SipHasher hasher(0, 0, 2, 4);
    hasher.write(token);
    hasher.write_byte(0xFF);
    const uint32_t x = static_cast<uint32_t>(hasher.finish());
    for (size_t k = 0; k < kHashCount; ++k) {
      const uint32_t h = (params.a[k] * x + params.b[k]) % kMersenne31;
      sig[k] = std::min(sig[k], h);
    }
  }
  return sig;
}

bool similar(const Signature& x, const Signature& y) {
  // Sixteen components at a time without a branch each; most pairs differ early.
  size_t different = 0;
  for (size_t k = 0; k < kHashCount; k += 16) {
    for (size_t j = k; j < k + 16; ++j) different += x[j] != y[j];
    if (different > kMaxDifferent) return false;
  }
  return true;
}

size_t find_root(std::vector<size_t>& parent, size_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

void unite(std::vector<size_t>& parent, size_t x, size_t y) {
  const size_t rx = find_root(parent, x), ry = find_root(parent, y);
  if (rx == ry) return;
  // The smaller index stays root, so a cluster's root is its first bucket.
  if (rx < ry) {
    parent[ry] = rx;
  } else {
    parent[rx] = ry;
  }
}

// Word majority over the first sample lines; adjacent slots merge into one "{}".
std::string cluster_template(const std::vector<std::string_view>& lines,
                             const std::vector<size_t>& members) {
  const size_t s = std::min(members.size(), kTemplateSample);
  std::vector<std::vector<std::string_view>> samples;
  samples.reserve(s);
  size_t longest = 0;
  for (size_t i = 0; i < s; ++i) {
    samples.push_back(whitespace_words(lines[members[i]]));
    longest = std::max(longest, samples.back().size());
  }
  const size_t threshold = std::max<size_t>((s + 1) / 2, 1);
  std::vector<std::string_view> elements;
  for (size_t p = 0; p < longest; ++p) {
    // At most 10 samples: a quadratic count is cheaper than a map. Ties go to the
    // word seen first.
    std::string_view best;
    size_t best_count = 0;
    for (size_t i = 0; i < s; ++i) {
      if (samples[i].size() <= p) continue;
      const std::string_view word = samples[i][p];
      size_t count = 0;
      for (size_t j = 0; j < s; ++j) {
        if (samples[j].size() > p && samples[j][p] == word) ++count;
      }
      if (count > best_count) {
        best = word;
        best_count = count;
      }
    }
    if (best_count >= threshold) {
      elements.push_back(best);
    } else if (elements.empty() || elements.back() != kPlaceholder) {
      elements.push_back(kPlaceholder);
    }
  }
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.append(elements[i]);
  }
  return out;
}

bool looks_variable(std::string_view value) {
  if (value.empty()) return false;
  for (char c : value) {
    if (c >= '0' && c <= '9') return true;
  }
  return variable_token_regex().contains(value);
}

// At least one slot where half or more of the present values look variable.
bool passes_slot_test(const SlotRows& rows) {
  size_t k_count = 0;
  for (const auto& row : rows) k_count = std::max(k_count, row.size());
  for (size_t k = 0; k < k_count; ++k) {
    size_t present = 0, variable = 0;
    for (const auto& row : rows) {
      if (row.size() <= k) continue;
      ++present;
      if (looks_variable(row[k])) ++variable;
    }
    if (present >= 1 && 2 * variable >= present) return true;
  }
  return false;
}

struct PassOne {
  std::vector<std::string> owned;        // folds written by this pass
  std::vector<std::string_view> lines;   // into the input text or `owned`
  std::vector<char> fixed;               // per line, when the text holds fence lines
  bool changed = false;
};

// Lines no fold may take: fence lines, and every line of a closed fenced block, which a
// cut keeps byte for byte or leaves out. Empty when the text has no fence line.
std::vector<char> fenced_lines(const std::vector<std::string_view>& lines) {
  const std::vector<FenceBlock> blocks = fence_blocks(lines);
  if (blocks.empty()) return {};
  std::vector<char> fixed(lines.size(), 0);
  for (const FenceBlock& b : blocks) {
    if (b.closed) {
      std::fill(fixed.begin() + static_cast<std::ptrdiff_t>(b.open),
                fixed.begin() + static_cast<std::ptrdiff_t>(b.last + 1), 1);
      continue;
    }
    for (size_t i = b.open; i <= b.last; ++i) fixed[i] = is_fence_line(lines[i]);
  }
  return fixed;
}

// The masked template of `line` (MaskedLine::template_text) written into `out`, whose
// buffer is reused from line to line.
// Runs of consecutive lines with one masked template. Only the templates of two lines
// are held at a time; the values are taken for the lines of a run long enough to fold.
void fold_runs(const std::vector<std::string_view>& lines, const std::vector<char>& fixed,
               PassOne& out) {
  // Folds are stored before any view into them is taken (no reallocation later).
  out.owned.reserve(lines.size() / kMinGroup + 1);
  auto is_fixed = [&](size_t i) { return !fixed.empty() && fixed[i]; };
  auto emit = [&](std::string_view line, bool fixed_line) {
    out.lines.push_back(line);
    if (!fixed.empty()) out.fixed.push_back(fixed_line);
  };
  std::string current, next;
  if (!lines.empty()) mask_template_into(lines[0], current);
  size_t i = 0;
  while (i < lines.size()) {
    size_t j = i + 1;
    bool next_read = false;  // `next` holds the template of line j
    if (!is_fixed(i)) {
      for (; j < lines.size() && !is_fixed(j); ++j) {
        mask_template_into(lines[j], next);
        next_read = true;
        if (next != current) break;
        next_read = false;
      }
    }
    const size_t run = j - i;
    bool folded = false;
    if (run >= kMinGroup && current.find(kPlaceholder) != std::string::npos) {
      SlotRows rows;
      rows.reserve(run);
      size_t cost = 0;
      for (size_t r = i; r < j; ++r) {
        rows.push_back(mask_variables(lines[r]).values);
        cost += lines[r].size() + 1;
      }
      std::string fold = fold_line(current, run, summarize_slots(rows, run));
      if (fold.size() < cost) {
        out.owned.push_back(std::move(fold));
        emit(out.owned.back(), false);
        out.changed = true;
        folded = true;
      }
    }
    if (!folded) {
      for (size_t r = i; r < j; ++r) emit(lines[r], is_fixed(r));
    }
    i = j;
    if (i < lines.size() && !next_read) mask_template_into(lines[i], next);
    current.swap(next);  // the template of line j
  }
}

}  // namespace

const Regex& variable_token_regex() {
  static const Regex re = Regex::must_compile(
      R"("[^"]*")"
      R"(|\d{4}-\d{2}-\d{2}[T ]\d{2}:\d{2}:\d{2}(?:\.\d+)?(?:Z|[+-]\d{2}:?\d{2})?)"
      R"(|\b[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\b)"
      R"(|\b0x[0-9a-fA-F]+\b)"
      R"(|\b[0-9a-fA-F]{12,}\b)"
      R"(|\b\d{1,3}(?:\.\d{1,3}){3}\b)"
      R"(|\d+(?:\.\d+)?)");
  return re;
}

void push_collapsing_whitespace(std::string& out, std::string_view text) {
  bool collapsed = !out.empty() && out.back() == ' ';
  // Characters other than white space are copied as their original bytes (also for
  // invalid UTF-8, decoded as U+FFFD), a whole run at a time.
  size_t run = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = unicode::next_char(text, i);
    if (unicode::is_white_space(c)) {
      out.append(text.substr(run, start - run));
      if (start > run) collapsed = false;
      if (!collapsed) out.push_back(' ');
      collapsed = true;
      run = i;
    }
  }
  out.append(text.substr(run));
}

namespace {

// whitespace_words written over `words`, whose buffer is reused from line to line.
void whitespace_words_into(std::string_view text, std::vector<std::string_view>& words) {
  words.clear();
  if (is_all_ascii(text)) {
    size_t i = 0;
    const size_t n = text.size();
    auto white = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (i < n) {
      while (i < n && white(text[i])) ++i;
      const size_t start = i;
      while (i < n && !white(text[i])) ++i;
      if (i > start) words.push_back(text.substr(start, i - start));
    }
    return;
  }
  size_t word_start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = unicode::next_char(text, i);
    if (unicode::is_white_space(c)) {
      if (word_start != std::string_view::npos) {
        words.push_back(text.substr(word_start, start - word_start));
        word_start = std::string_view::npos;
      }
    } else if (word_start == std::string_view::npos) {
      word_start = start;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
}

}  // namespace

std::vector<std::string_view> whitespace_words(std::string_view text) {
  std::vector<std::string_view> words;
  whitespace_words_into(text, words);
  return words;
}

MaskedLine mask_variables(std::string_view line) {
  MaskedLine masked;
  masked.template_text.reserve(line.size());
  size_t last = 0;
  for_each_variable_token(line, variable_token_regex(), [&](size_t start, size_t end) {
    push_collapsing_whitespace(masked.template_text, line.substr(last, start - last));
    masked.template_text.append(kPlaceholder);
    masked.values.emplace_back(line.substr(start, end - start));
    last = end;
  });
  push_collapsing_whitespace(masked.template_text, line.substr(last));
  return masked;
}

void mask_template_into(std::string_view line, std::string& out) {
  out.clear();
  size_t last = 0;
  for_each_variable_token(line, variable_token_regex(), [&](size_t start, size_t end) {
    push_collapsing_whitespace(out, line.substr(last, start - last));
    out.append(kPlaceholder);
    last = end;
  });
  push_collapsing_whitespace(out, line.substr(last));
}

namespace {

std::vector<std::string_view> template_tokens(std::string_view template_text) {
  std::vector<std::string_view> tokens;
  for (size_t start = 0; start <= template_text.size();) {
    size_t end = template_text.find(' ', start);
    if (end == std::string_view::npos) end = template_text.size();
    if (end > start) tokens.push_back(template_text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// slot_values with the template already split at its spaces (once per cluster).
std::vector<std::string> slot_values_of(const std::vector<std::string_view>& tokens,
                                        std::string_view line,
                                        std::vector<std::string_view>& words) {
  whitespace_words_into(line, words);
  std::vector<std::string> values;
  size_t p = 0;
  for (size_t t = 0; t < tokens.size(); ++t) {
    if (tokens[t] != kPlaceholder) {
      if (p < words.size() && words[p] == tokens[t]) ++p;
      continue;
    }
    size_t stop = words.size();
    for (size_t u = t + 1; u < tokens.size(); ++u) {
      if (tokens[u] == kPlaceholder) continue;
      // The next literal; without a later word equal to it the rest is taken.
      for (size_t q = p; q < words.size(); ++q) {
        if (words[q] == tokens[u]) {
          stop = q;
          break;
        }
      }
      break;
    }
    std::string value;
    for (size_t q = p; q < stop; ++q) {
      if (q > p) value.push_back(' ');
      value.append(words[q]);
    }
    values.push_back(std::move(value));
    p = stop;
  }
  return values;
}

}  // namespace

std::vector<std::string> slot_values(std::string_view template_text, std::string_view line) {
  std::vector<std::string_view> words;
  return slot_values_of(template_tokens(template_text), line, words);
}

FoldedLines fold_template_lines(std::string_view text) {
  std::vector<std::string_view> input = split_lines(text);
  const std::vector<char> fixed =
      input.size() < kMinGroup ? std::vector<char>() : fenced_lines(input);
  FoldedLines out = FoldedLines::fold(std::move(input), fixed);
  // Repeats inside fenced blocks count as repeats, though they stay as they are.
  out.repeats_ =
      out.changed_ || (!fixed.empty() && FoldedLines::fold(split_lines(text), {}).changed_);
  return out;
}

FoldedLines FoldedLines::fold(std::vector<std::string_view> input, const std::vector<char>& fixed) {
  FoldedLines out;
  if (input.size() < kMinGroup) {
    out.parts_ = std::move(input);
    return out;
  }

  PassOne one;
  fold_runs(input, fixed, one);
  out.changed_ = one.changed;
  out.first_folds_ = std::move(one.owned);  // moving keeps the views into the folds
  // Pass 2 reads the pass-1 lines directly: splitting their joined text again would
  // drop a second carriage return or a final empty line.
  const std::vector<std::string_view>& lines = one.lines;
  if (lines.size() < kMinGroup) {
    out.parts_ = std::move(one.lines);
    return out;
  }

  // Bucketing by coarse shape; only the first 512 shapes take part.
  std::unordered_map<ShapeKey, size_t, ShapeKeyHash> bucket_of;
  std::vector<std::vector<size_t>> buckets;
  std::vector<char32_t> scratch;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (unicode::trim_white_space(line).empty() || line.find(kFoldMark) != std::string_view::npos ||
        (!one.fixed.empty() && one.fixed[i])) {
      continue;
    }
    const ShapeKey key = shape_key(line, scratch);
    auto it = bucket_of.find(key);
    if (it == bucket_of.end()) {
      if (buckets.size() == kBucketLimit) continue;
      it = bucket_of.emplace(key, buckets.size()).first;
      buckets.emplace_back();
    }
    buckets[it->second].push_back(i);
  }

  const MinHashParams params = draw_params();
  std::vector<Signature> signatures;
  signatures.reserve(buckets.size());
  for (const auto& bucket : buckets) signatures.push_back(signature_of(lines[bucket.front()], params));

  std::vector<size_t> parent(buckets.size());
  for (size_t b = 0; b < parent.size(); ++b) parent[b] = b;
  for (size_t b = 0; b < buckets.size(); ++b) {
    for (size_t c = b + 1; c < buckets.size(); ++c) {
      if (similar(signatures[b], signatures[c])) unite(parent, b, c);
    }
  }
  std::vector<std::vector<size_t>> clusters(buckets.size());  // indexed by root
  for (size_t b = 0; b < buckets.size(); ++b) {
    auto& members = clusters[find_root(parent, b)];
    members.insert(members.end(), buckets[b].begin(), buckets[b].end());
  }

  // Folds by the index of the line each replaces; there are at most 512.
  std::vector<std::pair<size_t, std::string>> replacements;
  std::vector<char> dropped(lines.size(), 0);
  bool folded = false;
  std::vector<std::string_view> words;  // of one line at a time
  for (auto& members : clusters) {
    if (members.size() < kMinGroup) continue;
    std::sort(members.begin(), members.end());
    const std::string tmpl = cluster_template(lines, members);
    if (tmpl.find(kPlaceholder) == std::string::npos) continue;
    SlotRows rows;
    rows.reserve(members.size());
    const std::vector<std::string_view> tokens = template_tokens(tmpl);
    for (size_t i : members) rows.push_back(slot_values_of(tokens, lines[i], words));
    if (!passes_slot_test(rows)) continue;
    std::string fold = fold_line(tmpl, members.size(), summarize_slots(rows, members.size()));
    if (fold.size() >= cost_of(lines, members)) continue;
    replacements.emplace_back(members.front(), std::move(fold));
    for (size_t k = 1; k < members.size(); ++k) dropped[members[k]] = 1;
    folded = true;
  }
  if (!folded) {
    out.parts_ = std::move(one.lines);
    return out;
  }

  std::sort(replacements.begin(), replacements.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> result;
  result.reserve(lines.size());
  auto next = replacements.begin();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (dropped[i]) continue;
    if (next != replacements.end() && next->first == i) {
      result.push_back(next->second);
      ++next;
    } else {
      result.push_back(lines[i]);
    }
  }
  out.other_folds_ = std::move(replacements);
  out.parts_ = std::move(result);
  out.changed_ = true;
  return out;
}

std::string FoldedLines::text() const { return join_lines(parts_); }

std::vector<std::string_view> FoldedLines::lines() const {
  // No part holds a line feed; in the joined text every part but the last loses one
  // carriage return before its line feed, and an empty last part is no line.
  std::vector<std::string_view> lines;
  lines.reserve(parts_.size());
  for (size_t i = 0; i < parts_.size(); ++i) {
    std::string_view part = parts_[i];
    if (i + 1 == parts_.size()) {
      if (!part.empty()) lines.push_back(part);
      break;
    }
    if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    lines.push_back(part);
  }
  return lines;
}

FoldResult fold_templates(std::string_view text) {
  const FoldedLines folded = fold_template_lines(text);
  // Too few lines to fold: the text as it is.
  if (!folded.changed() && tool_line_count(text) < kMinGroup) return {std::string(text), false};
  return {folded.text(), folded.changed()};
}

}  // namespace tersify
