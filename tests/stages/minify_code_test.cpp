/*
 * Tests how code fences are minified. Tables of inputs and expected outputs show which lines lose
 * their leading whitespace and which keep it: lines in strings, heredocs and line splices keep
 * theirs, and Python is rebuilt. A randomized test checks minify_code against a simple per-byte
 * reference built from the same syntax tree. Stage tests then check the rewrite of a request, the
 * pipeline's report and token count, and that hostile or huge fences finish without growing.
 */
#include "stages/minify_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

TEST(MinifyCodeTest, Fences) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Each line of a tagged fence loses its leading whitespace and blank lines are dropped, but a
  // line lying in a string keeps its indentation, even a one-line string as in the puts case. The
  // CR of the opening line goes while inner ones stay. Text outside fences, and fences with an
  // empty or unknown tag, are left as they are.
  const std::vector<Case> cases = {
      {"indented block and blank lines", "```js\nfunction f() {\n    if (x) {\n\n        y();\n    }\n}\n```",
       "```js\nfunction f() {\nif (x) {\ny();\n}\n}\n```"},
      {"multi-line template literal kept whole",
       "```js\n  const t = `a\n\n    b`;\n    call();\n```",
       "```js\n  const t = `a\n\n    b`;\ncall();\n```"},
      {"one-line string keeps its indentation", "```c\nint f() {\n    puts(\"hi\");\n    return 0;\n}\n```",
       "```c\nint f() {\n    puts(\"hi\");\nreturn 0;\n}\n```"},
      {"CRLF: blank line dropped, carriage returns kept",
       "```c\r\nint f() {\r\n  \r\n  return 0;\r\n}\r\n```", "```c\nint f() {\r\nreturn 0;\r\n}\r\n```"},
      {"trailing blanks stay", "```go\n  x := 1   \n```", "```go\nx := 1   \n```"},
      {"indentation before the closing backticks dropped", "```rs\nfn f() {\n    g();\n    }\n    ```",
       "```rs\nfn f() {\ng();\n}\n```"},
      {"a block in a list item keeps the item's indentation before its closing backticks",
       "* `linker`:\n    ```mjs\n    import foo from 'foo';\n    //   ^^^ the specifier\n    ```\n* next",
       "* `linker`:\n    ```mjs\n    import foo from 'foo';\n//   ^^^ the specifier\n    ```\n* next"},
      {"so does a block opened mid-line", "1. ```js\n   a  =  b;\n   ```", "1. ```js\na  =  b;\n   ```"},
      {"comments and inner spacing untouched", "```ts\n   a  =  b; // x   y\n```",
       "```ts\na  =  b; // x   y\n```"},
      {"python rebuilt, not minified", "```py\r\nif x:\n    y()\n```", "```py\nif x:\n    y()\n```"},
      {"empty tag untouched", "```\n    x\n```", "```\n    x\n```"},
      {"unknown tag untouched", "```Text\r\n    x\n```", "```Text\r\n    x\n```"},
      {"outside fences untouched", "  lead\n```c\n  x;\n```\n  tail", "  lead\n```c\nx;\n```\n  tail"},
      {"ruby heredoc kept", "```rb\ndef f\n  s = <<~EOS\n    body\n  EOS\n  s\nend\n```",
       "```rb\ndef f\n  s = <<~EOS\n    body\n  EOS\ns\nend\n```"},
      {"unicode white space", "```c\n\u3000\u00a0x;\n```", "```c\nx;\n```"},
  };
  for (const Case& c : cases) EXPECT_EQ(minify_fences(c.text), c.want) << c.name;
}

TEST(MinifyCodeTest, LineSplicesStayAsWritten) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // From Xlib's Data macro: stripping the tab before _XSend would splice "else_XSend".
  const std::string data_macro =
      "#define Data(dpy, data, len) {\\\n"
      "\tif (dpy->bufptr + (len) <= dpy->bufmax) {\\\n"
      "\t\tmemcpy(dpy->bufptr, data, (size_t)(len));\\\n"
      "\t} else\\\n"
      "\t\t_XSend(dpy, (_Xconst char*)(data), (long)(len));\\\n"
      "}\n";
  // A line after a backslash-newline keeps its leading blanks, even when it is blank and even with
  // blanks between the backslash and the CR. In the Data macro, stripping the tabs before _XSend
  // would join it to "else" as "else_XSend".
  const std::vector<Case> cases = {
      {"macro body under a backslash", "```c\n  #ifndef DataRoutineIsProcedure\n" + data_macro + "  #endif\n```",
       "```c\n#ifndef DataRoutineIsProcedure\n" + data_macro + "#endif\n```"},
      {"string continued over a line", "```c\nstatic const char usage[] = \"usage: ring \\\n    [-v] file...\";\n    int x;\n```",
       "```c\nstatic const char usage[] = \"usage: ring \\\n    [-v] file...\";\nint x;\n```"},
      {"objective-c header tag", "```h\n#define MAX(a, b) \\\n    ((a) > (b) ? (a) : (b))\n```",
       "```h\n#define MAX(a, b) \\\n    ((a) > (b) ? (a) : (b))\n```"},
      {"c++ with blanks after the backslash and CRLF", "```cpp\n#define REG(t) \\ \r\n    static t x;\r\n    int y;\r\n```",
       "```cpp\n#define REG(t) \\ \r\n    static t x;\r\nint y;\r\n```"},
      {"blank continuation line kept", "```c\n#define E \\\n   \n  int z;\n```", "```c\n#define E \\\n   \nint z;\n```"},
  };
  for (const Case& c : cases) EXPECT_EQ(minify_fences(c.text), c.want) << c.name;
}

