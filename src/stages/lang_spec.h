// Languages of fenced code: the table that maps a fence tag to a tree-sitter grammar
// and to the node kinds that make up a function and its body, and the parse of one
// fence's code into a syntax tree.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <span>
#include <optional>
#include <string_view>

namespace tersify {

// What replaces a function body that is left out, unless the language says otherwise.
extern const std::string_view kDefaultElidedBody;  // "{ /* … */ }"

// Which grammar a record uses, for the few rules that depend on a language's syntax
// rather than on node kinds alone.
enum class Grammar : uint8_t { C, Cpp, Rust, JavaScript, TypeScript, Python, Go, CSharp, Java,
                               Kotlin, Ruby, Swift, Zig, Php };

struct LangSpec {
  const TSLanguage* (*language)();
  std::span<const std::string_view> function_kinds;
  std::span<const std::string_view> body_kinds;
  std::string_view elided_body;
  // The field of a function node that holds its body; empty when the grammar has none
  // (Kotlin: the body is the first child of a body kind).
  std::string_view body_field;
  // False when indentation carries meaning (Python).
  bool indent_insensitive;
  Grammar grammar;
  // Leaf kinds that hold a name although their kind does not say "identifier" (PHP
  // "name", Ruby "constant", ...).
  std::span<const std::string_view> name_kinds;

  bool is_function_kind(std::string_view kind) const;
  bool is_body_kind(std::string_view kind) const;
  // Kinds containing "identifier", and the grammar's other name kinds.
  bool is_name_kind(std::string_view kind) const;
  // The elided body is a line comment: code after it on the same line would be hidden.
  bool elision_is_line_comment() const;
};

// The record for a fence tag, compared after ASCII lower-casing, in full; nullptr for
// an empty or unknown tag ("python3" and "c++17" are unknown).
const LangSpec* lang_spec_for_tag(std::string_view tag);

// The bound of one parse: counted work, chunks the lexer may read, and their size, and
// the bytes the parser may hold at once (its stack, the nodes it built, the tree; no
// bound unless set).
struct ParseLimits {
  uint64_t work = 0;
  uint64_t reads = 0;
  uint32_t chunk = 0;
  uint64_t memory = UINT64_MAX;
};

// The bound parse_fence_code gives code of `size` bytes.
ParseLimits parse_limits_for(size_t size);

// What a parse used of its bound: the most memory it held at once included. Exhausted
// when it ran out of any part, and so gave no tree.
struct ParseUse {
  uint64_t work = 0;
  uint64_t reads = 0;
  uint64_t memory = 0;
  bool exhausted = false;
};

// What one block of fenced code may still spend on parsing, over every parse of it (by
// every stage, its checks and its pieces included) and of code rewritten from it. A
// block that ran out once is not parsed again: it stays as written.
struct ParseAccount {
  uint64_t work_left = 0;
  bool given_up = false;
};

// The account of a block of `size` bytes: room for about two parses of it under the
// bound of one, where ordinary code takes well under half that for each of the parses
// (the code, its rewrite, their checks) it goes through.
ParseAccount parse_account_for(size_t size);

// A parsed fence: owns its parser and tree. The code it was parsed from must outlive it.
class SyntaxTree {
 public:
  SyntaxTree(SyntaxTree&& other) noexcept;
  SyntaxTree& operator=(SyntaxTree&& other) noexcept;
  SyntaxTree(const SyntaxTree&) = delete;
  SyntaxTree& operator=(const SyntaxTree&) = delete;
  ~SyntaxTree();

  TSNode root() const;

 private:
  friend std::optional<SyntaxTree> parse_fence_code_within(const LangSpec& spec, std::string_view code,
                                                           const ParseLimits& limits, ParseUse* use,
                                                           ParseAccount* account);
  SyntaxTree(TSParser* parser, TSTree* tree) : parser_(parser), tree_(tree) {}
  TSParser* parser_ = nullptr;
  TSTree* tree_ = nullptr;
};

// Parses `code` with the record's grammar, without copying it. None when the code is
// over 1.25 MB (bigger code is parsed in pieces, see code_pieces.h), when the grammar's
// ABI is outside 13..15, when the parser gives no tree, or when the parse runs past its
// bound (hostile input), which is counted from the code alone, never timed. Syntax
// errors still give a tree. With `account`, the parse spends from it, is bounded by
// what is left of it too, and gives none when the block already gave up.
std::optional<SyntaxTree> parse_fence_code(const LangSpec& spec, std::string_view code,
                                           ParseAccount* account = nullptr);

// parse_fence_code under the given bound, telling what it used when `use` is set. For
// tests, fuzzing and measurements that make the bound end anywhere.
std::optional<SyntaxTree> parse_fence_code_within(const LangSpec& spec, std::string_view code,
                                                  const ParseLimits& limits, ParseUse* use = nullptr,
                                                  ParseAccount* account = nullptr);

// The number of ERROR and MISSING nodes under `root` (0 when the tree has none).
uint64_t count_syntax_errors(TSNode root);

// Node helpers over tree-sitter's C API.
std::string_view node_kind(TSNode node);
uint64_t node_start(TSNode node);
uint64_t node_end(TSNode node);
// The child in the named field; nullopt when absent.
std::optional<TSNode> node_field(TSNode node, std::string_view field);

// Visits the subtree of `root` depth first, root included, without recursion. `visit`
// returns true to descend into the node's children (named and anonymous, in order).
template <class F>
void walk_tree(TSNode root, F&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (;;) {
    const bool descend = visit(ts_tree_cursor_current_node(&cursor));
    if (descend && ts_tree_cursor_goto_first_child(&cursor)) continue;
    bool moved = false;
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
    }
    if (!moved) break;
  }
  ts_tree_cursor_delete(&cursor);
}

}  // namespace tersify
