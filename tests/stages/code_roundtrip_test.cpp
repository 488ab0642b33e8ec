// Real-looking source files through skeleton and minify-code: what parsed before still
// parses, with no more syntax errors than the file had.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "stages/functions.h"
#include "stages/lang_spec.h"
#include "stages/minify_code.h"
#include "stages/skeleton.h"

namespace tersify {
namespace {

namespace fs = std::filesystem;
using A = FunctionAction;

// Folder under the test data's code directory mapped to the fence tag of its language.
const std::map<std::string, std::string> kTagOfFolder = {
    {"c", "c"},       {"cpp", "cpp"},   {"csharp", "cs"}, {"go", "go"},     {"java", "java"},
    {"javascript", "js"}, {"kotlin", "kt"}, {"php", "php"}, {"python", "py"}, {"ruby", "rb"},
    {"rust", "rs"},   {"swift", "swift"}, {"typescript", "ts"}, {"zig", "zig"},
};

struct SourceFile {
  std::string path, tag, code;
};

// Reads every file of every listed folder that exists, skipping absent folders, then sorts by full
// path so results come in a fixed order.
std::vector<SourceFile> source_files() {
  std::vector<SourceFile> out;
  const fs::path root = fs::path(TERSIFY_TEST_DATA_DIR) / "code";
  for (const auto& [folder, tag] : kTagOfFolder) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::directory_iterator(root / folder)) {
      // Binary mode keeps the file's bytes, line endings included, for the fault counts.
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      out.push_back({entry.path().string(), tag, text.str()});
    }
  }
  std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
  return out;
}

// The node's source text; tree-sitter byte offsets index the buffer that was parsed, so code must
// be that buffer.
std::string_view text_of(TSNode n, std::string_view code) {
  return code.substr(ts_node_start_byte(n), ts_node_end_byte(n) - ts_node_start_byte(n));
}

// Names a module's export lists and default exports name that its top level does not
// declare ("Export 'f' is not defined in module"). Imports count as declarations.
uint64_t undeclared_exports(TSNode root, std::string_view code) {
  // std::less<> allows lookups by string_view without building a string.
  std::set<std::string, std::less<>> declared, exported;
  // Records the text of the child in the named field, if the node has one.
  auto declare = [&](TSNode n, const char* field) {
    const TSNode name = ts_node_child_by_field_name(n, field, static_cast<uint32_t>(std::strlen(field)));
    if (!ts_node_is_null(name)) declared.insert(std::string(text_of(name, code)));
  };
  // The callback's return value decides whether walk_tree goes on into the node's children.
  walk_tree(root, [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    // Every identifier anywhere in an import counts as declared, whatever form the import takes;
    // returning false keeps the outer walk from visiting it again.
    if (kind == "import_statement") {
      walk_tree(n, [&](TSNode m) {
        if (node_kind(m) == "identifier") declared.insert(std::string(text_of(m, code)));
        return true;
      });
      return false;
    }
    if (kind == "variable_declarator" || kind == "function_declaration" || kind == "class_declaration" ||
        kind == "generator_function_declaration") {
      declare(n, "name");
    }
    // Only exports without a source field are checked, since a re-export names what another module
    // declares. A value that is an identifier is a default export of a name, as in export default
    // f.
    if (kind == "export_statement" && ts_node_is_null(ts_node_child_by_field_name(n, "source", 6))) {
      const TSNode value = ts_node_child_by_field_name(n, "value", 5);
      if (!ts_node_is_null(value) && node_kind(value) == "identifier") exported.insert(std::string(text_of(value, code)));
      walk_tree(n, [&](TSNode m) {
        if (node_kind(m) == "export_specifier") {
          const TSNode name = ts_node_child_by_field_name(m, "name", 4);
          if (!ts_node_is_null(name)) exported.insert(std::string(text_of(name, code)));
        }
        return true;
      });
    }
    // Only the top level and exported declarations declare what a module exports.
    return n.id == root.id || kind == "export_statement" || kind == "lexical_declaration" ||
           kind == "variable_declaration";
  });
  uint64_t faults = 0;
  // Each exported name with no declaration adds one fault; the set already merged duplicates.
  for (const std::string& name : exported) faults += !declared.count(name);
  return faults;
}

