#include "stages/functions.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>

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

bool is_name(std::string_view kind, const LangSpec* spec) {
  return spec ? spec->is_name_kind(kind) : kind.find("identifier") != std::string_view::npos;
}

void collect_names(TSNode node, std::string_view code, const LangSpec* spec, const WordSet* only,
                   WordSet& out) {
  if (only && only->empty()) return;
  WordSet scratch;
  walk_tree(node, [&](TSNode n) {
    if (!is_name(node_kind(n), spec)) return true;
    const std::string_view text = node_text(n, code);
    if (text.empty() || !is_valid_utf8(text)) return true;
    if (!only) {
      identifier_subwords(text, out);
      return true;
    }
    scratch.clear();
    identifier_subwords(text, scratch);
    for (const std::string& w : scratch) {
      if (only->count(w)) out.insert(w);
    }
    return true;
  });
}

bool is_field(TSNode parent, std::string_view field, TSNode child) {
  const std::optional<TSNode> f = node_field(parent, field);
  return f && ts_node_eq(*f, child);
}

// Nodes whose children are declarations or statements that can go one by one.
bool is_member_list(std::string_view kind) {
  static constexpr std::string_view kKinds[] = {
      "program", "module", "source_file", "translation_unit", "compilation_unit",
      "statement_block", "class_body", "declaration_list", "field_declaration_list", "block",
      "body_statement", "object", "switch_case", "switch_default", "compound_statement",
      "preproc_if", "preproc_ifdef", "preproc_else", "preproc_elif", "preproc_elifdef",
      "enum_body_declarations", "interface_body", "enum_class_body", "protocol_body",
      "struct_declaration", "union_declaration", "enum_declaration", "opaque_declaration",
      "enum_declaration_list", "colon_block", "statements", "then", "else", "begin", "block_body", "do"};
  return std::find(std::begin(kKinds), std::end(kKinds), kind) != std::end(kKinds);
}

// Siblings before a function that cannot stay without it: Rust attributes and outer doc
// comments ("expected item after doc comment"), Zig doc comments, Go directives.
bool is_attached_prefix(const LangSpec& spec, TSNode n, std::string_view code) {
  const std::string_view kind = node_kind(n);
  const std::string_view text = node_text(n, code);
  if (spec.grammar == Grammar::Rust) {
    if (kind == "attribute_item") return true;
    if (kind == "line_comment") return text.starts_with("///") && !text.starts_with("////");
    if (kind == "block_comment") {
      return text.starts_with("/**") && !text.starts_with("/***") && text != "/**/";
    }
    return false;
  }
  if (spec.grammar == Grammar::Zig) {
    return kind == "comment" && text.starts_with("///") && !text.starts_with("////");
  }
  // A compiler directive left behind would apply to the next function.
  if (spec.grammar == Grammar::Go) {
    return kind == "comment" && (text.starts_with("//go:") || text.starts_with("//export "));
  }
  return false;
}

bool is_comment(std::string_view kind) { return kind.find("comment") != std::string_view::npos; }

constexpr uint64_t kNone = UINT64_MAX;

// What a function is bound to and what removing it takes.
struct Binding {
  size_t unit = 0;                // index in the path of the node a drop removes
  std::vector<TSNode> names;      // the names the function is bound to
  bool droppable = true;
  std::string_view trailer;       // a separator after the unit that goes with it
};

