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

#include "stages/lang_spec.h"

namespace tersify {

using WordSet = std::unordered_set<std::string>;

struct FunctionNode {
  WordSet identifiers;  // sub-words of every identifier in the function
  uint64_t start = 0, end = 0;            // the function node
  uint64_t body_start = 0, body_end = 0;  // its body node
  uint64_t line_count = 0;                // lines of code[start, end)
};

enum class FunctionAction : uint8_t { KeepWhole = 0, Skeleton = 1, Drop = 2 };

struct FunctionEdit {
  uint64_t start = 0, end = 0;
  std::string replacement;
};

// Adds the lower-cased identifier (when it has 2+ characters), and the lower-cased
// parts of its alphanumeric pieces split at lower-to-upper case changes (2+ characters
// each): readJSONValue -> readjsonvalue, read, jsonvalue.
void identifier_subwords(std::string_view identifier, WordSet& out);

// Adds the sub-words of every node inside `node` (itself included) whose kind contains
// "identifier" and whose text is valid UTF-8.
void collect_identifiers(TSNode node, std::string_view code, WordSet& out);

// Functions of the tree in order of start: nodes of a function kind with a body of a
// body kind. Functions nested inside a found function are not listed.
std::vector<FunctionNode> functions_in_tree(const SyntaxTree& tree, std::string_view code,
                                            const LangSpec& spec);
std::vector<FunctionNode> parse_functions(std::string_view code, const LangSpec& spec);

// Sub-words of every outermost import-like node (kind containing "import", "use_" or
// "include", or exactly "require"; never an identifier kind).
WordSet collect_import_names(const SyntaxTree& tree, std::string_view code);

// Applies the edits of `functions` (as found in `code`): KeepWhole none, Skeleton
// replaces the body by the language's elided body, Drop removes the function node. A
// function beyond `decisions`, or every function without decisions, is a Skeleton.
std::string apply_function_actions(std::string_view code, const LangSpec& spec,
                                   const std::vector<FunctionNode>& functions,
                                   const std::vector<FunctionAction>* decisions);
std::string rewrite_functions(std::string_view code, const LangSpec& spec,
                              const std::vector<FunctionAction>* decisions);

}  // namespace tersify