// Faults a compiler reports that the grammar lets through: a Python block left without
// a statement, a JavaScript private name used in a class that no longer declares it, a
// Rust attribute or doc comment, or a Zig doc comment, with no item after it, and an
// export of a name the module no longer declares.
uint64_t faults_past_the_grammar(const LangSpec& spec, TSNode root, std::string_view code) {
  uint64_t faults = 0;
  if (spec.grammar == Grammar::JavaScript || spec.grammar == Grammar::TypeScript) {
    faults += undeclared_exports(root, code);
  }
  walk_tree(root, [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    // A Python block whose named children are all comments, or that has none, counts one fault, as
    // when elision leaves only a comment under a def.
    if (spec.grammar == Grammar::Python && kind == "block") {
      bool statement = false;
      for (uint32_t i = 0; i < ts_node_named_child_count(n); ++i) {
        statement |= node_kind(ts_node_named_child(n, i)) != "comment";
      }
      faults += !statement;
    }
    if ((spec.grammar == Grammar::JavaScript || spec.grammar == Grammar::TypeScript) && kind == "class_body") {
      std::set<std::string, std::less<>> declared, used;
      walk_tree(n, [&](TSNode m) {
        if (node_kind(m) != "private_property_identifier") return true;
        const TSNode parent = ts_node_parent(m);
        const std::string_view pk = node_kind(parent);
        // A private name declares only when it names a method or field directly in this class
        // body; every other occurrence counts as a use.
        const bool declares = (pk == "method_definition" || pk == "field_definition" ||
                               pk == "public_field_definition") && ts_node_eq(ts_node_parent(parent), n);
        (declares ? declared : used).insert(std::string(text_of(m, code)));
        return true;
      });
      // Each used private name with no declaration in this body adds one fault.
      for (const std::string& name : used) faults += !declared.count(name);
    }
    const uint32_t count = ts_node_named_child_count(n);
    if (count > 0 && (spec.grammar == Grammar::Rust || spec.grammar == Grammar::Zig)) {
      // The last child that is not a plain comment must not be an attribute or a doc comment.
      for (uint32_t i = count; i-- > 0;) {
        const TSNode c = ts_node_named_child(n, i);
        const std::string_view ck = node_kind(c);
        const std::string_view t = text_of(c, code);
        const bool doc = ck.find("comment") != std::string_view::npos && t.starts_with("///") && !t.starts_with("////");
        if (doc || ck == "attribute_item") {
          ++faults;
          break;
        }
        if (ck.find("comment") == std::string_view::npos) break;
      }
    }
    return true;
  });
  return faults;
}

uint64_t faults(const LangSpec& spec, std::string_view code) {
  std::optional<SyntaxTree> tree = parse_fence_code(spec, code);
  // UINT64_MAX marks a parse that failed; the tests assert against it before comparing counts.
  if (!tree) return UINT64_MAX;
  // The tree's syntax errors plus the faults the grammar lets through, in one count.
  return count_syntax_errors(tree->root()) + faults_past_the_grammar(spec, tree->root(), code);
}

// Decision lists that stress the rewrite: every body elided, every function dropped,
// and mixes of all three actions.
std::vector<std::pair<std::string, std::vector<A>>> decision_sets(size_t n) {
  std::vector<A> all_drop(n, A::Drop), mix1, mix2;
  for (size_t j = 0; j < n; ++j) {
    mix1.push_back(static_cast<A>((j + 2) % 3));
    // mix2 drops even-indexed functions and keeps odd-indexed ones whole, leaving dropped and kept
    // functions side by side.
    mix2.push_back(j % 2 ? A::KeepWhole : A::Drop);
  }
  return {{"every body elided", {}}, {"every function dropped", all_drop}, {"mixed", mix1}, {"alternate", mix2}};
}

TEST(CodeRoundTripTest, SkeletonOutputStillParses) {
  const std::vector<SourceFile> files = source_files();
  // At least twenty files must be found, so a data directory that yields too few fails instead of
  // checking almost nothing.
  ASSERT_GE(files.size(), 20u);
  for (const SourceFile& f : files) {
    const LangSpec& spec = *lang_spec_for_tag(f.tag);
    const uint64_t before = faults(spec, f.code);
    ASSERT_NE(before, UINT64_MAX) << f.path;
    const std::vector<FunctionNode> functions = parse_functions(f.code, spec);
    if (functions.empty()) continue;  // a header of macros and declarations
    for (const auto& [name, decisions] : decision_sets(functions.size())) {
      // The edits themselves must be sound, not only the checked rewrite that backs off.
      const std::string raw = apply_function_actions(f.code, spec, functions, &decisions);
      EXPECT_LE(faults(spec, raw), before) << f.path << ", " << name << ":\n" << raw;
      // Equality means the checked rewrite made the same edits as the unchecked one and refused
      // none of them on these files.
      EXPECT_EQ(rewrite_functions(f.code, spec, &decisions), raw) << f.path << ", " << name;
      // Eliding every body must shrink each file that has functions.
      if (name == "every body elided") EXPECT_LT(raw.size(), f.code.size()) << f.path;
      // Minify runs only for languages whose spec marks them indent-insensitive, here on the
      // skeleton output as well.
      if (spec.indent_insensitive) {
        std::optional<SyntaxTree> tree = parse_fence_code(spec, raw);
        ASSERT_TRUE(tree);
        const std::string minified = minify_code(raw, *tree);
        EXPECT_LE(faults(spec, minified), before) << f.path << ", " << name << ", minified:\n" << minified;
      }
    }
  }
}

