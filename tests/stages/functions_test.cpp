/*
 * Tests the functions stage. identifier_subwords splits names into lowercase words.
 * parse_functions finds each outermost function with its body span, identifiers and line count,
 * and collect_import_names gathers imported names. rewrite_functions and apply_function_actions
 * apply one FunctionAction per function, and any function without a decision becomes a skeleton.
 * The tests check how a drop takes a declaration and its lines, when a function that is still used
 * is kept as a skeleton, and, last, that the one-pass rewrite matches a simple back-to-front
 * replacement.
 */
#include "stages/functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace tersify {
namespace {

using A = FunctionAction;

// The set holds the whole identifier in lowercase plus its pieces, split at case humps and
// underscores. A run of capitals joins the word that follows ("jsonvalue"), and one-letter pieces
// and one-letter identifiers are left out. "v2Api" and "a-b" give only the whole name.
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

// Dereferences the lookup without a check, so each tag used in the tests must be known; both "rs"
// and "rust" are used.
const LangSpec& spec(const char* tag) { return *lang_spec_for_tag(tag); }

// The offsets and line count of one parsed function, so a whole list can be compared with ==.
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

// Each case lists the text from start to end of every function found. A function nested inside
// another is not listed, an interface method without a body is not a function, and an arrow with
// an expression body counts only through the function inside it.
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
      // Functions come in order and never overlap, which is why nested ones are not listed on
      // their own.
      if (i > 0) EXPECT_LE(got[i - 1].end, got[i].start) << c.name;
    }
  }
}

// Identifiers include the subwords of the function name, its parameters and the names called
// inside it, such as "new". The one-letter local "h" is left out.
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
  // "fn f() {}\n" gives a function over bytes 0 to 9 and a body "{}" over bytes 7 to 9, counted as
  // one line.
  EXPECT_EQ(ranges("fn f() {}\n", "rs"), (std::vector<Range>{{0, 9, 7, 9, 1}}));
}

