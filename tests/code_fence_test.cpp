/*
 * Tests the fenced-code scanner. find_code_blocks must report where each backtick or tilde block
 * opens: at a line start, after text on a line, or in a list item. It must also report the tag,
 * info and code it splits out and which run closes the block, with unclosed blocks running to the
 * end of the text. The line-based fence_blocks and fence_spans are checked against it over
 * hand-written texts and the shared fence_shapes fixtures, and large or pathological inputs must
 * finish within a time bound. The last two tests cover tag lookup and loading each language's
 * tree-sitter grammar.
 */
#include "code_fence.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fence_shapes.h"
#include "stages/lang_spec.h"
#include "stages/toolout/lines.h"

namespace tersify {
namespace {

// An owning copy of one CodeBlock, so expected blocks can be written as literals and compared
// whole. The defaults describe a closed block opened at a line start, so most cases give only the
// four strings.
struct Block {
  std::string whole;  // from the opening run through the closing run
  std::string tag, info, code;
  bool closed = true;
  bool mid_line = false;
  bool operator==(const Block&) const = default;
};

// Lets gtest print a mismatched Block field by field.
std::ostream& operator<<(std::ostream& os, const Block& b) {
  return os << "{" << b.whole << "} tag=" << b.tag << " info=" << b.info << " code={" << b.code
            << "} closed=" << b.closed << " mid_line=" << b.mid_line;
}

// whole is text[open, end). It starts at the opening run, not at the start of its line, and stops
// after the closing run, so the newline after the closer is left out.
std::vector<Block> blocks_of(std::string_view text) {
  std::vector<Block> out;
  for (const CodeBlock& b : find_code_blocks(text)) {
    out.push_back({std::string(text.substr(b.open, b.end - b.open)), std::string(b.tag), std::string(b.info),
                   std::string(b.code), b.closed, b.mid_line});
  }
  return out;
}

TEST(CodeFenceTest, Blocks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Block> want;
  };
  // Python that holds a fence inside a string literal; the block must run past that line to the
  // real closer.
  const std::string py = "FENCE = \"```\"\n\ndef wrap(s):\n    return FENCE + s + FENCE\n";
  // A JavaScript line that names a fence after code; in the indented case it has the closer's
  // indent, yet it must not close the block.
  const std::string js = "if (line.startsWith('```')) open = !open;\n";
  // A run after text on a line opens a block only when a tag follows it directly, the rest of that
  // line holds no backtick, and another line follows. The tag stops at the first blank, tab or
  // dot, and the info keeps its leading blank or tab. Code starts after the opening line's newline
  // and ends at the closing run, keeping any indent before it. A run closes only a block of its
  // own character whose run is no longer than its own, and only with nothing after it on the line.
  const std::vector<Case> cases = {
      {"plain", "intro\n```js\nlet a;\n```\nafter", {{"```js\nlet a;\n```", "js", "", "let a;\n"}}},
      {"info keeps its blank", "```rust ignore\nfn f() {}\n```",
       {{"```rust ignore\nfn f() {}\n```", "rust", " ignore", "fn f() {}\n"}}},
      {"CRLF", "```c\r\nint x;\r\n```\r\n", {{"```c\r\nint x;\r\n```", "c", "", "int x;\r\n"}}},
      {"opened mid-line", "Run it: ```sh\nnpm test\n```\nok",
       {{"```sh\nnpm test\n```", "sh", "", "npm test\n", true, true}}},
      {"opened mid-line, closed by backticks glued to code", "see ```go\nx()``` then\nmore",
       {{"```go\nx()```", "go", "", "x()", true, true}}},
      {"opened in a list item", "1. ```py\n   x = 1\n   ```\n",
       {{"```py\n   x = 1\n   ```", "py", "", "   x = 1\n   ", true, true}}},
      {"opened mid-line with an info", "1. Run this ```python title=\"demo.py\"\n    x = 1\n   ```\nok",
       {{"```python title=\"demo.py\"\n    x = 1\n   ```", "python", " title=\"demo.py\"", "    x = 1\n   ",
         true, true}}},
      {"opened mid-line, a tab before the info", "Then:\t```sh\t{.line-numbers}\nls\n```\n",
       {{"```sh\t{.line-numbers}\nls\n```", "sh", "\t{.line-numbers}", "ls\n", true, true}}},
      {"opened mid-line with an info, left open", "Sure: ```py title=a.py\nx = 1",
       {{"```py title=a.py\nx = 1", "py", " title=a.py", "x = 1", false, true}}},
      {"prose that names the fence opens nothing", "Wrap code in ``` fences.\n\nLike this.", {}},
      {"an info needs a tag before it", "Wrap code in ``` js fences.\n\nLike this.", {}},
      {"inline code after a tag and a blank opens nothing", "use ```js f()``` here\nok\n", {}},
      {"a backtick in a mid-line info opens nothing", "see ```js a`b\nx\n", {}},
      {"inline code spans open nothing", "use ```a``` and\n```b```\nx", {}},
      {"opening line without a line after it", "see ```py", {}},
      {"a closing line indented deeper", "```py\nx = 1\n        ```\nafter",
       {{"```py\nx = 1\n        ```", "py", "", "x = 1\n        "}}},
      {"code that writes a fence", "See:\n```py\n" + py + "```\nok",
       {{"```py\n" + py + "```", "py", "", py}}},
      {"indented code that writes a fence", "  ```js\n  " + js + "  ```\n",
       {{"```js\n  " + js + "  ```", "js", "", "  " + js + "  "}}},
      {"four backticks quote three", "````md\n```py\nx = 1\n```\n````\nafter",
       {{"````md\n```py\nx = 1\n```\n````", "md", "", "```py\nx = 1\n```\n"}}},
      {"a longer closing run", "```js\nx\n`````\n```py\ny\n```",
       {{"```js\nx\n`````", "js", "", "x\n"}, {"```py\ny\n```", "py", "", "y\n"}}},
      {"tildes", "~~~ruby `x`\nputs 1\n~~~~\n", {{"~~~ruby `x`\nputs 1\n~~~~", "ruby", " `x`", "puts 1\n"}}},
      {"a tilde line does not close backticks", "```\na\n~~~\n```\n", {{"```\na\n~~~\n```", "", "", "a\n~~~\n"}}},
      {"a closing line holds nothing after its run", "```\na\n``` x\n```\n",
       {{"```\na\n``` x\n```", "", "", "a\n``` x\n"}}},
      {"a dot after the tag", "```js.\nx\n```", {{"```js.\nx\n```", "js", ".", "x\n"}}},
      {"unclosed runs to the end", "text\n```py\nx = 1\n", {{"```py\nx = 1\n", "py", "", "x = 1\n", false}}},
      {"unclosed though code writes a fence", "```js\n" + js + "``` end",
       {{"```js\n" + js + "``` end", "js", "", js + "``` end", false}}},
      {"unclosed: a shorter run does not close", "````\na\n```\n", {{"````\na\n```\n", "", "", "a\n```\n", false}}},
      {"a lone fence on the last line", "a\n```", {{"```", "", "", "", false}}},
      {"unclosed, opened mid-line", "Sure: ```py\nx = 1", {{"```py\nx = 1", "py", "", "x = 1", false, true}}},
      {"closed mid-line, then one left open", "Run: ```sh\nls\n```\nok\n```py\nx = 1",
       {{"```sh\nls\n```", "sh", "", "ls\n", true, true}, {"```py\nx = 1", "py", "", "x = 1", false}}},
      {"no fence", "plain prose\nwith ``two`` backticks", {}},
      {"empty", "", {}},
  };
  // Blocks must match in number, order and every field.
  for (const Case& c : cases) EXPECT_EQ(blocks_of(c.text), c.want) << c.name;
}

// Split lines and the text read alike: the same blocks on the same lines.
TEST(CodeFenceTest, LinesReadAsTheText) {
  std::vector<std::string> texts = {"a\n```\nb\n```\nc", "Run it: ```sh\nls\n```\n", "x\r\n~~~\r\ny\r\n",
                                    "see ```go\nx()``` then\nmore\n```\n", "- ```\n"};
  // Each shared shape is set between prose paragraphs so both scanners see it in context.
  for (const fence_shapes::Shape& s : fence_shapes::shapes()) texts.push_back("Intro.\n\n" + s.block + "\n\nEnd.\n");
  for (const std::string& text : texts) {
    std::vector<std::string_view> lines = tool_lines(text);
    std::vector<FenceBlock> want;
    const auto line_of = [&](size_t offset) {
      size_t n = 0;
      for (size_t i = 0; i < offset; ++i) n += text[i] == '\n';
      return n;
    };
    for (const CodeBlock& b : find_code_blocks(text)) {
      // An unclosed block is expected to reach the last split line.
      want.push_back({line_of(b.line), b.closed ? line_of(b.close) : lines.size() - 1, b.closed});
    }
    const std::vector<FenceBlock> got = fence_blocks(lines);
    ASSERT_EQ(got.size(), want.size()) << text;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].open, want[i].open) << text;
      EXPECT_EQ(got[i].last, want[i].last) << text;
      EXPECT_EQ(got[i].closed, want[i].closed) << text;
    }
  }
}