Binding bind(const LangSpec& spec, const std::vector<TSNode>& path) {
  Binding b;
  size_t i = path.size() - 1;
  const TSNode f = path[i];
  const std::string_view kind = node_kind(f);
  auto parent_kind = [&](size_t k) { return k > 0 ? node_kind(path[k - 1]) : std::string_view(); };
  auto add_name = [&](TSNode parent, std::string_view field) {
    if (std::optional<TSNode> n = node_field(parent, field)) {
      b.names.push_back(*n);
      if (node_kind(*n) == "private_property_identifier") b.droppable = false;
    }
  };
  if (spec.grammar == Grammar::JavaScript || spec.grammar == Grammar::TypeScript) {
    if (kind == "function_declaration" || kind == "generator_function_declaration") {
      add_name(f, "name");
    } else if (kind == "method_definition") {
      // A private method may still be called: without it the class does not parse.
      add_name(f, "name");
      b.trailer = parent_kind(i) == "object" ? "," : ";";
    } else if (kind == "arrow_function" || kind == "function_expression" || kind == "generator_function") {
      const std::string_view pk = parent_kind(i);
      const TSNode parent = i > 0 ? path[i - 1] : f;
      if (pk == "variable_declarator" && is_field(parent, "value", f)) {
        add_name(parent, "name");
        --i;
        const std::string_view dk = parent_kind(i);
        if ((dk == "lexical_declaration" || dk == "variable_declaration") &&
            ts_node_named_child_count(path[i - 1]) == 1) {
          --i;
        } else {
          b.droppable = false;
        }
      } else if (pk == "pair" && is_field(parent, "value", f)) {
        add_name(parent, "key");
        --i;
        b.trailer = ",";
      } else if ((pk == "field_definition" || pk == "public_field_definition") &&
                 is_field(parent, "value", f)) {
        add_name(parent, pk == "field_definition" ? "property" : "name");
        --i;
        b.trailer = ";";
      } else if (pk == "assignment_expression" && is_field(parent, "right", f)) {
        while (parent_kind(i) == "assignment_expression" && is_field(path[i - 1], "right", path[i])) {
          add_name(path[i - 1], "left");
          --i;
        }
        if (parent_kind(i) == "expression_statement") {
          --i;
        } else {
          b.droppable = false;
        }
      } else if (pk != "export_statement") {
        b.droppable = false;
      }
    }
    if (node_kind(path[i]) != "export_statement" && parent_kind(i) == "export_statement") --i;
  } else if (spec.grammar == Grammar::Python) {
    add_name(f, "name");
    if (parent_kind(i) == "decorated_definition") --i;
  } else if (spec.grammar == Grammar::Cpp) {
    for (;;) {
      const std::string_view pk = parent_kind(i);
      if (pk != "template_declaration" && pk != "linkage_specification" && pk != "friend_declaration") break;
      --i;
    }
  }
  if (i == 0 || !is_member_list(parent_kind(i))) b.droppable = false;
  b.unit = i;
  return b;
}

// Per depth of the walk: state about the siblings seen so far under the same parent.
struct Level {
  uint64_t run_first = kNone;    // first attached prefix of the current run of siblings
  uint64_t node_prefix = kNone;  // the attached prefix of the node now at this depth
  uint64_t pending = kNone;      // function whose unit may take the next sibling
  std::string_view pending_token;
};

// A module whose export statement names a declaration that is gone does not load
// ("Export 'f' is not defined in module"): a function named by an export statement of
// its block is kept as a skeleton. Blocks are keyed 0 for the top level, else 1 + their
// start, so that the top level of pieces of one code is one block.
// Code outside every function runs on load (top-level statements, class bodies and field
// initialisers, decorators, default values, functions called where they are defined): a
// name it uses must stay defined. Such a use may sit in any block and a `var` or a
// sloppy-mode function declaration reaches past its own block, so it keeps every function
// bound to a variable of that name, wherever it is.
// A CommonJS export (`module.exports = f`, `exports.f = f`) naming a function that is gone
// throws a ReferenceError, also inside a callback that a top-level call runs on load
// (`debug(() => module.exports = check)`): it keeps such a function the same way, and so
// does a name Python's `__all__` lists (`from m import *` fails on a name that is gone).
struct ExportedNames {
  struct Bound {
    uint64_t function_start = 0, block = 0;
    std::vector<std::string> names;      // what the function is declared or bound as
    std::vector<std::string> variables;  // those of `names` that are variables, not properties
  };
  std::unordered_map<uint64_t, std::unordered_set<std::string>> by_block;
  std::unordered_set<std::string> commonjs;   // names CommonJS exports assign
  std::unordered_set<std::string> listed;     // names `__all__` lists
  std::unordered_set<std::string> load_uses;  // names code outside every function uses
  std::vector<Bound> bound;

  // Adds what a piece found, its offsets counted from `offset` in the whole code.
  void merge(ExportedNames&& piece, uint64_t offset) {
    auto shifted = [&](uint64_t block) { return block == 0 ? 0 : block + offset; };
    for (auto& [block, names] : piece.by_block) by_block[shifted(block)].merge(names);
    commonjs.merge(piece.commonjs);
    listed.merge(piece.listed);
    load_uses.merge(piece.load_uses);
    for (Bound& b : piece.bound) {
      b.function_start += offset;
      b.block = shifted(b.block);
      bound.push_back(std::move(b));
    }
  }

  void keep_exported(std::vector<FunctionNode>& functions) const {
    if (by_block.empty() && commonjs.empty() && listed.empty() && load_uses.empty()) return;
    std::unordered_map<uint64_t, size_t> at_start;
    for (size_t j = 0; j < functions.size(); ++j) at_start.emplace(functions[j].start, j);
    for (const Bound& b : bound) {
      const auto exported = by_block.find(b.block);
      const bool named =
          (exported != by_block.end() &&
           std::any_of(b.names.begin(), b.names.end(),
                       [&](const std::string& n) { return exported->second.count(n) > 0; })) ||
          std::any_of(b.variables.begin(), b.variables.end(), [&](const std::string& n) {
            return commonjs.count(n) > 0 || listed.count(n) > 0 || load_uses.count(n) > 0;
          });
      const auto j = at_start.find(b.function_start);
      if (named && j != at_start.end()) functions[j->second].droppable = false;
    }
  }
};