// A Rust use path also yields its scoped prefixes and their subwords. A Go import names only a
// string, so it yields nothing.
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
       "function a() { return 1; }\nfunction b() { /* \u2026 */ }\n// c\n"},
      {"decisions run out: the rest become skeletons", "js",
       "function a() { return 1; }\nfunction b() { return 2; }\n", std::vector<A>{A::KeepWhole},
       "function a() { return 1; }\nfunction b() { /* \u2026 */ }\n"},
      {"a dropped indented method takes its line", "java",
       "class C {\n    // runs\n    void f() {\n        run();\n    }\n}\n",
       std::vector<A>{A::Drop}, "class C {\n    // runs\n}\n"},
      {"nested function goes with its parent's body", "js",
       "function outer() {\n  function inner() { return 1; }\n}\n", std::nullopt,
       "function outer() { /* \u2026 */ }\n"},
      {"no functions: unchanged", "c", "int x = 1;\n", std::nullopt, "int x = 1;\n"},
  };
  for (const Case& c : cases) {
    // A null pointer, not an empty vector, stands for "no decisions".
    const std::string got = rewrite_functions(c.code, spec(c.tag), c.decisions ? &*c.decisions : nullptr);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// One function has an empty body (start equals end, both 2) and one ends at 50, past the 9-byte
// code. Both edits are skipped, so the code comes back unchanged.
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


// A drop removes the whole declaration: the binding, the export, the assignment statement, the
// object property with its comma, and any decorators, attributes, doc comments or directive lines
// in front of it. Where the function is only part of a larger expression, or is still called, it
// is elided instead. A Python class whose methods would all go keeps its first method as a
// skeleton.
TEST(RewriteFunctionsTest, DropTakesTheWholeDeclaration) {
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::vector<A> decisions;
    std::string want;
  };
  // The elided body used for brace languages in the expected texts.
  const std::string e = "{ /* \u2026 */ }";
  const std::vector<Case> cases = {
      {"const arrow", "js",
       "const a = 1\nconst replaceTilde = (comp, options) => {\n  return comp\n}\nmodule.exports = a\n",
       {A::Drop}, "const a = 1\nmodule.exports = a\n"},
      {"let function expression with its semicolon", "js", "let f = function () { return 1; };\ng();\n",
       {A::Drop}, "g();\n"},
      {"export const", "ts", "export const f = (x: number): number => { return x; };\n", {A::Drop}, ""},
      {"export default function", "js", "export default function () { return 1; }\n", {A::Drop}, ""},
      {"exported declaration", "ts", "export function g(): void { run(); }\nrun();\n", {A::Drop}, "run();\n"},
      {"object property and its comma", "js", "const o = {\n  a: function () { return 1; },\n  b: 2,\n};\n",
       {A::Drop}, "const o = {\n  b: 2,\n};\n"},
      {"object method and its comma", "js", "const o = { f() { return 1; }, g: 2 };\n", {A::Drop},
       "const o = {  g: 2 };\n"},
      {"assignment statement", "js", "exports.f = function () {\n  return 1;\n};\n", {A::Drop}, ""},
      {"chained assignment", "js", "exports.f = module.exports.g = function () { return 1; };\nx();\n",
       {A::Drop}, "x();\n"},
      {"class field arrow", "js", "class A {\n  handle = () => { return 1; };\n  x = 1;\n}\n", {A::Drop},
       "class A {\n  x = 1;\n}\n"},
      {"one of two declarators: elided", "js", "const a = 1, f = () => { return 1; };\n", {A::Drop},
       "const a = 1, f = () => " + e + ";\n"},
      {"call argument: elided", "js", "run(function () { return 1; });\n", {A::Drop},
       "run(function () " + e + ");\n"},
      {"private method still called: elided", "js",
       "class A {\n  #slurp() { return 1; }\n  run() { return this.#slurp(); }\n}\n", {A::Drop, A::Drop},
       "class A {\n  #slurp() " + e + "\n}\n"},
      {"python decorators go with the method", "py",
       "class A:\n    x = 1\n\n    @property\n    @cached\n    def f(self):\n        return 1\n\n    def g(self):\n        return 2\n",
       {A::Drop, A::KeepWhole}, "class A:\n    x = 1\n\n    def g(self):\n        return 2\n"},
      {"python class with one method keeps it elided", "py",
       "class Only:\n    # the one method\n    def f(self):\n        return 1\n", {A::Drop},
       "class Only:\n    # the one method\n    def f(self):\n        ...\n"},
      {"python class whose methods all go keeps the first", "py",
       "class Two:\n    def f(self):\n        return 1\n\n    def g(self):\n        return 2\n", {A::Drop, A::Drop},
       "class Two:\n    def f(self):\n        ...\n"},
      {"python module may become empty", "py", "def f():\n    return 1\n", {A::Drop}, ""},
      {"rust attributes and doc comments", "rs",
       "impl A {\n    /// Doc.\n    // note\n    #[inline]\n    fn f() -> u8 { 1 }\n}\n", {A::Drop},
       "impl A {\n}\n"},
      {"rust plain comment stays", "rs", "// plain\nfn f() {}\nfn g() {}\n", {A::Drop, A::KeepWhole},
       "// plain\nfn g() {}\n"},
      {"go directive goes, doc comment stays", "go",
       "package p\n\n// Add adds.\n//go:noinline\nfunc Add(a, b int) int { return a + b }\n\nfunc Sub(a, b int) int { return a - b }\n",
       {A::Drop, A::KeepWhole},
       "package p\n\n// Add adds.\nfunc Sub(a, b int) int { return a - b }\n"},
      {"zig doc comment", "zig", "/// Doc.\npub fn f() void {\n    return;\n}\n", {A::Drop}, ""},
      {"c++ template", "cpp", "template <typename T>\nT f(T x) { return x; }\nint y;\n", {A::Drop}, "int y;\n"},
      {"c++ linkage and friend", "cpp",
       "extern \"C\" int g(void) { return 0; }\nstruct S { friend bool h(S) { return true; } };\n",
       {A::Drop, A::Drop}, "struct S {  };\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_functions(c.code, spec(c.tag), &c.decisions), c.want) << c.name;
  }
}

// A module whose export statement names a function that is gone does not load: such a
// function keeps its skeleton; functions no export names still go.
TEST(RewriteFunctionsTest, ExportedFunctionsAreElidedNotDropped) {
  // When a case gives no decisions, the loop below fills in a Drop for every parsed function.
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::string want;
    std::vector<A> decisions = {};  // none: every function dropped
  };
  const std::string e = "{ /* \u2026 */ }";
  // A function stays as a skeleton when an export, a CommonJS assignment, a Python __all__ entry
  // or code that runs on load uses its name. Names that appear only as members, keys, parameters,
  // type-only exports, re-exports from another module, or inside functions not run on load do not
  // keep it.
  const std::vector<Case> cases = {
      {"export list after const arrows", "js",
       "const peq = new Uint32Array(0x10000);\nconst distance = (a, b) => {\n  return a.length - b.length;\n};\n"
       "const closest = (str, arr) => {\n  return arr[0];\n};\nexport { closest, distance };\n",
       "const peq = new Uint32Array(0x10000);\nconst distance = (a, b) => " + e + ";\nconst closest = (str, arr) => " +
           e + ";\nexport { closest, distance };\n"},
      {"export list before, renamed", "js",
       "export { diff as default, helper };\nfunction diff(a, b) { return a === b; }\nfunction helper() { return 1; }\n"
       "function unused() { return 2; }\n",
       "export { diff as default, helper };\nfunction diff(a, b) " + e + "\nfunction helper() " + e + "\n"},
      {"export default name", "js", "function diffApply(obj, diff) { return obj; }\nexport default diffApply;\n",
       "function diffApply(obj, diff) " + e + "\nexport default diffApply;\n"},
      {"export default object", "js", "const run = () => { go(); };\nexport default { run };\n",
       "const run = () => " + e + ";\nexport default { run };\n"},
      {"typescript export assignment", "ts",
       "const closest = (str: string, arr: string[]): string => { return arr[0]; };\nexport = closest;\n",
       "const closest = (str: string, arr: string[]): string => " + e + ";\nexport = closest;\n"},
      {"typescript type-only names do not keep a function", "ts",
       "function parse(s: string): Options { return {}; }\nexport type { Options };\n", "export type { Options };\n"},
      {"re-export from another module", "js",
       "const closest = () => { return 1; };\nexport { closest } from './closest.js';\n",
       "export { closest } from './closest.js';\n"},
      {"a method of the same name is in another block", "js",
       "class Runner {\n  run() { return 1; }\n  stop() { return 2; }\n}\nconst run = () => { return new Runner(); };\n"
       "export { Runner, run };\n",
       "class Runner {\n  stop() " + e + "\n}\nconst run = () => " + e + ";\nexport { Runner, run };\n",
       {A::Drop, A::Skeleton, A::Drop}},
      {"a name used inside an exported arrow is not exported", "js",
       "function helper() { return 1; }\nexport default () => { return helper(); };\n",
       "export default () => " + e + ";\n", {A::Drop, A::Skeleton}},
      {"commonjs object of shorthand names", "js",
       "function helperOne() { return 1; }\nconst helperTwo = () => { return 2; };\nfunction unused() { return 3; }\n"
       "module.exports = { helperOne, helperTwo };\n",
       "function helperOne() " + e + "\nconst helperTwo = () => " + e + ";\nmodule.exports = { helperOne, helperTwo };\n"},
      {"commonjs object of key: name pairs", "js",
       "function helperOne() { return 1; }\nfunction helperTwo() { return 2; }\n"
       "module.exports = { one: helperOne, two: wrap(helperTwo) };\n",
       "function helperOne() " + e + "\nfunction helperTwo() " + e + "\nmodule.exports = { one: helperOne, two: wrap(helperTwo) };\n"},
      {"commonjs module.exports = name", "js", "function helperOne() { return 1; }\nmodule.exports = helperOne;\n",
       "function helperOne() " + e + "\nmodule.exports = helperOne;\n"},
      {"commonjs module.exports.name = name", "js",
       "var helperOne = function () { return 1; };\nmodule.exports.helperOne = helperOne;\n",
       "var helperOne = function () " + e + ";\nmodule.exports.helperOne = helperOne;\n"},
      {"commonjs exports.name = name", "ts",
       "function helperOne(): number { return 1; }\nexports.helperOne = helperOne;\n",
       "function helperOne(): number " + e + "\nexports.helperOne = helperOne;\n"},
      {"commonjs exports[\"name\"] = name", "js", "function helperOne() { return 1; }\nexports[\"helperOne\"] = helperOne;\n",
       "function helperOne() " + e + "\nexports[\"helperOne\"] = helperOne;\n"},
      {"commonjs member of an exported object", "js",
       "function byDigest() { return 1; }\nmodule.exports.stream.byDigest = byDigest;\n",
       "function byDigest() " + e + "\nmodule.exports.stream.byDigest = byDigest;\n"},
      {"commonjs chained exports", "js",
       "function helperOne() { return 1; }\nexports.a = module.exports.b = helperOne;\n",
       "function helperOne() " + e + "\nexports.a = module.exports.b = helperOne;\n"},
      {"commonjs export in a guard, var in another block", "js",
       "if (fast) {\n  var impl = function () { return 1; };\n}\n"
       "if (typeof module === 'object') {\n  module.exports = impl;\n}\n",
       "if (fast) {\n  var impl = function () " + e + ";\n}\nif (typeof module === 'object') {\n  module.exports = impl;\n}\n"},
      {"commonjs name of a method is not a variable", "js",
       "class Parser {\n  parse() { return 1; }\n  stop() { return 2; }\n}\nfunction parse() { return new Parser(); }\n"
       "module.exports = { Parser, parse };\n",
       "class Parser {\n  stop() " + e + "\n}\nfunction parse() " + e + "\nmodule.exports = { Parser, parse };\n",
       {A::Drop, A::Skeleton, A::Drop}},
      {"commonjs names inside an exported function are not exported", "js",
       "function helper() { return 1; }\nmodule.exports = function () { return helper(); };\n",
       "module.exports = function () " + e + ";\n", {A::Drop, A::Skeleton}},
      {"commonjs export in a callback a top-level call runs", "js",
       "const checkTree = (tree) => {\n  return tree;\n};\nmodule.exports = tree => tree;\n"
       "debug(() => module.exports = checkTree);\n",
       "const checkTree = (tree) => " + e +
           ";\nmodule.exports = tree => tree;\ndebug(() => module.exports = checkTree);\n"},
      {"assignment to another object exports nothing", "js",
       "function helper() { return 1; }\nconst setup = () => (cache.exports = helper);\n",
       "const setup = () => (cache.exports = helper);\n"},
      // Code outside every function runs on load: a name it uses must stay defined.
      {"load: array of names", "js",
       "function getGHAToken() { return env.TOKEN; }\nfunction unused() { return 1; }\nconst providers = [getGHAToken];\n",
       "function getGHAToken() " + e + "\nconst providers = [getGHAToken];\n"},
      {"load: assigned to a member", "js",
       "function Utf16Decoder(options) { this.enc = options; }\nInternalCodec.prototype.decoder = Utf16Decoder;\n",
       "function Utf16Decoder(options) " + e + "\nInternalCodec.prototype.decoder = Utf16Decoder;\n"},
      {"load: function given to a call", "js",
       "const cleanupLocks = () => { locks.clear(); };\nonExit(cleanupLocks);\n",
       "const cleanupLocks = () => " + e + ";\nonExit(cleanupLocks);\n"},
      {"load: property of another dropped function", "js",
       "function readCmdShim(path) { return read(path); }\nfunction readCmdShimSync(path) { return readSync(path); }\n"
       "readCmdShim.sync = readCmdShimSync;\n",
       "function readCmdShim(path) " + e + "\nfunction readCmdShimSync(path) " + e + "\nreadCmdShim.sync = readCmdShimSync;\n"},
      {"load: top-level call", "js",
       "function createToken(name, value) { tokens[name] = value; }\ncreateToken('NUMERIC', '0|[1-9]\\\\d*');\n",
       "function createToken(name, value) " + e + "\ncreateToken('NUMERIC', '0|[1-9]\\\\d*');\n"},
      {"load: call in a top-level block", "js",
       "function register(h) { hooks.push(h); }\nif (process.env.CI) {\n  register(1);\n}\n",
       "function register(h) " + e + "\nif (process.env.CI) {\n  register(1);\n}\n"},
      {"load: static class field initialiser", "ts",
       "function makeDefaults(): Options { return {}; }\nclass Client {\n  static defaults = makeDefaults();\n}\n",
       "function makeDefaults(): Options " + e + "\nclass Client {\n  static defaults = makeDefaults();\n}\n"},
      {"load: decorator", "ts",
       "function sealed(target: Function) { Object.seal(target); }\n@sealed\nclass Client {}\n",
       "function sealed(target: Function) " + e + "\n@sealed\nclass Client {}\n"},
      {"load: default value of a top-level destructuring", "js",
       "function defaultRetries() { return 3; }\nconst { retries = defaultRetries() } = options;\n",
       "function defaultRetries() " + e + "\nconst { retries = defaultRetries() } = options;\n"},
      {"load: member and key names are not uses", "js",
       "function helper() { return 1; }\nconst table = { helper: 1 };\napp.helper();\n",
       "const table = { helper: 1 };\napp.helper();\n"},
      {"load: a use inside a function that is not dropped is not a load use", "js",
       "function helper() { return 1; }\nconst twice = (x) => helper(x) * 2;\n",
       "const twice = (x) => helper(x) * 2;\n"},
      {"load: python list of handlers", "py",
       "def on_start(event):\n    return event\n\nHANDLERS = [on_start]\n",
       "def on_start(event):\n    ...\n\nHANDLERS = [on_start]\n"},
      {"load: python decorator", "py",
       "def register(fn):\n    return fn\n\n@register\ndef handler():\n    return 1\n",
       "def register(fn):\n    ...\n"},
      {"load: python main guard", "py",
       "def main():\n    return 0\n\nif __name__ == '__main__':\n    main()\n",
       "def main():\n    ...\n\nif __name__ == '__main__':\n    main()\n"},
      {"load: python class body", "py",
       "class Box:\n    def get_x(self):\n        return self._x\n    x = property(get_x)\n",
       "class Box:\n    def get_x(self):\n        ...\n    x = property(get_x)\n"},
      {"load: decorator of a method", "ts",
       "function logged(target: any, key: string) { trace(key); }\nclass Client {\n  @logged\n  send() { return 1; }\n}\n",
       "function logged(target: any, key: string) " + e + "\nclass Client {\n  @logged\n  send() " + e + "\n}\n",
       {A::Drop, A::Skeleton}},
      {"load: python default value and annotation", "py",
       "def default_timeout():\n    return 3\n\ndef make_type():\n    return int\n\n"
       "class Client:\n    def send(self, timeout=default_timeout(), retries: make_type() = 1):\n        return timeout\n",
       "def default_timeout():\n    ...\n\ndef make_type():\n    ...\n\n"
       "class Client:\n    def send(self, timeout=default_timeout(), retries: make_type() = 1):\n        ...\n",
       {A::Drop, A::Drop, A::Skeleton}},
      {"load: python parameter names are not uses", "py",
       "def callback():\n    return 3\n\ndef run(callback=None):\n    return callback\n",
       "def run(callback=None):\n    ...\n", {A::Drop, A::Skeleton}},
      {"load: python attribute and keyword names are not uses", "py",
       "def run():\n    return 0\n\ndef debug():\n    return 1\n\napp.run(debug=True)\n",
       "app.run(debug=True)\n"},
      {"load: python lambda default value", "py",
       "def compute_default(n):\n    return n\n\nscale = lambda x=compute_default(3): x * 2\n",
       "def compute_default(n):\n    ...\n\nscale = lambda x=compute_default(3): x * 2\n"},
      {"load: python lambda body and parameter names are not uses", "py",
       "def helper():\n    return 1\n\ndef x():\n    return 2\n\ndef y():\n    return 3\n\n"
       "twice = lambda x, y=2: helper() * y\n",
       "twice = lambda x, y=2: helper() * y\n"},
      {"load: python lambda defined by a default value", "py",
       "def clock():\n    return 0\n\ndef run(cb=lambda t=clock(): t):\n    return cb\n",
       "def clock():\n    ...\n\ndef run(cb=lambda t=clock(): t):\n    ...\n", {A::Drop, A::Skeleton}},
      {"export: python __all__", "py",
       "def step():\n    return 1\n\ndef other():\n    return 2\n\n__all__ = ['step']\n",
       "def step():\n    ...\n\n__all__ = ['step']\n"},
      {"export: python __all__ extended", "py",
       "def one():\n    return 1\n\ndef two():\n    return 2\n\n__all__ = []\n__all__ += [\"one\"]\n"
       "__all__.extend(('two',))\n",
       "def one():\n    ...\n\ndef two():\n    ...\n\n__all__ = []\n__all__ += [\"one\"]\n__all__.extend(('two',))\n"},
      {"export: python strings elsewhere export nothing", "py",
       "def step():\n    return 1\n\nnames = ['step']\n", "names = ['step']\n"},
      {"load: function called where it is defined", "js",
       "function helper() { return 1; }\n(function () {\n  helper();\n})();\n",
       "function helper() " + e + "\n(function () {\n  helper();\n})();\n", {A::Drop, A::KeepWhole}},
      {"load: negated function called where it is defined", "js",
       "function helper() { return 1; }\n!function () { helper(); }();\n",
       "function helper() " + e + "\n!function () { helper(); }();\n", {A::Drop, A::KeepWhole}},
      {"load: arrow called through call()", "ts",
       "const helper = () => { return 1; };\n(() => { helper(); }).call(this);\n",
       "const helper = () => " + e + ";\n(() => { helper(); }).call(this);\n", {A::Drop, A::KeepWhole}},
      {"load: default value of a function called where it is defined", "js",
       "function helper() { return 1; }\n(function (x = helper()) { return x; })();\n",
       "function helper() " + e + "\n(function (x = helper()) " + e + ")();\n", {A::Drop, A::Skeleton}},
      {"load: expression-bodied arrow called where it is defined", "js",
       "function helper() { return 1; }\nconst value = (() => helper())();\n",
       "function helper() " + e + "\nconst value = (() => helper())();\n"},
      {"load: names of a called function's parameters are not uses", "js",
       "function root() { return 1; }\n(function (root, other = 2) { return other; })(this);\n",
       "(function (root, other = 2) " + e + ")(this);\n", {A::Drop, A::Skeleton}},
      {"load: a function not called where it is defined still runs later", "js",
       "function helper() { return 1; }\nconst later = function () { helper(); };\nrun(later);\n",
       "const later = function () " + e + ";\nrun(later);\n", {A::Drop, A::Skeleton}},
      // The parser may run a body with an error over the code after it.
      {"load: code inside a body that does not parse", "js",
       "function helper() { return 1; }\nfunction init() {\n  if (ready) {\n    start();\n}\nhelper();\n",
       "function helper() " + e + "\nfunction init() {\n  if (ready) {\n    start();\n}\nhelper();\n"},
  };
  for (const Case& c : cases) {
    std::vector<A> decisions = c.decisions;
    // Gives every parsed function a Drop, so any function that survives as a skeleton was kept by
    // one of the rules above.
    if (decisions.empty()) decisions.assign(parse_functions(c.code, spec(c.tag)).size(), A::Drop);
    EXPECT_EQ(rewrite_functions(c.code, spec(c.tag), &decisions), c.want) << c.name;
  }
}