// Each shape, between paragraphs of prose, is one block from its opening line to its
// closing line.
TEST(CodeFenceTest, Shapes) {
  for (const fence_shapes::Shape& s : fence_shapes::shapes()) {
    // Unclosed shapes end the text, since an unclosed block runs to the end and any trailing prose
    // would become part of it.
    const std::string text = "Intro line.\n\n" + s.block + (s.closed ? "\n\nLast line.\n" : "");
    const std::vector<FenceSpan> spans = fence_spans(text);
    ASSERT_EQ(spans.size(), 1u) << s.name;
    EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), s.block)
        << s.name;
    // find_code_blocks must agree with the shape on whether it closes.
    EXPECT_EQ(find_code_blocks(text)[0].closed, s.closed) << s.name;
  }
}

// A fence of megabytes is found whole, however long its body.
TEST(CodeFenceTest, HugeFenceIsFound) {
  // Grows the body past 12 MiB (12u << 20 bytes) of lines holding single backticks, none of which
  // closes the block.
  std::string code;
  while (code.size() < (12u << 20)) code += "    if (x) {\n      return `a`;\n    }\n";
  const std::string text = "Here:\n```js\n" + code + "```\nDone.";
  const std::vector<CodeBlock> found = find_code_blocks(text);
  ASSERT_EQ(found.size(), 1u);
  // The block opens after the 6 bytes of "Here:\n".
  EXPECT_EQ(found[0].open, 6u);
  EXPECT_EQ(found[0].code.size(), code.size());
  // end stops after the closing run, leaving the 6 bytes of "\nDone." outside.
  EXPECT_EQ(found[0].end, text.size() - 6);
}

