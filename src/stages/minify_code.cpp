#include "stages/minify_code.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "code_fence.h"
#include "pointer_cursor.h"
#include "stages/code_pieces.h"

namespace tersify {

namespace {

bool is_white_space(UChar32 c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Offset of the first byte of `line` that is not leading white space.
size_t skip_white_space(std::string_view line) {
  const auto* s = reinterpret_cast<const uint8_t*>(line.data());
  const int32_t n = static_cast<int32_t>(line.size());
  int32_t i = 0;
  while (i < n) {
    int32_t next = i;
    UChar32 c;
    U8_NEXT(s, next, n, c);
    if (c < 0 || !is_white_space(c)) break;
    i = next;
  }
  return static_cast<size_t>(i);
}

bool ends_in_backslash(std::string_view line) {
  size_t n = line.size();
  // Compilers accept blanks between the backslash and the line break (with a warning).
  while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  return n > 0 && line[n - 1] == '\\';
}

}  // namespace

MinifyCodeStage::MinifyCodeStage(const DenseConfig&, const PieceLimits& limits) : limits_(limits) {}

MinifyCodeStage::MinifyCodeStage(const DenseConfig& config, std::shared_ptr<ParseLedger> parses)
    : MinifyCodeStage(config) {
  parses_ = std::move(parses);
}

std::string minify_code(std::string_view code, const SyntaxTree& tree) {
  // Protected ranges as sorted disjoint intervals, and the offsets of empty ranges,
  // which touch a line only strictly inside it. Lines come in order, so one sweep
  // answers every line.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  std::vector<uint64_t> points;
  walk_tree(tree.root(), [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    if (kind.find("string") != std::string_view::npos || kind.find("heredoc") != std::string_view::npos) {
      const uint64_t s = node_start(n), e = std::min<uint64_t>(node_end(n), code.size());
      if (s < e) {
        ranges.emplace_back(s, e);
      } else if (s <= code.size()) {
        points.push_back(s);
      }
    }
    return true;
  });
  std::sort(ranges.begin(), ranges.end());
  std::sort(points.begin(), points.end());
  size_t merged = 0;
  for (const auto& r : ranges) {
    if (merged > 0 && r.first <= ranges[merged - 1].second) {
      ranges[merged - 1].second = std::max(ranges[merged - 1].second, r.second);
    } else {
      ranges[merged++] = r;
    }
  }
  ranges.resize(merged);
  size_t next_range = 0, next_point = 0;
  // Whether [s, e) overlaps a protected range; s only grows from call to call.
  auto is_protected = [&](uint64_t s, uint64_t e) {
    while (next_range < ranges.size() && ranges[next_range].second <= s) ++next_range;
    while (next_point < points.size() && points[next_point] <= s) ++next_point;
    return (next_range < ranges.size() && ranges[next_range].first < e) ||
           (next_point < points.size() && points[next_point] < e);
  };

  std::string out;
  out.reserve(code.size());
  size_t pos = 0;
  bool continued = false;  // the previous line ended in a backslash
  while (pos < code.size()) {
    size_t nl = code.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
    const std::string_view line = code.substr(pos, end - pos);
    // A backslash-newline splices this line onto the previous one (a macro, a string,
    // a comment): its leading white space is part of that line's text.
    const bool splice = continued;
    continued = ends_in_backslash(line);
    if (splice || is_protected(pos, end)) {
      out.append(line);
    } else {
      const size_t skip = skip_white_space(line);
      if (skip < line.size()) out.append(line.substr(skip));
    }
    pos = end;
  }
  return out;
}

// The minified code of one block, or none when it stays as written.
std::optional<std::string> minify_block_code(std::string_view code, const LangSpec& spec,
                                             const PieceLimits& limits, ParseAccount* account) {
  std::string minified;
  uint64_t errors = 0;
  std::vector<uint64_t> minified_cuts;
  // Big code is minified piece by piece; the lines of a piece are all its own.
  const std::optional<std::vector<uint64_t>> cuts = for_each_code_piece(
      code, spec, limits, [&](uint64_t start, uint64_t end, const SyntaxTree& tree, uint64_t piece_errors) {
        errors += piece_errors;
        if (start > 0) minified_cuts.push_back(minified.size());
        minified += minify_code(code.substr(start, end - start), tree);
      },
      account);
  if (!cuts) {
    minified_cuts.clear();
    std::optional<SyntaxTree> tree = parse_fence_code(spec, code, account);
    if (!tree) return std::nullopt;
    minified = minify_code(code, *tree);
    errors = count_syntax_errors(tree->root());
  }
  if (minified.size() == code.size()) return std::nullopt;
  // Code that parsed as well before stays as it was rather than break; the check parses
  // again, after the tree above is gone.
  if (syntax_errors_in_pieces(spec, minified, minified_cuts, account) > errors) return std::nullopt;
  return minified;
}

std::string minify_fences(std::string_view text, const PieceLimits& limits, ParseLedger* parses) {
  return replace_code_blocks(text, [&](const CodeBlock& f) {
    const LangSpec* spec = plain_opening(f) ? lang_spec_for_tag(f.tag) : nullptr;
    if (!spec) return std::string(text.substr(f.open, f.close - f.open));
    if (!spec->indent_insensitive) return rebuild_fence(f, f.code);
    // A block whose opening run does not start its line stands in a list item or a quote:
    // the indentation before its closing run belongs to that container, and a closing
    // run moved to column 0 would end the item and open a new block there.
    size_t code_end = f.code.size();
    const size_t last_break = f.code.find_last_of('\n');
    if (f.open > f.line && last_break != std::string_view::npos &&
        f.code.find_first_not_of(" \t", last_break + 1) == std::string_view::npos) {
      code_end = last_break + 1;
    }
    ParseAccount* account = parses ? &parses->account(*spec, f.code) : nullptr;
    std::optional<std::string> minified = minify_block_code(f.code.substr(0, code_end), *spec, limits, account);
    if (!minified) return rebuild_fence(f, f.code);
    *minified += f.code.substr(code_end);
    if (parses) parses->carry(*spec, f.code, *minified);
    return rebuild_fence(f, *minified);
  });
}

Status MinifyCodeStage::apply(Request& request, const ProviderAdapter& adapter,
                              std::vector<Json>&) {
  ParseLedger own;
  ParseLedger& parses = parses_ ? *parses_ : own;
  parses.begin_pass();
  EditablePointerCursor cursor(request.body);
  for (const ContentPointer& pointer : editable_pointers(request, adapter)) {
    Json* value = cursor.resolve(pointer);
    const std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    std::string rebuilt = minify_fences(*text, limits_, &parses);
    if (rebuilt != *text) *value = Json::string(std::move(rebuilt));
  }
  return std::nullopt;
}

}  // namespace tersify
