// Code analysis for the skeleton stage: identifier sub-words, the functions of a fence's
// code with their byte ranges, the names the code imports, and rewriting functions down
// to their signature (or out of the code). Stateless; code that gives no syntax tree has
// no functions and no imports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "stages/code_pieces.h"
#include "stages/lang_spec.h"

namespace tersify {

using WordSet = std::unordered_set<std::string>;

struct FunctionNode {
  // Sub-words of every name in the function, and of the name it is bound to when it is
  // the value of a declarator, property or assignment (const f = () => {...}).
  WordSet identifiers;
  uint64_t start = 0, end = 0;            // the function node
  uint64_t body_start = 0, body_end = 0;  // its body node
  uint64_t line_count = 0;                // lines of code[start, end)
  // What a drop removes: the whole declaration or statement the function is the value
  // of, with its decorators and attributes, and a separator that belongs to it.
  uint64_t drop_start = 0, drop_end = 0;
  // False where removing the function would break the code (a function inside an
  // expression, a private method the class may still use, a function an export
  // statement of its block names or code outside every function uses, a declaration
  // with a syntax error): a drop elides it instead.
  bool droppable = true;
  // A block that must keep at least one statement (Python): 1 + its start offset, and
  // how many statements it holds; 0 when the function's block may become empty.
  uint64_t block_key = 0;
  uint64_t block_statements = 0;
};

enum class FunctionAction : uint8_t { KeepWhole = 0, Skeleton = 1, Drop = 2 };

struct FunctionEdit {
  uint64_t start = 0, end = 0;
  std::string_view replacement;
};

// Adds the lower-cased identifier (when it has 2+ characters), and the lower-cased
// parts of its alphanumeric pieces split at lower-to-upper case changes (2+ characters
// each): readJSONValue -> readjsonvalue, read, jsonvalue.
void identifier_subwords(std::string_view identifier, WordSet& out);

// Adds the sub-words of every node inside `node` (itself included) whose kind contains
// "identifier" (or is one of the language record's name kinds) and whose text is valid UTF-8.
void collect_identifiers(TSNode node, std::string_view code, WordSet& out);
void collect_identifiers(TSNode node, std::string_view code, const LangSpec& spec, WordSet& out);

// Functions of the tree in order of start: nodes of a function kind with a body of a
// body kind that holds no syntax error. Functions nested inside a found function are not
// listed. With `only`, a function's identifiers keep just the words that are in `only`
// (what a relevance score needs, without holding every function's words). Top-level
// nodes starting at or past `limit` are not looked at.
std::vector<FunctionNode> functions_in_tree(const SyntaxTree& tree, std::string_view code,
                                            const LangSpec& spec, const WordSet* only = nullptr,
                                            uint64_t limit = UINT64_MAX);
std::vector<FunctionNode> parse_functions(std::string_view code, const LangSpec& spec);

// Sub-words of every outermost import-like node (kind containing "import", "use_" or
// "include", or exactly "require"; never an identifier kind).
WordSet collect_import_names(const SyntaxTree& tree, std::string_view code);
WordSet collect_import_names(const SyntaxTree& tree, std::string_view code, const LangSpec& spec,
                             uint64_t limit = UINT64_MAX);

// The functions of a fence's code (as functions_in_tree), big code parsed piece by piece.
struct CodeFunctions {
  std::vector<FunctionNode> functions;
  WordSet import_names;        // filled when asked for
  uint64_t syntax_errors = 0;  // of the code as it came
  std::vector<uint64_t> cuts;  // where the code was cut into pieces; empty when parsed whole
};

// None when the code gives no syntax tree. Its parses spend from `account` when it is set.
std::optional<CodeFunctions> find_functions(std::string_view code, const LangSpec& spec, const WordSet* only,
                                            bool with_imports, const PieceLimits& limits = kDefaultPieceLimits,
                                            ParseAccount* account = nullptr);

// Applies the edits of `functions` (as found in `code`) in one pass: KeepWhole none,
// Skeleton replaces the body by the language's elided body (followed by a line break
// when that is a line comment and code follows on the line), Drop removes the
// function's drop range. A drop that is not droppable, or that would empty a block that
// needs a statement, becomes a Skeleton. A function beyond `decisions`, or every
// function without decisions, is a Skeleton.
std::string apply_function_actions(std::string_view code, const LangSpec& spec,
                                   const std::vector<FunctionNode>& functions,
                                   const std::vector<FunctionAction>* decisions);

// apply_function_actions, checked: when the result has more syntax errors than the code
// (`code_errors`), drops become skeletons, and when that still does not parse as well,
// the code comes back unchanged. With `cuts` (as find_functions gives them) the result is
// parsed piece by piece, cut where the code was. The checks spend from `account` when it
// is set; a check that finds it spent keeps the code as it came.
std::string rewrite_checked(std::string_view code, const LangSpec& spec,
                            const std::vector<FunctionNode>& functions,
                            const std::vector<FunctionAction>* decisions, uint64_t code_errors,
                            const std::vector<uint64_t>& cuts = {}, ParseAccount* account = nullptr);

std::string rewrite_functions(std::string_view code, const LangSpec& spec,
                              const std::vector<FunctionAction>* decisions,
                              const PieceLimits& limits = kDefaultPieceLimits, ParseAccount* account = nullptr);

}  // namespace tersify
