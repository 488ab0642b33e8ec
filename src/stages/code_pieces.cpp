#include "stages/code_pieces.h"

#include <algorithm>

namespace tersify {

namespace {

struct TopNode {
  TSNode node;
  uint64_t start = 0, end = 0;
  bool error = false;
  std::string_view kind;
};

std::vector<TopNode> top_nodes(TSNode root) {
  std::vector<TopNode> out;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const TSNode n = ts_tree_cursor_current_node(&cursor);
      out.push_back({n, node_start(n), node_end(n), ts_node_has_error(n) || ts_node_is_missing(n), node_kind(n)});
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Nodes that may belong to the node after them: attributes and decorators, and where a
// function takes the comments before it along (Rust and Zig doc comments, Go directives),
// comments.
bool may_attach_forward(const LangSpec& spec, std::string_view kind) {
  for (std::string_view part : {"attribute", "decorator", "annotation", "directive"}) {
    if (kind.find(part) != std::string_view::npos) return true;
  }
  const bool comments_attach = spec.grammar == Grammar::Rust || spec.grammar == Grammar::Zig ||
                               spec.grammar == Grammar::Go;
  return comments_attach && kind.find("comment") != std::string_view::npos;
}

// Whether `offset` starts a line whose previous line does not end in a backslash (which
// would splice the two lines).
bool starts_clean_line(std::string_view code, uint64_t offset) {
  if (offset == 0 || offset > code.size() || code[offset - 1] != '\n') return false;
  uint64_t i = offset - 1;
  while (i > 0 && (code[i - 1] == '\r' || code[i - 1] == ' ' || code[i - 1] == '\t')) --i;
  return i == 0 || code[i - 1] != '\\';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Where a window starting near `from` ends: preferably at code that starts a line after a
// blank line (within `reach`), else at the first line that starts with code other than a
// bracket, else at the end. Only a guess at a top-level boundary; the window's parse decides.
uint64_t window_end(std::string_view code, uint64_t from, uint64_t reach) {
  const uint64_t far = from + reach;
  uint64_t fallback = 0;
  for (uint64_t i = from < code.size() ? code.find('\n', from) : std::string_view::npos;
       i != std::string_view::npos && i + 1 < code.size(); i = code.find('\n', i + 1)) {
    if (fallback && i >= far) break;
    const char c = code[i + 1];
    if (is_space(c) || c == '}' || c == ')' || c == ']' || c == '{') continue;
    uint64_t j = i;
    while (j > 0 && (code[j - 1] == ' ' || code[j - 1] == '\t' || code[j - 1] == '\r')) --j;
    if (j > 0 && code[j - 1] == '\n') return i + 1;
    if (!fallback) fallback = i + 1;
  }
  return fallback ? fallback : code.size();
}

struct Cut {
  uint64_t offset = 0;  // in the window; 0 for none
  uint64_t errors = 0;  // syntax errors before it
};

// The last usable cut of a window's tree. A top-level node that follows another was
// started by the parser on its first token, with the same look-ahead the whole code gives
// it; the node at the cut and every one after it have no syntax error, so the parse had
// recovered from any error before and the window's end did not break what is kept.
Cut choose_cut(const LangSpec& spec, TSNode root, std::string_view window) {
  if (ts_node_is_error(root)) return {};
  const std::vector<TopNode> nodes = top_nodes(root);
  size_t usable = nodes.size();
  // A construct the window's end cut short, closed by the parser with a missing token.
  if (usable > 0 && nodes[usable - 1].error && ts_node_is_named(nodes[usable - 1].node) &&
      !ts_node_is_error(nodes[usable - 1].node)) {
    --usable;
  }
  size_t clean_from = 0;  // usable nodes from here on have no error
  for (size_t j = usable; j-- > 0;) {
    if (nodes[j].error) {
      clean_from = j + 1;
      break;
    }
  }
  if (ts_node_has_error(root)) {
    // A parse that gives up at the window's end leaves its stack as top-level nodes, not
    // marked, keywords and brackets among them: such a tail is no place to cut.
    if (clean_from == 0 && usable == nodes.size()) return {};
    for (size_t j = clean_from; j < usable; ++j) {
      if (!ts_node_is_named(nodes[j].node)) return {};
    }
  }
  for (size_t j = usable; j-- > std::max<size_t>(1, clean_from + 1);) {
    const TopNode& node = nodes[j];
    if (node.start <= nodes[j - 1].start || !starts_clean_line(window, node.start)) continue;
    if (may_attach_forward(spec, nodes[j - 1].kind)) continue;
    Cut cut{node.start, 0};
    for (size_t i = 0; i < j; ++i) {
      if (nodes[i].error) cut.errors += count_syntax_errors(nodes[i].node);
    }
    return cut;
  }
  return {};
}

// Windows that find no cut and still show a syntax error at this many times the window
// size are not cut: the code is parsed whole.
constexpr uint64_t kErrorGrowth = 4;

}  // namespace

std::optional<std::vector<uint64_t>> for_each_code_piece(std::string_view code, const LangSpec& spec,
                                                         const PieceLimits& limits, const PieceVisitor& visit,
                                                         ParseAccount* account) {
  const uint64_t n = code.size();
  if (n <= limits.threshold || n >= UINT32_MAX || limits.window == 0) return std::nullopt;
  std::vector<uint64_t> cuts;
  uint64_t pos = 0;
  while (pos < n) {
    for (uint64_t size = limits.window;; size *= 2) {
      const uint64_t end = n - pos <= size ? n : window_end(code, pos + size, limits.window);
      const std::string_view window = code.substr(pos, end - pos);
      std::optional<SyntaxTree> tree = parse_fence_code(spec, window, account);
      if (!tree) return std::nullopt;
      if (end == n) {
        visit(pos, n, *tree, count_syntax_errors(tree->root()));
        return cuts;
      }
      const Cut cut = choose_cut(spec, tree->root(), window);
      if (cut.offset == 0) {
        if (ts_node_has_error(tree->root()) && size >= kErrorGrowth * limits.window) return std::nullopt;
        continue;
      }
      visit(pos, pos + cut.offset, *tree, cut.errors);
      pos += cut.offset;
      cuts.push_back(pos);
      break;
    }
  }
  return cuts;
}

uint64_t syntax_errors_in_pieces(const LangSpec& spec, std::string_view code, const std::vector<uint64_t>& cuts,
                                 ParseAccount* account) {
  uint64_t errors = 0, start = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const uint64_t end = i < cuts.size() ? std::min<uint64_t>(cuts[i], code.size()) : code.size();
    if (end < start) return UINT64_MAX;
    std::optional<SyntaxTree> tree = parse_fence_code(spec, code.substr(start, end - start), account);
    if (!tree) return UINT64_MAX;
    errors += count_syntax_errors(tree->root());
    start = end;
  }
  return errors;
}

}  // namespace tersify