bool is_module_grammar(const LangSpec& spec) {
  return spec.grammar == Grammar::JavaScript || spec.grammar == Grammar::TypeScript;
}

// The local names an export statement refers to: `export { a, b as c }`, `export default
// a`, `export = a` (TypeScript), `export default { a }`. None for a declaration it
// exports itself or a re-export from another module; functions inside are not read.
void add_exported_names(TSNode statement, std::string_view code, const LangSpec& spec,
                        std::unordered_set<std::string>& out) {
  if (node_field(statement, "declaration") || node_field(statement, "source")) return;
  walk_tree(statement, [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    if (spec.is_function_kind(kind)) return false;
    if (kind == "identifier" || kind == "shorthand_property_identifier") {
      out.emplace(node_text(n, code));
    }
    return true;
  });
}

bool is_named(TSNode n, std::string_view code, std::string_view kind, std::string_view text) {
  return node_kind(n) == kind && node_text(n, code) == text;
}

// `module.exports` itself.
bool is_module_exports(TSNode n, std::string_view code) {
  if (node_kind(n) != "member_expression") return false;
  const std::optional<TSNode> object = node_field(n, "object");
  const std::optional<TSNode> property = node_field(n, "property");
  return object && property && is_named(*object, code, "identifier", "module") &&
         is_named(*property, code, "property_identifier", "exports");
}

// `module.exports`, or a member at any depth of it or of `exports` (`exports.f`,
// `exports["f"]`, `module.exports.stream.f`).
bool is_commonjs_target(TSNode left, std::string_view code) {
  if (is_module_exports(left, code)) return true;
  TSNode n = left;
  for (std::string_view kind = node_kind(n); kind == "member_expression" || kind == "subscript_expression";
       kind = node_kind(n)) {
    const std::optional<TSNode> object = node_field(n, "object");
    if (!object) return false;
    if (is_module_exports(*object, code) || is_named(*object, code, "identifier", "exports")) return true;
    n = *object;
  }
  return false;
}

bool is_commonjs_export(TSNode assignment, std::string_view code) {
  const std::optional<TSNode> left = node_field(assignment, "left");
  return left && is_commonjs_target(*left, code);
}

// The names an assignment to a CommonJS export uses as values: `module.exports = f`,
// `module.exports = { f, g: h }`, `exports.f = f`. Functions on the right are not read,
// nor a chained export (`exports.a = exports.b = f`), which reads its own right side.
void add_commonjs_names(TSNode assignment, std::string_view code, const LangSpec& spec,
                        std::unordered_set<std::string>& out) {
  const std::optional<TSNode> right = node_field(assignment, "right");
  if (!right || !is_commonjs_export(assignment, code)) return;
  walk_tree(*right, [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    if (spec.is_function_kind(kind)) return false;
    if (kind == "assignment_expression" && is_commonjs_export(n, code)) return false;
    if (kind == "identifier" || kind == "shorthand_property_identifier") out.emplace(node_text(n, code));
    return true;
  });
}

// Whether a name node outside every function is a use of what the name is bound to: not
// a member or keyword name, nor a name a declaration, a parameter or an assignment of a
// function binds.
bool is_name_use(const LangSpec& spec, TSNode n, std::string_view kind, TSNode parent) {
  const std::string_view pk = node_kind(parent);
  if (spec.grammar == Grammar::Python) {
    if (kind != "identifier") return false;
    if (pk == "attribute") return !is_field(parent, "attribute", n);
    if (pk == "keyword_argument") return !is_field(parent, "name", n);
    if (pk == "assignment") return !is_field(parent, "left", n);
    if (pk == "default_parameter" || pk == "typed_default_parameter") return !is_field(parent, "name", n);
    return true;
  }
  if (kind != "identifier" && kind != "shorthand_property_identifier") return false;
  if (pk == "variable_declarator") return !is_field(parent, "name", n);
  if (pk == "assignment_expression" && is_field(parent, "left", n)) {
    const std::optional<TSNode> right = node_field(parent, "right");
    return !right || !(spec.is_function_kind(node_kind(*right)) || node_kind(*right) == "assignment_expression");
  }
  if (pk == "formal_parameters") return false;
  if (pk == "assignment_pattern") return !is_field(parent, "left", n);
  if (pk == "required_parameter" || pk == "optional_parameter") return !is_field(parent, "pattern", n);
  if (spec.is_function_kind(pk)) return !is_field(parent, "name", n) && !is_field(parent, "parameter", n);
  return true;
}