TEST(CodeRoundTripTest, MinifiedOutputStillParses) {
  for (const SourceFile& f : source_files()) {
    const LangSpec& spec = *lang_spec_for_tag(f.tag);
    if (!spec.indent_insensitive) continue;
    std::optional<SyntaxTree> tree = parse_fence_code(spec, f.code);
    ASSERT_TRUE(tree) << f.path;
    const uint64_t before = faults(spec, f.code);
    const std::string minified = minify_code(f.code, *tree);
    // Minify must shrink every such file while adding no faults.
    EXPECT_LT(minified.size(), f.code.size()) << f.path;
    EXPECT_LE(faults(spec, minified), before) << f.path << ":\n" << minified;
    // Every line a backslash continues is copied as it was.
    std::istringstream lines(f.code);
    std::string line;
    bool continued = false;
    // continued comes from the previous line, so the line checked is the one after a trailing
    // backslash: for "#define X \" followed by "  1", the minified text must hold "  1" with its
    // indentation, framed by newlines.
    while (std::getline(lines, line)) {
      if (continued) EXPECT_NE(minified.find("\n" + line + "\n"), std::string::npos) << f.path << ": " << line;
      continued = !line.empty() && line.back() == '\\';
    }
  }
}


// Fenced code that writes "```" inside a string, as Markdown tooling does: both stages
// take the block whole, as they take the code alone, and what they write back parses.
TEST(CodeRoundTripTest, FencedCodeWithBackticksInStrings) {
  // open and close hold the fence lines, so a case can use four backticks or a longer tag than the
  // short one.
  struct Case {
    const char* name;
    const char* tag;
    std::string open, close, code;
  };
  const std::vector<Case> cases = {
      {"python fence constant", "py", "```py\n", "```", R"(import re

FENCE = "```"
LANG_LINE = re.compile(r"^```(\w+)?$")


def render_block(lang, body):
    """Wrap body in a Markdown code block."""
    return f"{FENCE}{lang}\n{body}\n{FENCE}"


def strip_fences(text):
    kept = []
    for line in text.splitlines():
        if LANG_LINE.match(line):
            continue
        kept.append(line)
    return "\n".join(kept)
)"},
      {"javascript markdown renderer", "js", "```js\n", "```", R"(const FENCE = "```";

function renderCode(lang, source) {
  const body = escapeHtml(source);
  return `<pre><code class="language-${lang}">${body}</code></pre>`;
}

function splitBlocks(markdown) {
  const blocks = [];
  let open = null;
  for (const line of markdown.split("\n")) {
    if (line.startsWith(FENCE)) {
      if (open) {
        blocks.push(open);
        open = null;
      } else {
        open = { lang: line.slice(3).trim(), lines: [] };
      }
    } else if (open) {
      open.lines.push(line);
    }
  }
  return blocks;
}

module.exports = { renderCode, splitBlocks, toMarkdown: (b) => FENCE + b.lang + "\n" + b.lines.join("\n") + "\n```" };
)"},
      {"four backticks around a docstring example", "python", "````python\n", "````", R"(def usage():
    """Print how to call the tool.

    ```
    tool --input notes.md
    ```
    """
    print(usage.__doc__)


def main(argv):
    if not argv:
        usage()
        return 2
    return run(argv[0])
)"},
  };
  for (const Case& c : cases) {
    const LangSpec& spec = *lang_spec_for_tag(c.tag);
    // Prose and the opening fence before the code; the closing fence and more prose after it.
    const std::string head = "Here is the module:\n\n" + c.open;
    const std::string tail = c.close + "\n\nIt hangs on long input.";
    const std::string text = head + c.code + tail;

    Request request{anthropic_chat({text}), Provider::Anthropic};
    // skeletonize_all rewrites the request in place; its first message must become head, the
    // whole-code rewrite and tail, which holds only if the backticks inside strings did not close
    // the block early.
    skeletonize_all(request, adapter_for(Provider::Anthropic));
    // A null decision list, the rewrite that the stage's output is compared with.
    const std::string whole = rewrite_functions(c.code, spec, nullptr);
    EXPECT_LT(whole.size(), c.code.size()) << c.name;
    EXPECT_EQ(request.body.at_pointer("/messages/0/content")->as_string(), head + whole + tail) << c.name;
    // The rewrite must leave no syntax errors and none of the extra faults.
    EXPECT_EQ(faults(spec, whole), 0u) << c.name << ":\n" << whole;

    if (spec.indent_insensitive) {
      std::optional<SyntaxTree> tree = parse_fence_code(spec, c.code);
      ASSERT_TRUE(tree) << c.name;
      const std::string minified = minify_code(c.code, *tree);
      EXPECT_LT(minified.size(), c.code.size()) << c.name;
      // minify_fences on the full text must match minifying the code alone with head and tail put
      // back around it.
      EXPECT_EQ(minify_fences(text), head + minified + tail) << c.name;
      EXPECT_EQ(faults(spec, minified), 0u) << c.name << ":\n" << minified;
    }
  }
}

}  // namespace
}  // namespace tersify
