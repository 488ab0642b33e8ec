#include "stages/dedup.h"

#include <algorithm>
#include <unordered_map>

#include "code_fence.h"
#include "json_scan.h"
#include "pointer_cursor.h"
#include "stages/marker_lines.h"
#include "stages/near_index.h"
#include "stages/simhash.h"
#include "stages/structured.h"
#include "stages/unicode_chars.h"
#include "words.h"

namespace tersify {
namespace {

using namespace unicode;

enum class TagKind { None, Opening, Closing };

struct TagLine {
  TagKind kind = TagKind::None;
  std::string_view name;
};

bool is_tag_name_char(char32_t c) {
  return is_alphanumeric(c) || c == '-' || c == '.' || c == ':' || c == '_';
}

TagLine parse_tag_line(std::string_view line) {
  const std::string_view t = trim_white_space(line);
  if (t.size() < 3 || t.front() != '<' || t.back() != '>') return {};
  const std::string_view inside = t.substr(1, t.size() - 2);
  const bool closing = inside.front() == '/';
  const std::string_view region = closing ? inside.substr(1) : inside;
  if (region.empty()) return {};

  size_t end = 0;
  bool first = true;
  while (end < region.size()) {
    size_t next = end;
    const char32_t c = next_char(region, next);
    if (first && !(is_alphabetic(c) || c == '_')) return {};
    if (!is_tag_name_char(c)) break;
    first = false;
    end = next;
  }
  if (end == 0) return {};
  const std::string_view name = region.substr(0, end);
  const std::string_view rest = region.substr(end);

  if (closing) {
    if (!trim_white_space(rest).empty()) return {};
    return {TagKind::Closing, name};
  }
  if (!rest.empty()) {
    size_t after = 0;
    if (!is_white_space(next_char(rest, after))) return {};
    if (rest.find_first_of("<>") != std::string_view::npos) return {};
    const std::string_view trimmed = trim_end_white_space(rest);
    if (!trimmed.empty() && trimmed.back() == '/') return {};  // self-closing
  }
  return {TagKind::Opening, name};
}

struct VectorHash {
  size_t operator()(const std::vector<uint64_t>& v) const {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ v.size();
    for (uint64_t x : v) {
      h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
      h *= 0xff51afd7ed558ccdULL;
    }
    return static_cast<size_t>(h ^ (h >> 33));
  }
};

bool is_blank(std::string_view line) { return trim_white_space(line).empty(); }

// One flag per line: the line holds part of a fenced code block (its fence lines
// included). Code repeats lines by nature; dropping or marking any of them breaks it.
void mark_fenced(std::string_view text, std::span<const std::string_view> lines,
                 const std::vector<FenceSpan>& spans, std::vector<char>& fenced) {
  size_t s = 0;
  for (size_t i = 0; i < lines.size() && s < spans.size(); ++i) {
    const size_t begin = static_cast<size_t>(lines[i].data() - text.data());
    const size_t end = begin + lines[i].size();
    while (s < spans.size() && spans[s].end <= begin) ++s;
    // A line break ends each line; a span reaching it touches the line.
    if (s < spans.size() && spans[s].start <= end) fenced[i] = 1;
  }
}

// One flag per line that dedup writes back as it is and leaves out of every comparison:
// fenced code, and the markers earlier stages wrote, each of which stands for its own
// place in the text (two equal omission markers are two gaps).
std::vector<char> held_lines(std::string_view text, std::span<const std::string_view> lines) {
  std::vector<char> held(lines.size(), 0);
  for (size_t i = 0; i < lines.size(); ++i) held[i] = is_marker_line(lines[i]);
  mark_fenced(text, lines, fence_spans(text), held);
  return held;
}

// One output line: its text and the line break it ends with ("\n", "\r\n", or none at
// the end of the text).
struct OutLine {
  std::string text;
  std::string_view line_break;
};

std::string join_lines(const std::vector<OutLine>& lines) {
  size_t total = 0;
  for (const auto& l : lines) total += l.text.size() + l.line_break.size();
  std::string out;
  out.reserve(total);
  for (const auto& l : lines) {
    out += l.text;
    out += l.line_break;
  }
  return out;
}

// Lines of a text with the break that ends each.
struct TextLines {
  std::vector<std::string_view> lines;  // without their line breaks
  std::vector<std::string_view> breaks;
  std::vector<BlockKey> keys;
  std::vector<char> held;