// Whether the function `path.back()` is called where it is defined: `(function () {...})()`,
// `!function () {...}()`, `(() => {...}).call(this)`.
bool is_called_at_once(const std::vector<TSNode>& path, std::string_view code) {
  size_t i = path.size() - 1;
  while (i > 0 && node_kind(path[i - 1]) == "parenthesized_expression") --i;
  if (i == 0) return false;
  TSNode callee = path[i];
  size_t k = i - 1;
  if (node_kind(path[k]) == "member_expression" && is_field(path[k], "object", callee)) {
    const std::optional<TSNode> property = node_field(path[k], "property");
    const std::string_view name = property ? node_text(*property, code) : std::string_view();
    if ((name != "call" && name != "apply") || k == 0) return false;
    callee = path[k--];
  }
  return node_kind(path[k]) == "call_expression" && is_field(path[k], "function", callee);
}

// Whether the code of `path.back()` does not run on load, or names nothing of this code:
// functions that are not called where they are defined, a Python lambda's body and
// parameter names (its default values run where it is), and re-exports from another
// module. A function whose body holds a syntax error runs on load as far as uses go: the
// parser may have run the body past its end, over code that does.
bool runs_later(const LangSpec& spec, const std::vector<TSNode>& path, std::string_view code) {
  const TSNode n = path.back();
  const std::string_view kind = node_kind(n);
  if (spec.is_function_kind(kind)) {
    if (is_called_at_once(path, code)) return false;
    const std::optional<TSNode> body = find_body(n, spec);
    return !body || !ts_node_has_error(*body);
  }
  if (spec.grammar == Grammar::Python) {
    if (path.size() < 2) return false;
    const TSNode parent = path[path.size() - 2];
    const std::string_view pk = node_kind(parent);
    if (pk == "lambda") return is_field(parent, "body", n);
    if (pk == "lambda_parameters") return kind != "default_parameter" && kind != "typed_default_parameter";
    return false;
  }
  return kind == "export_statement" && node_field(n, "source");
}

enum class Walk { Enter, Skip, Stop };

// Visits path.back() and the nodes under it in preorder; while a node is visited,
// `path` holds it last, after its ancestors. visit(node) says whether to enter the
// node's children, pass over them, or end the walk.
template <class Visit>
void walk_preorder(std::vector<TSNode>& path, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(path.back());
  for (;;) {
    const Walk next = visit(path.back());
    if (next == Walk::Stop) break;
    if (next == Walk::Enter && ts_tree_cursor_goto_first_child(&cursor)) {
      path.push_back(ts_tree_cursor_current_node(&cursor));
      continue;
    }
    bool moved = false;
    while (!(moved = ts_tree_cursor_goto_next_sibling(&cursor))) {
      if (!ts_tree_cursor_goto_parent(&cursor)) break;
      path.pop_back();
    }
    if (!moved) break;
    path.back() = ts_tree_cursor_current_node(&cursor);
  }
  ts_tree_cursor_delete(&cursor);
}

// Adds the name uses of `root` (a child of `parent`) outside the nodes that run later.
void add_name_uses(const LangSpec& spec, TSNode root, TSNode parent, std::string_view code,
                   std::unordered_set<std::string>& out) {
  std::vector<TSNode> path{parent, root};
  walk_preorder(path, [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    if (runs_later(spec, path, code)) return Walk::Skip;
    if (is_name_use(spec, n, kind, path[path.size() - 2])) out.emplace(node_text(n, code));
    return Walk::Enter;
  });
}

// A cursor: indexed child access restarts from the first child each time.
template <class Visit>
void for_each_child(TSNode node, Visit&& visit) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do visit(ts_tree_cursor_current_node(&cursor));
    while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}

// The parts of a function that run where it is defined: decorators inside the node
// (JavaScript methods), and Python's default values and annotations.
void add_definition_uses(const LangSpec& spec, TSNode function, std::string_view code,
                         std::unordered_set<std::string>& out) {
  if (spec.grammar != Grammar::Python) {
    for_each_child(function, [&](TSNode child) {
      if (node_kind(child) == "decorator") add_name_uses(spec, child, function, code, out);
    });
    return;
  }
  if (std::optional<TSNode> type = node_field(function, "return_type")) add_name_uses(spec, *type, function, code, out);
  const std::optional<TSNode> parameters = node_field(function, "parameters");
  if (!parameters) return;
  for_each_child(*parameters, [&](TSNode p) {
    if (!ts_node_is_named(p)) return;
    for (std::string_view field : {"value", "type"}) {
      if (std::optional<TSNode> sub = node_field(p, field)) add_name_uses(spec, *sub, p, code, out);
    }
  });
}

