#include "stages/functions.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "utf8_check.h"

namespace tersify {

namespace {

struct Char {
  UChar32 c;
  size_t begin, end;  // bytes of the character in the identifier
};

std::vector<Char> decode(std::string_view text) {
  std::vector<Char> out;
  out.reserve(text.size());
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < n) {
    const int32_t begin = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;
    out.push_back({c, static_cast<size_t>(begin), static_cast<size_t>(i)});
  }
  return out;
}

bool is_alnum(UChar32 c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_upper(UChar32 c) { return c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isUUppercase(c); }
bool is_lower(UChar32 c) { return c < 0x80 ? (c >= 'a' && c <= 'z') : u_isULowercase(c); }

// Appends the full lower-case mapping of each character on its own (no context rules);
// returns the number of characters appended.
size_t append_lower(const std::vector<Char>& chars, size_t from, size_t to, std::string& out) {
  size_t count = 0;
  for (size_t k = from; k < to; ++k) {
    const UChar32 c = chars[k].c;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
      ++count;
      continue;
    }
    icu::UnicodeString one(c);
    one.toLower(icu::Locale::getRoot());
    one.toUTF8String(out);
    count += static_cast<size_t>(one.countChar32());
  }
  return count;
}

void add_lowered(const std::vector<Char>& chars, size_t from, size_t to, WordSet& out) {
  std::string word;
  if (append_lower(chars, from, to, word) >= 2) out.insert(std::move(word));
}

uint64_t count_lines(std::string_view code, uint64_t start, uint64_t end) {
  if (end > code.size()) end = code.size();
  if (start >= end) return 0;
  const std::string_view text = code.substr(start, end - start);
  uint64_t lines = static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
  if (text.back() != '\n') ++lines;
  return lines;
}

std::optional<TSNode> find_body(TSNode node, const LangSpec& spec) {
  if (!spec.body_field.empty()) {
    std::optional<TSNode> body = node_field(node, spec.body_field);
    if (body && spec.is_body_kind(node_kind(*body))) return body;
    return std::nullopt;
  }
  // A cursor: indexed child access restarts from the first child each time.
  std::optional<TSNode> body;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      TSNode child = ts_tree_cursor_current_node(&cursor);
      if (spec.is_body_kind(node_kind(child))) {
        body = child;
        break;
      }
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return body;
}

std::string_view node_text(TSNode node, std::string_view code) {
  const uint64_t s = node_start(node), e = node_end(node);
  if (s >= e || e > code.size()) return {};
  return code.substr(s, e - s);
}

}  // namespace

void identifier_subwords(std::string_view identifier, WordSet& out) {
  const std::vector<Char> chars = decode(identifier);
  add_lowered(chars, 0, chars.size(), out);
  size_t k = 0;
  while (k < chars.size()) {
    while (k < chars.size() && !is_alnum(chars[k].c)) ++k;
    const size_t piece_end = [&] {
      size_t e = k;
      while (e < chars.size() && is_alnum(chars[e].c)) ++e;
      return e;
    }();
    size_t part = k;
    for (size_t j = k + 1; j < piece_end; ++j) {
      if (is_upper(chars[j].c) && is_lower(chars[j - 1].c)) {
        add_lowered(chars, part, j, out);
        part = j;
      }
    }
    if (part < piece_end) add_lowered(chars, part, piece_end, out);
    k = piece_end;
  }
}

void collect_identifiers(TSNode node, std::string_view code, WordSet& out) {
  walk_tree(node, [&](TSNode n) {
    if (node_kind(n).find("identifier") != std::string_view::npos) {
      const std::string_view text = node_text(n, code);
      if (!text.empty() && is_valid_utf8(text)) identifier_subwords(text, out);
    }
    return true;
  });
}

std::vector<FunctionNode> functions_in_tree(const SyntaxTree& tree, std::string_view code,
                                            const LangSpec& spec) {
  std::vector<FunctionNode> found;
  walk_tree(tree.root(), [&](TSNode n) {
    if (!spec.is_function_kind(node_kind(n))) return true;
    const std::optional<TSNode> body = find_body(n, spec);
    if (!body) return true;
    FunctionNode f;
    collect_identifiers(n, code, f.identifiers);
    f.start = node_start(n);
    f.end = node_end(n);
    f.body_start = node_start(*body);
    f.body_end = node_end(*body);
    f.line_count = count_lines(code, f.start, f.end);
    found.push_back(std::move(f));
    return false;
  });
  std::stable_sort(found.begin(), found.end(),
                   [](const FunctionNode& a, const FunctionNode& b) { return a.start < b.start; });
  return found;
}

std::vector<FunctionNode> parse_functions(std::string_view code, const LangSpec& spec) {
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code);
  if (!tree) return {};
  return functions_in_tree(*tree, code, spec);
}

WordSet collect_import_names(const SyntaxTree& tree, std::string_view code) {
  WordSet names;
  walk_tree(tree.root(), [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    const bool import_like =
        (kind.find("import") != std::string_view::npos || kind.find("use_") != std::string_view::npos ||
         kind.find("include") != std::string_view::npos || kind == "require") &&
        kind.find("identifier") == std::string_view::npos;
    if (!import_like) return true;
    collect_identifiers(n, code, names);
    return false;
  });
  return names;
}

std::string apply_function_actions(std::string_view code, const LangSpec& spec,
                                   const std::vector<FunctionNode>& functions,
                                   const std::vector<FunctionAction>* decisions) {
  std::vector<FunctionEdit> edits;
  for (size_t j = 0; j < functions.size(); ++j) {
    const FunctionAction action =
        decisions && j < decisions->size() ? (*decisions)[j] : FunctionAction::Skeleton;
    const FunctionNode& f = functions[j];
    if (action == FunctionAction::Skeleton) {
      edits.push_back({f.body_start, f.body_end, std::string(spec.elided_body)});
    } else if (action == FunctionAction::Drop) {
      edits.push_back({f.start, f.end, std::string()});
    }
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const FunctionEdit& a, const FunctionEdit& b) { return a.start > b.start; });
  std::string out(code);
  for (const FunctionEdit& e : edits) {
    if (e.start >= e.end || e.end > out.size()) continue;
    out.replace(e.start, e.end - e.start, e.replacement);
  }
  return out;
}

std::string rewrite_functions(std::string_view code, const LangSpec& spec,
                              const std::vector<FunctionAction>* decisions) {
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code);
  if (!tree) return std::string(code);
  const std::vector<FunctionNode> functions = functions_in_tree(*tree, code, spec);
  if (functions.empty()) return std::string(code);
  return apply_function_actions(code, spec, functions, decisions);
}

}  // namespace tersify
