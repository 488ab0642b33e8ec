#include "stages/functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tersify {
namespace {

using A = FunctionAction;

TEST(IdentifierSubwordsTest, Splits) {
  struct Case {
    const char* identifier;
    WordSet want;
  };
  const std::vector<Case> cases = {
      {"readJSONValue", {"readjsonvalue", "read", "jsonvalue"}},
      {"max_line_len", {"max_line_len", "max", "line", "len"}},
      {"v2Api", {"v2api"}},
      {"getX", {"getx", "get"}},
      {"x", {}},
      {"__init__", {"__init__", "init"}},
      {"ÜberSchön", {"überschön", "über", "schön"}},
      {"a-b", {"a-b"}},
      {"parseHeader", {"parseheader", "parse", "header"}},
  };
  for (const Case& c : cases) {
    WordSet got;
    identifier_subwords(c.identifier, got);
    EXPECT_EQ(got, c.want) << c.identifier;
  }
}

const LangSpec& spec(const char* tag) { return *lang_spec_for_tag(tag); }

struct Range {
  uint64_t start, end, body_start, body_end, lines;
  friend bool operator==(const Range&, const Range&) = default;
};

std::vector<Range> ranges(std::string_view code, const char* tag) {
  std::vector<Range> out;
  for (const FunctionNode& f : parse_functions(code, spec(tag))) {
    out.push_back({f.start, f.end, f.body_start, f.body_end, f.line_count});
  }
  return out;
}

TEST(ParseFunctionsTest, FindsFunctionsAndTheirBodies) {
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::vector<std::string> functions;  // the text of each function found, in order
  };
  const std::vector<Case> cases = {
      {"rust function", "rs", "fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n",
       {"fn add(a: i32, b: i32) -> i32 {\n    a + b\n}"}},
      {"methods inside a class", "js", "class A {\n  f() { return 1; }\n  g() { return 2; }\n}\n",
       {"f() { return 1; }", "g() { return 2; }"}},
      {"nested function is part of its parent", "js",
       "function outer() {\n  function inner() { return 1; }\n  return inner;\n}\n",
       {"function outer() {\n  function inner() { return 1; }\n  return inner;\n}"}},
      // An arrow function with an expression body is no function; one inside it is.
      {"expression-bodied arrow", "js", "const f = () => function g() { return 1; };\n",
       {"function g() { return 1; }"}},
      {"declaration without body", "java",
       "interface I { void f(); }\nclass C { void g() { } }\n", {"void g() { }"}},
      {"kotlin body found as a child", "kt", "fun twice(x: Int): Int {\n    return x * 2\n}\n",
       {"fun twice(x: Int): Int {\n    return x * 2\n}"}},
      {"python", "py", "def f(x):\n    return x\n\ndef g():\n    pass\n",
       {"def f(x):\n    return x", "def g():\n    pass"}},
      {"php without an opening tag", "php", "function f($a) { return $a; }\n",
       {"function f($a) { return $a; }"}},
      {"go method", "go", "func (s *S) Run() error {\n\treturn nil\n}\n",
       {"func (s *S) Run() error {\n\treturn nil\n}"}},
      {"ruby", "rb", "def hello(name)\n  puts name\nend\n", {"def hello(name)\n  puts name\nend"}},
      // The Swift scanner keeps state for raw strings.
      {"swift with a raw string", "swift", "func f() -> String {\n    return #\"raw\"#\n}\n",
       {"func f() -> String {\n    return #\"raw\"#\n}"}},
      {"no functions", "c", "int x = 1;\n", {}},
  };
  for (const Case& c : cases) {
    const std::vector<FunctionNode> got = parse_functions(c.code, spec(c.tag));
    ASSERT_EQ(got.size(), c.functions.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.code.substr(got[i].start, got[i].end - got[i].start), c.functions[i]) << c.name;
      EXPECT_LE(got[i].start, got[i].body_start) << c.name;
      EXPECT_LE(got[i].body_end, got[i].end) << c.name;
      if (i > 0) EXPECT_LE(got[i - 1].end, got[i].start) << c.name;
    }
  }
}