// The per-byte coverage count minification used before (without the splice rule,
// which the compared inputs do not need).
std::string minify_by_byte_counts(std::string_view code, const SyntaxTree& tree) {
  // delta is a difference array over string and heredoc node spans: +1 at each start and -1 at
  // each end, clamped to the code's size. covered[i] then counts the bytes before i inside at
  // least one such node, so covered[end] != covered[pos] means the line [pos, end) has a byte in a
  // string.
  std::vector<int64_t> delta(code.size() + 1, 0);
  std::vector<uint32_t> covered(code.size() + 1, 0), points(code.size() + 2, 0);
  walk_tree(tree.root(), [&](TSNode n) {
    const std::string_view kind = node_kind(n);
    if (kind.find("string") == std::string_view::npos && kind.find("heredoc") == std::string_view::npos) return true;
    const uint64_t s = node_start(n), e = std::min<uint64_t>(node_end(n), code.size());
    if (s < e) {
      ++delta[s];
      --delta[e];
    } else if (s <= code.size()) {
      // An empty node at s is counted at s + 1. After the prefix sum, points[end] - points[pos +
      // 1] counts empty nodes with s from pos + 1 to end - 1. For the line "ab\n" at pos 0, an
      // empty node at 1 or 2 keeps it whole and one at 0 does not.
      ++points[s + 1];
    }
    return true;
  });
  int64_t depth = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    depth += delta[i];
    covered[i + 1] = covered[i] + (depth > 0 ? 1 : 0);
  }
  for (size_t i = 1; i < points.size(); ++i) points[i] += points[i - 1];
  std::string out;
  size_t pos = 0;
  while (pos < code.size()) {
    const size_t nl = code.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? code.size() : nl + 1;
    const std::string_view line = code.substr(pos, end - pos);
    if (covered[end] != covered[pos] || (end > pos + 1 && points[end] != points[pos + 1])) {
      out.append(line);
    } else {
      // A line outside any string loses its leading blanks. A line made only of blanks, its
      // newline included, finds no other character and is dropped.
      const size_t skip = line.find_first_not_of(" \t\r\n\f\v");
      if (skip != std::string_view::npos) out.append(line.substr(skip));
    }
    pos = end;
  }
  return out;
}

TEST(MinifyCodeTest, IntervalSweepMatchesByteCounts) {
  // A fixed seed makes the random inputs, up to 399 pieces each, the same on every run.
  std::mt19937 rng(11);
  const char* pieces[] = {"{", "}", "(", ")", "\"", "'", "`", "<<~X\n", "X\n", "#", "/*", "*/", "x = ",
                          "\"a b\"", "`t\n  u`", "r#\"raw\"#", "@\"v\"", ";", "\n", "  ", "\t", "$\"{", "\"\"\"\n"};
  for (const char* tag : {"c", "cpp", "rs", "js", "ts", "go", "cs", "java", "kt", "rb", "swift", "zig", "php"}) {
    for (int round = 0; round < 15; ++round) {
      std::string code;
      const size_t n = rng() % 400;
      for (size_t i = 0; i < n; ++i) code += pieces[rng() % std::size(pieces)];
      // Code without backslashes has no line splices, the one rule the reference leaves out.
      code.erase(std::remove(code.begin(), code.end(), '\\'), code.end());
      std::optional<SyntaxTree> tree = parse_fence_code(*lang_spec_for_tag(tag), code);
      ASSERT_TRUE(tree);
      EXPECT_EQ(minify_code(code, *tree), minify_by_byte_counts(code, *tree)) << tag << ":\n" << code;
    }
  }
}

Json anthropic(std::vector<std::string> texts) {
  return anthropic_chat(texts);
}

