#include "stages/code_pieces.h"

#include <algorithm>

namespace tersify {

namespace {

struct TopNode {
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
      out.push_back({node_start(n), node_end(n), ts_node_has_error(n) || ts_node_is_missing(n), node_kind(n)});
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return out;
}

// Nodes that may belong to the node after them (a doc comment, an attribute, a decorator).
bool may_attach_forward(std::string_view kind) {
  for (std::string_view part : {"comment", "attribute", "decorator", "annotation", "directive"}) {
    if (kind.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Whether `offset` starts a line whose previous line does not end in a backslash (which
// would splice the two lines).
bool starts_clean_line(std::string_view code, uint64_t offset) {
  if (offset == 0 || offset > code.size() || code[offset - 1] != '\n') return false;
  uint64_t i = offset - 1;
  while (i > 0 && (code[i - 1] == '\r' || code[i - 1] == ' ' || code[i - 1] == '\t')) --i;
  return i == 0 || code[i - 1] != '\\';
}

constexpr uint64_t kNoCut = 0;
constexpr uint64_t kGiveUp = UINT64_MAX;

// The last usable cut of a window's tree, relative to the window; kNoCut when there is
// none yet, kGiveUp when the window shows a syntax error that is not the window's own cut.
uint64_t choose_cut(TSNode root, std::string_view window) {
  if (ts_node_is_error(root)) return kGiveUp;
  const std::vector<TopNode> nodes = top_nodes(root);
  const size_t k = nodes.size();
  size_t first_error = k;
  for (size_t j = 0; j < k; ++j) {
    if (nodes[j].error) {
      first_error = j;
      break;
    }
  }
  // The window ends inside the last node or two; an error before them is in the code.
  if (first_error + 2 < k) return kGiveUp;
  // The node at the cut is complete and followed by more code, so the parser knew it
  // ended the node before.
  if (k < 2 || first_error == 0) return kNoCut;
  for (size_t j = std::min(first_error - 1, k - 2); j >= 1; --j) {
    const TopNode& node = nodes[j];
    if (node.start <= nodes[j - 1].start || !starts_clean_line(window, node.start)) continue;
    if (may_attach_forward(nodes[j - 1].kind)) continue;
    return node.start;
  }
  return kNoCut;
}

}  // namespace

std::optional<std::vector<uint64_t>> for_each_code_piece(
    std::string_view code, const LangSpec& spec, const PieceLimits& limits,
    const std::function<void(uint64_t start, uint64_t end, const SyntaxTree& tree)>& visit) {
  const uint64_t n = code.size();
  if (n <= limits.threshold || n >= UINT32_MAX || limits.window == 0) return std::nullopt;
  std::vector<uint64_t> cuts;
  uint64_t pos = 0;
  while (pos < n) {
    for (uint64_t size = limits.window;; size *= 2) {
      const uint64_t end = n - pos <= size ? n : pos + size;
      const std::string_view window = code.substr(pos, end - pos);
      std::optional<SyntaxTree> tree = parse_fence_code(spec, window);
      if (!tree) return std::nullopt;
      if (end == n) {
        if (!cuts.empty() && count_syntax_errors(tree->root()) > 0) return std::nullopt;
        visit(pos, n, *tree);
        return cuts;
      }
      const uint64_t cut = choose_cut(tree->root(), window);
      if (cut == kGiveUp) return std::nullopt;
      if (cut == kNoCut) continue;
      visit(pos, pos + cut, *tree);
      pos += cut;
      cuts.push_back(pos);
      break;
    }
  }
  return cuts;
}

uint64_t syntax_errors_in_pieces(const LangSpec& spec, std::string_view code, const std::vector<uint64_t>& cuts) {
  uint64_t errors = 0, start = 0;
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const uint64_t end = i < cuts.size() ? std::min<uint64_t>(cuts[i], code.size()) : code.size();
    if (end < start) return UINT64_MAX;
    std::optional<SyntaxTree> tree = parse_fence_code(spec, code.substr(start, end - start));
    if (!tree) return UINT64_MAX;
    errors += count_syntax_errors(tree->root());
    start = end;
  }
  return errors;
}

}  // namespace tersify