// The strings Python's `__all__` is given: `__all__ = [...]`, `__all__ += [...]`,
// `__all__.extend([...])`, `__all__.append("f")`.
void add_listed_names(TSNode n, std::string_view kind, std::string_view code, std::unordered_set<std::string>& out) {
  std::optional<TSNode> target, value;
  if (kind == "call") {
    const std::optional<TSNode> function = node_field(n, "function");
    if (function && node_kind(*function) == "attribute") target = node_field(*function, "object");
    value = node_field(n, "arguments");
  } else if (kind == "assignment" || kind == "augmented_assignment") {
    target = node_field(n, "left");
    value = node_field(n, "right");
  }
  if (!target || !value || node_kind(*target) != "identifier" || node_text(*target, code) != "__all__") return;
  walk_tree(*value, [&](TSNode s) {
    if (node_kind(s) == "string_content") out.emplace(node_text(s, code));
    return true;
  });
}

// Whether code other than white space follows `offset` on its line.
bool code_follows_on_line(std::string_view code, uint64_t offset) {
  for (uint64_t i = offset; i < code.size() && code[i] != '\n'; ++i) {
    const char c = code[i];
    if (c != ' ' && c != '\t' && c != '\r' && c != '\f' && c != '\v') return true;
  }
  return false;
}

std::string_view indentation_of_line(std::string_view code, uint64_t offset) {
  uint64_t line = offset;
  while (line > 0 && code[line - 1] != '\n') --line;
  uint64_t end = line;
  while (end < offset && (code[end] == ' ' || code[end] == '\t')) ++end;
  return code.substr(line, end - line);
}

uint64_t syntax_errors_of(const LangSpec& spec, std::string_view code, ParseAccount* account) {
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code, account);
  return tree ? count_syntax_errors(tree->root()) : kNone;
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
  collect_names(node, code, nullptr, nullptr, out);
}

void collect_identifiers(TSNode node, std::string_view code, const LangSpec& spec, WordSet& out) {
  collect_names(node, code, &spec, nullptr, out);
}

namespace {

// functions_in_tree, with the export statements and what the functions are bound to left
// in `exports` (a JavaScript or TypeScript tree) rather than applied.
std::vector<FunctionNode> find_in_tree(const SyntaxTree& tree, std::string_view code, const LangSpec& spec,
                                       const WordSet* only, uint64_t limit, ExportedNames& exports) {
  std::vector<FunctionNode> found;
  std::vector<TSNode> path{tree.root()};  // the node visited and its ancestors
  std::vector<Level> levels;
  std::unordered_map<uint64_t, uint64_t> block_statements;
  const bool python = spec.grammar == Grammar::Python;
  const bool module = is_module_grammar(spec);
  const bool load_uses = module || python;
  size_t later = SIZE_MAX;  // depth of the node whose code does not run on load, if inside one
  auto block_key = [&](size_t depth) { return depth == 0 ? 0 : node_start(path[depth]) + 1; };

  auto visit = [&](TSNode n) {
    const size_t depth = path.size() - 1;
    levels.resize(depth + 1);
    Level& level = levels[depth];
    const std::string_view kind = node_kind(n);
    if (level.pending != kNone) {
      if (!ts_node_is_named(n) && kind == level.pending_token) found[level.pending].drop_end = node_end(n);
      level.pending = kNone;
    }
    level.node_prefix = kNone;
    if (is_attached_prefix(spec, n, code)) {
      if (level.run_first == kNone) level.run_first = node_start(n);
    } else if (!is_comment(kind)) {
      level.node_prefix = level.run_first;
      level.run_first = kNone;
    }
    if (python && depth > 0 && ts_node_is_named(n) && !is_comment(kind) &&
        node_kind(path[depth - 1]) == "block") {
      ++block_statements[node_start(path[depth - 1]) + 1];
    }
    if (later != SIZE_MAX && depth <= later) later = SIZE_MAX;
    if (load_uses && later == SIZE_MAX) {
      if (runs_later(spec, path, code)) {
        later = depth;
      } else if (depth > 0 && is_name_use(spec, n, kind, path[depth - 1])) {
        exports.load_uses.emplace(node_text(n, code));
      }
    }
    if (module && depth > 0 && kind == "export_statement") {
      add_exported_names(n, code, spec, exports.by_block[block_key(depth - 1)]);
    }
    if (module && kind == "assignment_expression") add_commonjs_names(n, code, spec, exports.commonjs);
    if (python) add_listed_names(n, kind, code, exports.listed);

    if (!spec.is_function_kind(kind)) return true;
    const std::optional<TSNode> body = find_body(n, spec);
    // A syntax error in the body means the parser may have ended it early or run it past
    // its closing brace (a macro it cannot expand): only a body parsed whole can go.
    // Functions inside such a body still count.
    if (!body || ts_node_has_error(*body)) return true;
    if (load_uses && later == depth) add_definition_uses(spec, n, code, exports.load_uses);
    if (load_uses && later == SIZE_MAX) {
      // Called where it is defined: all of it runs on load.
      for_each_child(n, [&](TSNode child) { add_name_uses(spec, child, n, code, exports.load_uses); });
    }
    const Binding binding = tersify::bind(spec, path);  // not std::bind by argument lookup
    FunctionNode f;
    collect_names(n, code, &spec, only, f.identifiers);
    for (TSNode name : binding.names) collect_names(name, code, &spec, only, f.identifiers);
    f.start = node_start(n);
    f.end = node_end(n);
    f.body_start = node_start(*body);
    f.body_end = node_end(*body);
    f.line_count = count_lines(code, f.start, f.end);
    const TSNode unit = path[binding.unit];
    f.drop_start = std::min(node_start(unit), levels[binding.unit].node_prefix);
    f.drop_end = node_end(unit);
    // A drop takes the whole declaration: an error in it outside the function would go too.
    f.droppable = binding.droppable && !ts_node_has_error(unit);
    if (python && binding.unit > 0 && node_kind(path[binding.unit - 1]) == "block") {
      f.block_key = node_start(path[binding.unit - 1]) + 1;
    }
    if (!binding.trailer.empty()) {
      levels[binding.unit].pending = found.size();
      levels[binding.unit].pending_token = binding.trailer;
    }
    if (load_uses && f.droppable && binding.unit > 0 && !binding.names.empty()) {
      ExportedNames::Bound bound{f.start, block_key(binding.unit - 1), {}, {}};
      for (TSNode name : binding.names) {
        bound.names.emplace_back(node_text(name, code));
        if (node_kind(name) == "identifier") bound.variables.emplace_back(node_text(name, code));
      }
      exports.bound.push_back(std::move(bound));
    }
    found.push_back(std::move(f));
    return false;
  };

  walk_preorder(path, [&](TSNode n) {
    // Top-level nodes come in order: the first one at the limit ends the walk.
    if (path.size() == 2 && node_start(n) >= limit) return Walk::Stop;
    return visit(n) ? Walk::Enter : Walk::Skip;
  });

  for (FunctionNode& f : found) {
    if (f.block_key) f.block_statements = block_statements[f.block_key];
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const FunctionNode& a, const FunctionNode& b) { return a.start < b.start; });
  return found;
}

}  // namespace