// The Python fence is already written as its rebuild writes it, so its message must come back byte
// for byte. Only the JavaScript fence changes, losing the indentation of b();, and the stage
// leaves no artifacts.
TEST(MinifyCodeStageTest, RewritesOnlyChangedTexts) {
  const std::string code = "```js\nif (a) {\n    b();\n}\n```";
  Request request{anthropic({code, "```py\nif a:\n    b()\n```"}), Provider::Anthropic};
  const std::string before_second = request.body.at_pointer("/messages/1/content")->as_string();
  std::vector<Json> artifacts;
  MinifyCodeStage stage(default_config());
  EXPECT_EQ(stage.name(), "minify-code");
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  EXPECT_TRUE(artifacts.empty());
  EXPECT_EQ(request.body.at_pointer("/messages/0/content")->as_string(), "```js\nif (a) {\nb();\n}\n```");
  EXPECT_EQ(request.body.at_pointer("/messages/1/content")->as_string(), before_second);
}

// Twenty call lines, each indented by eight spaces and followed by a blank line, lose both. The
// token count therefore falls, and the body holds the calls one per line right after the opening
// brace, with newlines escaped as JSON writes them.
TEST(MinifyCodeStageTest, Pipeline) {
  DenseConfig config = default_config();
  config.dedup = false;
  config.minify_code = true;
  std::string code = "Here:\n```cpp\nint main() {\n";
  for (int i = 0; i < 20; ++i) code += "        call_" + std::to_string(i) + "();\n\n";
  code += "}\n```\nThanks";
  const std::string body = anthropic({code}).dump();
  Result<PipelineOutput> out = run_pipeline(body, Provider::Anthropic, config);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  const auto it = std::find_if(out->stages.begin(), out->stages.end(),
                               [](const StageReport& r) { return r.name == "minify-code"; });
  ASSERT_NE(it, out->stages.end());
  EXPECT_TRUE(it->applied) << it->note.value_or("");
  EXPECT_LT(out->input_tokens_after, out->input_tokens_before);
  EXPECT_NE(out->request_json.find(R"(int main() {\ncall_0();\ncall_1();)"), std::string::npos)
      << out->request_json;
}

// Hostile fences finish quickly: deep nesting, an unterminated string, many fences.
TEST(MinifyCodeStageTest, PathologicalInputsStayBounded) {
  // Each text is far larger than a usual fence: 200,000 open brackets, a string never closed,
  // 5,000 small fences, 20,000 heredoc starts, and at least 60,000 bytes of random pieces under
  // each of fourteen tags. The output may never be longer than its input.
  std::vector<std::string> texts;
  texts.push_back("```js\n" + std::string(200'000, '(') + "\n```");
  texts.push_back("```c\n" + std::string(200'000, '{') + "\n```");
  texts.push_back("```cpp\nconst char* s = \"" + std::string(300'000, 'a') + "\n```");
  std::string many;
  for (int i = 0; i < 5'000; ++i) many += "```go\n  x\n```\n";
  texts.push_back(many);
  std::string ruby;
  for (int i = 0; i < 20'000; ++i) ruby += "<<~A ";
  texts.push_back("```rb\n" + ruby + "\n```");
  // Random punctuation and keywords in every language: error recovery at length.
  std::mt19937 rng(7);
  const char* pieces[] = {"{", "}", "(", ")", "\"", "'", "$", "<<~X\n", "#", "/*", "*/", "if ", "fn ",
                          "def ", "class ", "=>", ";", "\n", "  ", "<?php", "${", "r#\"", "@"};
  std::string garbage;
  while (garbage.size() < 60'000) garbage += pieces[rng() % std::size(pieces)];
  for (const char* tag : {"c", "cpp", "rs", "js", "ts", "tsx", "go", "cs", "java", "kt", "rb", "swift",
                          "zig", "php"}) {
    texts.push_back(std::string("```") + tag + "\n" + garbage + "\n```");
  }
  for (const std::string& t : texts) {
    const std::string out = minify_fences(t);
    EXPECT_LE(out.size(), t.size());
  }
}


// A fence of megabytes is handled like a small one, not passed over: a Python fence is
// rebuilt, which drops the carriage return of its opening line.
TEST(MinifyCodeTest, HugeFenceIsNotPassedOver) {
  // About 12 MiB of Python already in its rebuilt form, so the only change is the CR of the
  // opening line. The output is therefore the input without that CR, and a failure prints only the
  // first 20 bytes.
  std::string code;
  while (code.size() < (12u << 20)) code += "    if ready:\n        flush()\n";
  const std::string got = minify_fences("Here:\n```py\r\n" + code + "```\nDone.");
  EXPECT_TRUE(got == "Here:\n```py\n" + code + "```\nDone.") << got.substr(0, 20);
}

}  // namespace
}  // namespace tersify