// A dropped function takes its lines, and the blank lines around a run of dropped
// functions shrink to the fewer of those before and after it: what separated the code
// around them, none at the start or end of the code or of a block.
TEST(RewriteFunctionsTest, DroppedFunctionsTakeTheirLines) {
  // The cases give the worked numbers: "fewer before than after" has 0 blank lines before and 2
  // after, so 0 remain. "three in a row" has 2 on each side, so 2 remain. A comment between two
  // drops keeps its own blank lines.
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::vector<A> decisions;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"three in a row", "py",
       "import os\n\n\ndef a():\n    return 1\n\n\ndef b():\n    return 2\n\n\ndef c():\n    return 3\n\n\nx = 1\n",
       {A::Drop, A::Drop, A::Drop}, "import os\n\n\nx = 1\n"},
      {"one blank line apart", "py",
       "x = 0\n\ndef a():\n    return 1\n\ndef b():\n    return 2\n\ndef c():\n    return 3\n\ny = 0\n",
       {A::Drop, A::Drop, A::Drop}, "x = 0\n\ny = 0\n"},
      {"fewer before than after", "js", "x();\nfunction a() { return 1; }\n\n\ny();\n", {A::Drop}, "x();\ny();\n"},
      {"at the start of the code", "py", "def a():\n    return 1\n\n\nx = 1\n", {A::Drop}, "x = 1\n"},
      {"at the end of the code", "py", "x = 1\n\n\ndef a():\n    return 1\n", {A::Drop}, "x = 1\n"},
      {"a kept function between two drops", "py",
       "def a():\n    return 1\n\ndef b():\n    return 2\n\ndef c():\n    return 3\n",
       {A::Drop, A::KeepWhole, A::Drop}, "def b():\n    return 2\n"},
      {"a comment between two drops stays with its blank lines", "py",
       "x = 1\n\ndef a():\n    return 1\n\n# note\n\ndef b():\n    return 2\n\ny = 2\n", {A::Drop, A::Drop},
       "x = 1\n\n# note\n\ny = 2\n"},
      {"first and last method of a class", "js",
       "class A {\n  a() { return 1; }\n\n  b() { return 2; }\n\n  c() { return 3; }\n}\n",
       {A::Drop, A::KeepWhole, A::Drop}, "class A {\n  b() { return 2; }\n}\n"},
      {"middle method of a class", "js",
       "class A {\n  a() { return 1; }\n\n  b() { return 2; }\n\n  c() { return 3; }\n}\n",
       {A::KeepWhole, A::Drop, A::KeepWhole}, "class A {\n  a() { return 1; }\n\n  c() { return 3; }\n}\n"},
      {"blank lines holding white space", "py", "x = 1\n    \ndef a():\n    return 1\n\t\ny = 2\n", {A::Drop},
       "x = 1\n    \ny = 2\n"},
      {"crlf line ends", "js", "function a() {\r\n  return 1;\r\n}\r\n\r\nfunction b() {}\r\n", {A::Drop, A::KeepWhole},
       "function b() {}\r\n"},
      {"code before it on its line stays, and the line", "js", "x(); function f() { return 1; }\n\ny();\n", {A::Drop},
       "x(); \n\ny();\n"},
      {"code after it on its line stays, and the line", "js", "x();\n\nfunction f() { return 1; } y();\n", {A::Drop},
       "x();\n\n y();\n"},
      {"no line feed at the end", "rs", "fn a() {}\n\nfn b() {}", {A::KeepWhole, A::Drop}, "fn a() {}\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rewrite_functions(c.code, spec(c.tag), &c.decisions), c.want) << c.name;
  }
}