std::vector<FunctionNode> functions_in_tree(const SyntaxTree& tree, std::string_view code,
                                            const LangSpec& spec, const WordSet* only, uint64_t limit) {
  ExportedNames exports;
  std::vector<FunctionNode> found = find_in_tree(tree, code, spec, only, limit, exports);
  exports.keep_exported(found);
  return found;
}

std::vector<FunctionNode> parse_functions(std::string_view code, const LangSpec& spec) {
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code);
  if (!tree) return {};
  return functions_in_tree(*tree, code, spec);
}

namespace {

WordSet import_names(const SyntaxTree& tree, std::string_view code, const LangSpec* spec,
                     uint64_t limit = UINT64_MAX) {
  WordSet names;
  walk_tree(tree.root(), [&](TSNode n) {
    if (node_start(n) >= limit) return false;
    const std::string_view kind = node_kind(n);
    const bool import_like =
        (kind.find("import") != std::string_view::npos || kind.find("use_") != std::string_view::npos ||
         kind.find("include") != std::string_view::npos || kind == "require") &&
        kind.find("identifier") == std::string_view::npos;
    if (!import_like) return true;
    collect_names(n, code, spec, nullptr, names);
    return false;
  });
  return names;
}

}  // namespace

WordSet collect_import_names(const SyntaxTree& tree, std::string_view code) {
  return import_names(tree, code, nullptr);
}

WordSet collect_import_names(const SyntaxTree& tree, std::string_view code, const LangSpec& spec,
                             uint64_t limit) {
  return import_names(tree, code, &spec, limit);
}

std::optional<CodeFunctions> find_functions(std::string_view code, const LangSpec& spec, const WordSet* only,
                                            bool with_imports, const PieceLimits& limits, ParseAccount* account) {
  CodeFunctions out;
  ExportedNames exports;  // the top level of every piece is one block
  std::optional<std::vector<uint64_t>> cuts = for_each_code_piece(
      code, spec, limits, [&](uint64_t start, uint64_t end, const SyntaxTree& tree, uint64_t errors) {
        const std::string_view window = code.substr(start);
        const uint64_t limit = end - start;
        ExportedNames piece_exports;
        std::vector<FunctionNode> found = find_in_tree(tree, window, spec, only, limit, piece_exports);
        exports.merge(std::move(piece_exports), start);
        for (FunctionNode& f : found) {
          f.start += start;
          f.end += start;
          f.body_start += start;
          f.body_end += start;
          f.drop_start += start;
          f.drop_end += start;
          if (f.block_key) f.block_key += start;
          out.functions.push_back(std::move(f));
        }
        if (with_imports) out.import_names.merge(import_names(tree, window, &spec, limit));
        out.syntax_errors += errors;
      },
      account);
  if (cuts) {
    exports.keep_exported(out.functions);
    out.cuts = std::move(*cuts);
    return out;
  }
  out = CodeFunctions{};
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code, account);
  if (!tree) return std::nullopt;
  out.functions = functions_in_tree(*tree, code, spec, only);
  if (with_imports) out.import_names = import_names(tree.value(), code, &spec);
  out.syntax_errors = count_syntax_errors(tree->root());
  return out;
}