TEST(ParseFunctionsTest, IdentifiersAndLineCounts) {
  const std::string code = "fn parseHeader(raw_bytes: &[u8]) -> Header {\n    let h = Header::new();\n    h\n}";
  const std::vector<FunctionNode> got = parse_functions(code, spec("rust"));
  ASSERT_EQ(got.size(), 1u);
  for (const char* w : {"parseheader", "parse", "header", "raw_bytes", "raw", "bytes", "new"}) {
    EXPECT_TRUE(got[0].identifiers.count(w)) << w;
  }
  EXPECT_FALSE(got[0].identifiers.count("h"));
  // No line feed after the closing brace: the last line still counts.
  EXPECT_EQ(got[0].line_count, 4u);
  EXPECT_EQ(ranges("fn f() {}\n", "rs"), (std::vector<Range>{{0, 9, 7, 9, 1}}));
}

TEST(ImportNamesTest, Collects) {
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    WordSet want;
  };
  const std::vector<Case> cases = {
      {"python from-import", "py", "from os.path import join\n", {"os", "path", "join"}},
      {"rust use", "rs", "use std::collections::HashMap;\n", // The scoped path is an identifier node too.
       {"std::collections::hashmap", "std::collections", "std", "collections", "hashmap", "hash", "map"}},
      {"go import", "go", "package main\nimport \"fmt\"\n", {}},
      {"js import", "js", "import { readFile } from 'fs';\n", {"readfile", "read", "file"}},
      {"no imports", "c", "int main(void) { return 0; }\n", {}},
  };
  for (const Case& c : cases) {
    std::optional<SyntaxTree> tree = parse_fence_code(spec(c.tag), c.code);
    ASSERT_TRUE(tree) << c.name;
    EXPECT_EQ(collect_import_names(*tree, c.code), c.want) << c.name;
  }
}

TEST(RewriteFunctionsTest, Edits) {
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::optional<std::vector<A>> decisions;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"rust skeleton", "rs", "fn add(a: i32, b: i32) -> i32 {\n    a + b\n}\n", std::nullopt,
       "fn add(a: i32, b: i32) -> i32 { /* \u2026 */ }\n"},
      {"python skeleton keeps the indentation", "py", "def f(x):\n    return x\n", std::nullopt,
       "def f(x):\n    ...\n"},
      {"ruby placeholder", "rb", "def hi\n  puts 1\nend\n", std::nullopt, "def hi\n  # \u2026\nend\n"},
      {"zig placeholder", "zig", "fn f() void {\n    return;\n}\n", std::nullopt, "fn f() void {}\n"},
      {"keep, skeleton, drop", "js",
       "function a() { return 1; }\nfunction b() { return 2; }\n// c\nfunction c() { return 3; }\n",
       std::vector<A>{A::KeepWhole, A::Skeleton, A::Drop},
       "function a() { return 1; }\nfunction b() { /* \u2026 */ }\n// c\n\n"},
      {"decisions run out: the rest become skeletons", "js",
       "function a() { return 1; }\nfunction b() { return 2; }\n", std::vector<A>{A::KeepWhole},
       "function a() { return 1; }\nfunction b() { /* \u2026 */ }\n"},
      {"a dropped indented method leaves its indentation", "java",
       "class C {\n    // runs\n    void f() {\n        run();\n    }\n}\n",
       std::vector<A>{A::Drop}, "class C {\n    // runs\n    \n}\n"},
      {"nested function goes with its parent's body", "js",
       "function outer() {\n  function inner() { return 1; }\n}\n", std::nullopt,
       "function outer() { /* \u2026 */ }\n"},
      {"no functions: unchanged", "c", "int x = 1;\n", std::nullopt, "int x = 1;\n"},
  };
  for (const Case& c : cases) {
    const std::string got = rewrite_functions(c.code, spec(c.tag), c.decisions ? &*c.decisions : nullptr);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(RewriteFunctionsTest, SkipsEmptyAndOutOfRangeEdits) {
  FunctionNode empty_body;
  empty_body.start = 0;
  empty_body.end = 4;
  empty_body.body_start = 2;
  empty_body.body_end = 2;
  FunctionNode past_end;
  past_end.start = 5;
  past_end.end = 50;
  past_end.body_start = 6;
  past_end.body_end = 40;
  const std::vector<FunctionNode> functions = {empty_body, past_end};
  EXPECT_EQ(apply_function_actions("abcd efgh", spec("c"), functions, nullptr), "abcd efgh");
}

}  // namespace
}  // namespace tersify