// The Ruby placeholder is a line comment, so the rewrite breaks the line after it. Otherwise the
// "end" on the same line would become part of the comment. The "end" moves to a new line with the
// method's indentation, as in "  end".
TEST(RewriteFunctionsTest, LineCommentPlaceholderEndsItsLine) {
  struct Case {
    const char* name;
    std::string code;
    std::string want;
  };
  const std::string p = "# \u2026";
  const std::vector<Case> cases = {
      {"one-line method", "def name; @name; end\n", "def name; " + p + "\nend\n"},
      {"indented one-liner", "class A\n  def name=(v); @name = v; end\nend\n",
       "class A\n  def name=(v); " + p + "\n  end\nend\n"},
      {"two on a line", "def a; 1; end; def b; 2; end\n", "def a; " + p + "\nend; def b; " + p + "\nend\n"},
      {"body on its own lines", "def hi\n  puts 1\nend\n", "def hi\n  " + p + "\nend\n"},
      {"heredoc body", "def report\n  <<~TEXT\n    On hand\n  TEXT\nend\n", "def report\n  " + p + "\nend\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(rewrite_functions(c.code, spec("rb"), nullptr), c.want) << c.name;
}

// Identifiers include names that a declaration binds, such as the const, property key, exports
// member or class field, without the first piece when it is one of a few common ones. They also
// include the names each language marks: PHP variables without "$" and Ruby instance variables
// without "@", plus PHP and Ruby constants.
TEST(ParseFunctionsTest, BoundAndGrammarNamesAreIdentifiers) {
  struct Case {
    const char* name;
    const char* tag;
    std::string code;
    std::vector<const char*> words;  // sub-words the first function carries
  };
  const std::vector<Case> cases = {
      {"const arrow", "js", "const replaceTilde = (comp, options) => {\n  return comp.trim()\n}\n",
       {"replacetilde", "replace", "tilde"}},
      {"function expression", "js", "var isSatisfiable = function (c) { return c; };\n",
       {"issatisfiable", "satisfiable"}},
      {"object property", "js", "module.exports = {\n  replaceCaret: function (c) { return c; },\n};\n",
       {"replacecaret", "caret"}},
      {"exports assignment", "js", "exports.parseRange = (r) => { return r; };\n",
       {"parserange", "exports"}},
      {"class field", "ts", "class B {\n  handleEvent = async (e: Event): Promise<void> => { await e; };\n}\n",
       {"handleevent", "handle", "event"}},
      {"php method and variables", "php",
       "class Memcached {\n  public function getMulti($keys, &$cas_tokens = null) { return $this->getMultiInternal($keys); }\n}\n",
       {"getmulti", "multi", "cas_tokens", "tokens", "getmultiinternal", "keys"}},
      {"php function and class names", "php", "function fetchRow(PDOStatement $stmt) { return Row::from($stmt); }\n",
       {"fetchrow", "pdostatement", "row", "stmt"}},
      {"ruby constants and instance variables", "rb",
       "def restock(count)\n  @quantity += Inventory::LIMIT\nend\n", {"restock", "quantity", "inventory", "limit"}},
  };
  for (const Case& c : cases) {
    const std::vector<FunctionNode> got = parse_functions(c.code, spec(c.tag));
    ASSERT_FALSE(got.empty()) << c.name;
    for (const char* w : c.words) EXPECT_TRUE(got[0].identifiers.count(w)) << c.name << ": " << w;
  }
  // PHP use clauses name what a fence imports.
  const std::string php = "use google\\appengine\\MemcacheGetRequest;\nfunction f() { return 1; }\n";
  std::optional<SyntaxTree> tree = parse_fence_code(spec("php"), php);
  ASSERT_TRUE(tree);
  // This call also passes the language spec, and PHP use clauses then give their path pieces as
  // import names.
  const WordSet names = collect_import_names(*tree, php, spec("php"));
  EXPECT_TRUE(names.count("memcachegetrequest"));
  EXPECT_TRUE(names.count("appengine"));
}

// The edits as they were applied before: each one replaced in place, from the back.
std::string replace_from_back(std::string_view code, const LangSpec& s, const std::vector<FunctionNode>& functions,
                              const std::vector<A>& decisions) {
  // Reference: Skeleton replaces the body with the language's elided body, Drop removes the whole
  // function, and KeepWhole does nothing. Functions past the end of the decisions become
  // skeletons. Edits with an empty range or one past the end of the text are skipped.
  std::vector<std::tuple<uint64_t, uint64_t, std::string>> edits;
  for (size_t j = 0; j < functions.size(); ++j) {
    const A a = j < decisions.size() ? decisions[j] : A::Skeleton;
    const FunctionNode& f = functions[j];
    if (a == A::Skeleton) edits.emplace_back(f.body_start, f.body_end, std::string(s.elided_body));
    if (a == A::Drop) edits.emplace_back(f.start, f.end, "");
  }
  // Sorts by start, last first, so each replacement leaves the offsets of the edits still to come
  // unchanged. The sort is stable, so edits with the same start keep their input order.
  std::stable_sort(edits.begin(), edits.end(), [](const auto& x, const auto& y) { return std::get<0>(x) > std::get<0>(y); });
  std::string out(code);
  for (const auto& [start, end, text] : edits) {
    if (start >= end || end > out.size()) continue;
    out.replace(start, end - start, text);
  }
  return out;
}

// Without the lines that hold only white space.
std::string without_blank_lines(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    // When no '\n' is left, find returns npos and min turns it into size - 1, so the last line is
    // taken whole. For "ab", end is 2.
    const size_t end = std::min(text.find('\n'), text.size() - 1) + 1;
    const std::string_view line = text.substr(0, end);
    if (line.find_first_not_of(" \t\r\n") != std::string_view::npos) out += line;
    text.remove_prefix(end);
  }
  return out;
}

TEST(RewriteFunctionsTest, OnePassMatchesInPlaceEdits) {
  // Varied code where a drop removes exactly the function node, so both ways agree: a
  // comment or a statement shares the function's last line, so the drop cannot take the
  // line. A Python function cannot share its lines; there the two agree but for blank lines.
  std::mt19937 rng(7);
  // Each maker gives function i. Except for Python, the function's last line also holds a comment
  // or a statement, so a drop removes exactly the function node.
  const std::vector<std::pair<const char*, std::string (*)(int)>> makers = {
      {"c", [](int i) { return "static int f" + std::to_string(i) + "(int a) {\n    return a * " + std::to_string(i) + ";\n} // f\n\n"; }},
      {"go", [](int i) { return "func F" + std::to_string(i) + "(a int) int {\n\treturn a + " + std::to_string(i) + "\n} // F\n"; }},
      {"js", [](int i) { return "function f" + std::to_string(i) + "(a) { if (a) { return " + std::to_string(i) + "; } } 0;\n"; }},
      {"java", [](int i) { return "  int m" + std::to_string(i) + "() { return " + std::to_string(i) + "; } // m\n"; }},
      {"py", [](int i) { return "def f" + std::to_string(i) + "(a):\n    return a\n\n"; }},
      {"rs", [](int i) { return "fn f" + std::to_string(i) + "() -> u32 { " + std::to_string(i) + " } // f\n"; }},
  };
  for (const auto& [tag, make] : makers) {
    for (int round = 0; round < 20; ++round) {
      // Each round builds 0 to 39 functions; Java wraps them in a class.
      const int n = static_cast<int>(rng() % 40);
      std::string code = std::string(tag) == "java" ? "class C {\n" : "";
      for (int i = 0; i < n; ++i) code += make(i);
      if (std::string(tag) == "java") code += "}\n";
      const std::vector<FunctionNode> functions = parse_functions(code, spec(tag));
      std::vector<A> decisions;
      // Gives decisions for anywhere from none to all of the functions; the rest default to
      // Skeleton in both rewrites.
      const size_t given = functions.empty() ? 0 : rng() % (functions.size() + 1);
      // Each decision is one of the values 0 to 2 cast to the action type.
      for (size_t j = 0; j < given; ++j) {
        // Python drops keep one statement per block; at module level any may go.
        decisions.push_back(static_cast<A>(rng() % 3));
      }
      std::string got = apply_function_actions(code, spec(tag), functions, &decisions);
      std::string want = replace_from_back(code, spec(tag), functions, decisions);
      // A Python drop also takes blank lines, so the two results are compared with whitespace-only
      // lines removed.
      if (std::string(tag) == "py") {
        got = without_blank_lines(got);
        want = without_blank_lines(want);
      }
      EXPECT_EQ(got, want) << tag << " round " << round;
    }
  }
}

}  // namespace
}  // namespace tersify