namespace {

bool is_inline_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The start of the blank line that ends where the line at `at` starts; kNone when that
// line holds more than white space, or there is none.
uint64_t blank_line_before(std::string_view code, uint64_t at) {
  if (at == 0 || code[at - 1] != '\n') return kNone;
  uint64_t i = at - 1;
  while (i > 0 && is_inline_space(code[i - 1])) --i;
  return i == 0 || code[i - 1] == '\n' ? i : kNone;
}

// The end (past its line feed) of the blank line that starts at `at`; kNone when that
// line holds more than white space, or there is none.
uint64_t blank_line_after(std::string_view code, uint64_t at) {
  if (at >= code.size()) return kNone;
  uint64_t i = at;
  while (i < code.size() && is_inline_space(code[i])) ++i;
  if (i == code.size()) return i;
  return code[i] == '\n' ? i + 1 : kNone;
}

// The lines a drop covers when nothing but white space shares them: from the start of
// its first line to past the line feed of its last; nullopt otherwise.
std::optional<std::pair<uint64_t, uint64_t>> whole_lines(std::string_view code, const FunctionEdit& e) {
  uint64_t first = e.start;
  while (first > 0 && (code[first - 1] == ' ' || code[first - 1] == '\t')) --first;
  if (first > 0 && code[first - 1] != '\n') return std::nullopt;
  uint64_t last = e.end;
  while (last < code.size() && is_inline_space(code[last])) ++last;
  if (last < code.size() && code[last] != '\n') return std::nullopt;
  return std::make_pair(first, std::min<uint64_t>(last + 1, code.size()));
}

// Drops that take whole lines take those lines, and a run of them with only blank lines
// between shrinks the blank lines around it to the fewer of those before and after it,
// as if the functions had never been there: none at the start or end of the code or of
// a block. `edits` are sorted and do not overlap; other edits stay as they are.
std::vector<FunctionEdit> take_dropped_lines(std::string_view code, const std::vector<FunctionEdit>& edits) {
  std::vector<FunctionEdit> out;
  out.reserve(edits.size());
  for (size_t i = 0; i < edits.size();) {
    const std::optional<std::pair<uint64_t, uint64_t>> lines =
        edits[i].replacement.empty() ? whole_lines(code, edits[i]) : std::nullopt;
    if (!lines) {
      out.push_back(edits[i++]);
      continue;
    }
    uint64_t end = lines->second;
    for (++i; i < edits.size() && edits[i].replacement.empty(); ++i) {
      const std::optional<std::pair<uint64_t, uint64_t>> next = whole_lines(code, edits[i]);
      if (!next) break;
      uint64_t at = end;
      for (uint64_t b; at < next->first && (b = blank_line_after(code, at)) != kNone;) at = b;
      if (at != next->first) break;
      end = next->second;
    }
    const uint64_t floor = out.empty() ? 0 : out.back().end;
    uint64_t start = lines->first, blank_before = 0, blank_after = 0;
    for (uint64_t b; start > floor && (b = blank_line_before(code, start)) != kNone && b >= floor; ++blank_before) {
      start = b;
    }
    const uint64_t ceiling = i < edits.size() ? edits[i].start : code.size();
    for (uint64_t b; end < code.size() && (b = blank_line_after(code, end)) != kNone && b <= ceiling; ++blank_after) {
      end = b;
    }
    for (uint64_t kept = std::min(blank_before, blank_after); kept > 0; --kept) start = blank_line_after(code, start);
    out.push_back({start, end, {}});
  }
  return out;
}

// apply_function_actions; `cuts` (increasing offsets in `code`) come back as the offsets
// where the same places are in the result, a cut inside removed text where the removal
// ends. Other edits never cross a cut.
std::string apply_actions(std::string_view code, const LangSpec& spec, const std::vector<FunctionNode>& functions,
                          const std::vector<FunctionAction>* decisions, std::vector<uint64_t>& cuts) {
  std::vector<FunctionAction> actions(functions.size(), FunctionAction::Skeleton);
  // Per block that must keep a statement: drops in it, and the first dropped function.
  std::unordered_map<uint64_t, std::pair<uint64_t, size_t>> block_drops;
  for (size_t j = 0; j < functions.size(); ++j) {
    FunctionAction a = decisions && j < decisions->size() ? (*decisions)[j] : FunctionAction::Skeleton;
    if (a == FunctionAction::Drop && !functions[j].droppable) a = FunctionAction::Skeleton;
    if (a == FunctionAction::Drop && functions[j].block_key) {
      auto& [count, first] = block_drops[functions[j].block_key];
      if (count++ == 0) first = j;
    }
    actions[j] = a;
  }
  for (const auto& [key, drops] : block_drops) {
    if (drops.first >= functions[drops.second].block_statements) actions[drops.second] = FunctionAction::Skeleton;
  }

  std::deque<std::string> owned;  // placeholders followed by a line break
  std::vector<FunctionEdit> edits;
  edits.reserve(functions.size());
  const bool line_comment = spec.elision_is_line_comment();
  for (size_t j = 0; j < functions.size(); ++j) {
    const FunctionNode& f = functions[j];
    if (actions[j] == FunctionAction::Skeleton) {
      std::string_view replacement = spec.elided_body;
      uint64_t end = f.body_end;
      if (line_comment && f.body_start < f.body_end && code_follows_on_line(code, f.body_end)) {
        // The comment would hide the rest of the line ("def name; @name; end"): that
        // rest moves to a line of its own, at the header's indentation.
        owned.push_back(std::string(spec.elided_body) + "\n" + std::string(indentation_of_line(code, f.start)));
        replacement = owned.back();
        while (end < code.size() && (code[end] == ' ' || code[end] == '\t')) ++end;
      }
      edits.push_back({f.body_start, end, replacement});
    } else if (actions[j] == FunctionAction::Drop) {
      edits.push_back({f.drop_start, f.drop_end, {}});
    }
  }
  std::stable_sort(edits.begin(), edits.end(),
                   [](const FunctionEdit& a, const FunctionEdit& b) { return a.start < b.start; });
  edits = take_dropped_lines(code, edits);
  std::string out;
  out.reserve(code.size());
  uint64_t copied = 0;
  size_t next_cut = 0;
  // Cuts up to `until` (copied text) move by what the edits so far changed.
  auto map_cuts = [&](uint64_t until) {
    for (; next_cut < cuts.size() && cuts[next_cut] <= until; ++next_cut) {
      cuts[next_cut] = out.size() + (std::max(cuts[next_cut], copied) - copied);
    }
  };
  for (const FunctionEdit& e : edits) {
    if (e.start >= e.end || e.end > code.size() || e.start < copied) continue;
    map_cuts(e.start);
    out.append(code.substr(copied, e.start - copied));
    out.append(e.replacement);
    copied = e.end;
  }
  map_cuts(UINT64_MAX);
  out.append(code.substr(copied));
  return out;
}

}  // namespace