// Texts full of fence-like lines come back quickly: no opening scans the rest of the
// text twice.
TEST(CodeFenceTest, PathologicalInputsStayLinear) {
  // One clock covers every input through both scanners, so the 20-second bound applies to the
  // whole set.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> inputs;
  std::string s;
  while (s.size() < 4'000'000) s += "x ``` ";  // no line breaks
  inputs.push_back(s);
  s.clear();
  while (s.size() < 4'000'000) s += "```py\n";  // no line closes
  inputs.push_back(s);
  s.clear();
  while (s.size() < 4'000'000) s += "````\n```\n";  // long runs no line closes
  inputs.push_back(s);
  s.clear();
  while (s.size() < 4'000'000) s += "a ````\nb```\n";  // mid-line openings closed in code
  inputs.push_back(s + "```\n");
  s.clear();
  while (s.size() < 4'000'000) s += "a ```\nb\n";  // mid-line openings, one closer at the end
  inputs.push_back(s + "````\n");
  s.clear();
  while (s.size() < 4'000'000) s += "~~~~\n~~~\n";
  inputs.push_back(s);
  for (const std::string& input : inputs) {
    (void)find_code_blocks(input);
    (void)fence_blocks(tool_lines(input));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Lookup ignores ASCII case and maps aliases to the same record, compared by pointer;
// version-suffixed tags, the empty tag and md get no record.
TEST(LangSpecTest, Tags) {
  struct Case {
    const char* tag;
    const char* same_as;  // nullptr: no record
  };
  const Case cases[] = {
      {"python", "py"}, {"PYTHON", "py"}, {"Python", "py"}, {"py3", nullptr},
      {"python3", nullptr}, {"c++17", nullptr}, {"", nullptr}, {"C#", "cs"}, {"c#", "cs"},
      {"csharp", "cs"}, {"H", "c"}, {"hxx", "cpp"}, {"TSX", "tsx"}, {"golang", "go"},
      {"kts", "kotlin"}, {"mjs", "js"}, {"rb", "ruby"}, {"md", nullptr}, {"pyth", nullptr},
  };
  for (const Case& c : cases) {
    const LangSpec* spec = lang_spec_for_tag(c.tag);
    if (!c.same_as) {
      EXPECT_EQ(spec, nullptr) << c.tag;
    } else {
      ASSERT_NE(spec, nullptr) << c.tag;
      EXPECT_EQ(spec, lang_spec_for_tag(c.same_as)) << c.tag;
    }
  }
  // Close relatives keep separate records.
  EXPECT_NE(lang_spec_for_tag("ts"), lang_spec_for_tag("tsx"));
  EXPECT_NE(lang_spec_for_tag("c"), lang_spec_for_tag("cpp"));
  // py is not indent_insensitive, and each language replaces an elided body with its own text.
  EXPECT_FALSE(lang_spec_for_tag("py")->indent_insensitive);
  EXPECT_EQ(lang_spec_for_tag("py")->elided_body, "...");
  EXPECT_EQ(lang_spec_for_tag("rb")->elided_body, "# \u2026");
  EXPECT_EQ(lang_spec_for_tag("zig")->elided_body, "{}");
  EXPECT_EQ(lang_spec_for_tag("go")->elided_body, "{ /* \u2026 */ }");
  // Only the length of the fallback elided body, 13 bytes, is pinned.
  EXPECT_EQ(kDefaultElidedBody.size(), 13u);
  // Kotlin names no body field, so the field check in the next test is skipped for it.
  EXPECT_TRUE(lang_spec_for_tag("kotlin")->body_field.empty());
}

// Every grammar loads with an accepted ABI and its function, body and name kinds exist.
TEST(LangSpecTest, EveryGrammarLoadsAndKnowsItsKinds) {
  const char* tags[] = {"c", "cpp", "rs", "js", "ts", "tsx", "py", "go", "cs", "java", "kt",
                        "rb", "swift", "zig", "php"};
  for (const char* tag : tags) {
    const LangSpec* spec = lang_spec_for_tag(tag);
    ASSERT_NE(spec, nullptr) << tag;
    const TSLanguage* language = spec->language();
    // Grammar ABI versions from 13 to 15 are accepted.
    const uint32_t abi = ts_language_abi_version(language);
    EXPECT_GE(abi, 13u) << tag;
    EXPECT_LE(abi, 15u) << tag;
    for (std::string_view kind : spec->function_kinds) {
      // ts_language_symbol_for_name returns 0 for a name the grammar lacks; true asks for named
      // node kinds.
      EXPECT_NE(ts_language_symbol_for_name(language, kind.data(), static_cast<uint32_t>(kind.size()), true), 0)
          << tag << " " << kind;
    }
    for (std::string_view kind : spec->name_kinds) {
      EXPECT_NE(ts_language_symbol_for_name(language, kind.data(), static_cast<uint32_t>(kind.size()), true), 0)
          << tag << " " << kind;
    }
    for (std::string_view kind : spec->body_kinds) {
      EXPECT_NE(ts_language_symbol_for_name(language, kind.data(), static_cast<uint32_t>(kind.size()), true), 0)
          << tag << " " << kind;
    }
    // A body field, where one is named, must also be a field of the grammar.
    if (!spec->body_field.empty()) {
      EXPECT_NE(ts_language_field_id_for_name(language, spec->body_field.data(),
                                              static_cast<uint32_t>(spec->body_field.size())), 0)
          << tag;
    }
    // The language from spec->language() is deleted after its checks on each pass.
    ts_language_delete(language);
    // A one-character snippet must still parse to a value for every tag.
    EXPECT_TRUE(parse_fence_code(*spec, "x").has_value()) << tag;
  }
}

}  // namespace
}  // namespace tersify