  size_t size() const { return lines.size(); }
};

// The lines i, i+1, ... whose text, line break and key equal line i's, none of them held.
// A copy with another break (or none, at the end of the text) ends the run: one marked
// line could not give each copy its own break back.
size_t line_run(const TextLines& t, size_t i) {
  size_t r = 1;
  while (i + r < t.size() && t.lines[i + r] == t.lines[i] && t.breaks[i + r] == t.breaks[i] &&
         t.keys[i + r] == t.keys[i] && !t.held[i + r]) {
    ++r;
  }
  return r;
}

// The bytes of lines first .. first + count - 1, their line breaks included.
std::string_view span_text(const TextLines& t, size_t first, size_t count) {
  const std::string_view last = t.breaks[first + count - 1];
  const char* begin = t.lines[first].data();
  return {begin, static_cast<size_t>(last.data() + last.size() - begin)};
}

// A tagged block opening at line i, followed directly by blocks equal to it line breaks
// included: how many there are in all (1 when none follows). A block holding a blank or a
// held line never repeats: its copy could not be told apart from the lines around it.
// `unfit_before[k]`: how many lines before line k are blank or held, so that a nested
// block is checked without walking its lines again.
size_t block_run(const TextLines& t, const std::vector<size_t>& unfit_before, size_t i) {
  const BlockKey& key = t.keys[i];
  if (key.kind != BlockKey::Kind::Block || key.first != i) return 1;
  if (unfit_before[key.last + 1] != unfit_before[key.first]) return 1;
  const size_t size = key.last - key.first + 1;
  size_t r = 1;
  for (size_t next = i + size; next < t.size(); next += size) {
    const BlockKey& other = t.keys[next];
    if (other.kind != BlockKey::Kind::Block || other.first != next || !(other == key)) break;
    if (span_text(t, next, size) != span_text(t, i, size)) break;
    ++r;
  }
  return r;
}

// Runs of equal adjacent lines (and, with `blocks`, of equal adjacent tagged blocks)
// become their first copy marked with the run's length. Copies are equal with their line
// breaks, and every copy stands where the marked line stands, so the text reads back
// exactly.
std::optional<std::string> collapse_runs(const TextLines& t, bool blocks) {
  std::vector<size_t> unfit_before;
  if (blocks) {
    unfit_before.assign(t.size() + 1, 0);
    for (size_t k = 0; k < t.size(); ++k)
      unfit_before[k + 1] = unfit_before[k] + (t.held[k] || is_blank(t.lines[k]) ? 1 : 0);
  }
  std::vector<OutLine> out;
  bool collapsed = false;
  for (size_t i = 0; i < t.size();) {
    if (is_blank(t.lines[i]) || t.held[i]) {
      out.push_back({std::string(t.lines[i]), t.breaks[i]});
      ++i;
      continue;
    }
    if (blocks) {
      if (const size_t r = block_run(t, unfit_before, i); r >= 2) {
        const size_t size = t.keys[i].last - i + 1;
        for (size_t k = i; k < i + size; ++k) {
          out.push_back({duplicate_count_line(t.lines[k], r), t.breaks[k]});
        }
        collapsed = true;
        i += r * size;
        continue;
      }
    }
    const size_t r = line_run(t, i);
    if (r >= 2) {
      out.push_back({duplicate_count_line(t.lines[i], r), t.breaks[i]});
      collapsed = true;
    } else {
      out.push_back({std::string(t.lines[i]), t.breaks[i]});
    }
    i += r;
  }
  if (!collapsed) return std::nullopt;
  return join_lines(out);
}

struct LineKey {
  std::string_view line;
  BlockKey::Kind kind;
  uint64_t id;
  friend bool operator==(const LineKey&, const LineKey&) = default;
};

struct LineKeyHash {
  size_t operator()(const LineKey& k) const {
    const size_t h = std::hash<std::string_view>()(k.line);
    return h ^ (std::hash<uint64_t>()(k.id * 4 + static_cast<uint64_t>(k.kind)) * 0x9e3779b97f4a7c15ULL);
  }
};

// Lossy: later copies of a line, and lines near it by word SimHash, are dropped wherever
// they stand, and the first copy carries the count.
std::optional<std::string> drop_near_copies(const TextLines& t, const DedupOptions& options) {
  constexpr size_t kBlank = static_cast<size_t>(-1);
  struct Entry {
    size_t first_line;
    uint64_t count;
  };
  std::vector<Entry> entries;
  std::vector<size_t> entry_of(t.size(), kBlank);
  std::unordered_map<LineKey, size_t, LineKeyHash> seen;
  NearIndex near(options.near_max_distance);
  bool repeated = false;

  for (size_t i = 0; i < t.size(); ++i) {
    if (is_blank(t.lines[i]) || t.held[i]) continue;
    const LineKey key{t.lines[i], t.keys[i].kind, t.keys[i].id};
    if (auto it = seen.find(key); it != seen.end()) {
      entry_of[i] = it->second;
      ++entries[it->second].count;
      repeated = true;
      continue;
    }
    const uint64_t h = simhash64(lowercase_words(t.lines[i]));
    if (t.keys[i].kind == BlockKey::Kind::None) {
      if (auto j = near.find_first(h)) {
        entry_of[i] = *j;
        ++entries[*j].count;
        seen.emplace(key, *j);
        repeated = true;
        continue;
      }
    }
    near.add(h);
    entry_of[i] = entries.size();
    entries.push_back({i, 1});
    seen.emplace(key, entry_of[i]);
  }
  if (!repeated) return std::nullopt;

  std::vector<OutLine> out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (entry_of[i] == kBlank) {
      out.push_back({std::string(t.lines[i]), t.breaks[i]});
      continue;
    }
    const Entry& e = entries[entry_of[i]];
    if (e.first_line != i) continue;
    out.push_back({e.count == 1 ? std::string(t.lines[i]) : duplicate_count_line(t.lines[i], e.count),
                   t.breaks[i]});
  }
  // The text ends as it ended: with its last line break, or without one.
  if (!out.empty() && t.breaks.back().empty()) out.back().line_break = {};
  return join_lines(out);
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

std::string duplicate_count_line(std::string_view line, uint64_t count) {
  std::string out(line);
  out += " [\u00d7";
  out += std::to_string(count);
  out += ']';
  return out;
}

std::vector<BlockKey> line_block_keys(std::span<const std::string_view> lines) {
  std::vector<BlockKey> keys(lines.size());
  // Blocks are classed by their line ids and the classes of their inner blocks; two
  // blocks are equal text exactly when these sequences are equal, because the tag
  // structure inside a block depends only on its own lines.
  std::unordered_map<std::string_view, uint64_t> line_ids;
  std::unordered_map<std::vector<uint64_t>, uint64_t, VectorHash> block_ids;
  struct Open {
    std::string_view name;
    size_t line;
    std::vector<uint64_t> parts;  // line ids (even) and inner block classes (odd)
  };
  std::vector<Open> stack;
  auto line_token = [&](size_t i) {
    const auto [it, inserted] = line_ids.emplace(lines[i], line_ids.size());
    return it->second << 1;
  };

  for (size_t i = 0; i < lines.size(); ++i) {
    const TagLine tag = parse_tag_line(lines[i]);
    if (tag.kind == TagKind::Closing) {
      keys[i] = {BlockKey::Kind::Unmatched, i, 0, 0};
      if (!stack.empty() && stack.back().name == tag.name) {
        Open open = std::move(stack.back());
        stack.pop_back();
        open.parts.push_back(line_token(i));
        const auto [it, inserted] = block_ids.emplace(std::move(open.parts), block_ids.size());
        const BlockKey key{BlockKey::Kind::Block, it->second, open.line, i};
        keys[open.line] = key;
        keys[i] = key;
        if (!stack.empty()) stack.back().parts.push_back((it->second << 1) | 1);
        continue;
      }
    } else if (tag.kind == TagKind::Opening) {
      keys[i] = {BlockKey::Kind::Unmatched, i, 0, 0};
      stack.push_back({tag.name, i, {line_token(i)}});
      continue;
    }
    if (!stack.empty()) stack.back().parts.push_back(line_token(i));
  }
  return keys;
}

std::optional<std::string> block_key_text(const BlockKey& key,
                                          std::span<const std::string_view> lines) {
  switch (key.kind) {
    case BlockKey::Kind::None:
      return std::nullopt;
    case BlockKey::Kind::Unmatched:
      return std::string("\0unmatched:", 11) + std::to_string(key.id);
    case BlockKey::Kind::Block:
      break;
  }
  std::string out;
  for (size_t i = key.first; i <= key.last && i < lines.size(); ++i) {
    if (i != key.first) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

std::optional<std::string> dedup_text(std::string_view text, const DedupOptions& options) {
  TextLines t;
  t.lines = split_lines(text);
  if (t.lines.size() <= 1) return std::nullopt;
  // A count marker or a dropped line leaves a JSON document invalid; one the JSON
  // stages could not read (too deep for the parser) is left as it is.
  if (is_json_container_text(trim_white_space(text))) return std::nullopt;
  // A TOON table's header counts its rows: a merged run would contradict it.
  if (starts_with_toon_table(text)) return std::nullopt;
  t.breaks.reserve(t.lines.size());
  for (const std::string_view line : t.lines) {
    const size_t end = static_cast<size_t>(line.data() - text.data()) + line.size();
    const size_t nl = text.find('\n', end);
    t.breaks.push_back(nl == std::string_view::npos ? text.substr(end) : text.substr(end, nl + 1 - end));
  }
  t.keys = line_block_keys(t.lines);
  t.held = held_lines(text, t.lines);
  std::optional<std::string> out;
  if (looks_structured(text)) {
    out = collapse_runs(t, false);
  } else if (options.near) {
    out = drop_near_copies(t, options);
  } else {
    out = collapse_runs(t, true);
  }
  if (out && *out == text) return std::nullopt;
  return out;
}

DedupStage::DedupStage(const DenseConfig& config)
    : options_{config.dedup_near, config.dedup_near_max_distance} {}

Status DedupStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  EditablePointerCursor cursor(request.body);
  for (const auto& pointer : editable_pointers(request, adapter)) {
    Json* value = cursor.resolve(pointer);
    std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    if (auto out = dedup_text(*text, options_)) *text = std::move(*out);
  }
  return std::nullopt;
}

}  // namespace tersify