std::string apply_function_actions(std::string_view code, const LangSpec& spec,
                                   const std::vector<FunctionNode>& functions,
                                   const std::vector<FunctionAction>* decisions) {
  std::vector<uint64_t> no_cuts;
  return apply_actions(code, spec, functions, decisions, no_cuts);
}

std::string rewrite_checked(std::string_view code, const LangSpec& spec,
                            const std::vector<FunctionNode>& functions,
                            const std::vector<FunctionAction>* decisions, uint64_t code_errors,
                            const std::vector<uint64_t>& cuts, ParseAccount* account) {
  auto errors_of = [&](const std::string& out, const std::vector<uint64_t>& out_cuts) {
    return out_cuts.empty() ? syntax_errors_of(spec, out, account)
                            : syntax_errors_in_pieces(spec, out, out_cuts, account);
  };
  std::vector<uint64_t> out_cuts = cuts;
  std::string out = apply_actions(code, spec, functions, decisions, out_cuts);
  if (out == code || errors_of(out, out_cuts) <= code_errors) return out;
  if (decisions && std::find(decisions->begin(), decisions->end(), FunctionAction::Drop) != decisions->end()) {
    std::vector<FunctionAction> no_drops = *decisions;
    std::replace(no_drops.begin(), no_drops.end(), FunctionAction::Drop, FunctionAction::Skeleton);
    out_cuts = cuts;
    out = apply_actions(code, spec, functions, &no_drops, out_cuts);
    if (errors_of(out, out_cuts) <= code_errors) return out;
  }
  return std::string(code);
}

std::string rewrite_functions(std::string_view code, const LangSpec& spec,
                              const std::vector<FunctionAction>* decisions, const PieceLimits& limits,
                              ParseAccount* account) {
  // Rewriting needs no names. The tree is gone before the check below parses again.
  const WordSet none;
  const std::optional<CodeFunctions> found = find_functions(code, spec, &none, false, limits, account);
  if (!found || found->functions.empty()) return std::string(code);
  return rewrite_checked(code, spec, found->functions, decisions, found->syntax_errors, found->cuts, account);
}

}  // namespace tersify
