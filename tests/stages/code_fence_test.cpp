/*
 * Checks how Markdown code fences are found and split, and how supported fence tags map to
 * languages. fences and matched run code_fence_regex and split each match with fence_parts;
 * scanned uses find_code_fences. On ordinary text both must give the same offsets and parts, and
 * the scan differs only where code contains three backticks before its closing line. rebuild_fence
 * is checked to write an opening line, code and closing backticks back. The LangSpec tests check
 * tag aliases, elided bodies, and that every grammar loads through tree-sitter and knows its node
 * kinds.
 */
#include "stages/code_fence.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "stages/lang_spec.h"

namespace tersify {
namespace {

// The whole match and its parts; has_info mirrors whether capture group 2 took part, true in the
// cases below that carry info text.
struct Found {
  std::string whole, tag, info, code;
  bool has_info;
};

std::vector<Found> fences(std::string_view text) {
  std::vector<Found> out;
  // Matches come in text order, so positions in want line up with positions in got.
  code_fence_regex().for_each_match(text, [&](const RegexMatch& m) {
    const Fence f = fence_parts(m);
    out.push_back({std::string(m.group(0)), std::string(f.tag), std::string(f.info),
                   std::string(f.code), m.matched(2)});
  });
  return out;
}

TEST(CodeFenceTest, Matches) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Found> want;
  };
  // In "backticks in code end the fence" the pattern stops at the first three backticks, and the
  // rest of that line starts a second match with an empty tag and " b" as info.
  const std::vector<Case> cases = {
      {"plain", "see ```js\nlet a;\n``` end", {{"```js\nlet a;\n```", "js", "", "let a;\n", false}}},
      {"info keeps its blank", "```rust ignore\nfn f() {}\n```",
       {{"```rust ignore\nfn f() {}\n```", "rust", " ignore", "fn f() {}\n", true}}},
      {"tab before info", "```py\tx=1\ncode```", {{"```py\tx=1\ncode```", "py", "\tx=1", "code", true}}},
      {"empty tag", "```\nraw\n```", {{"```\nraw\n```", "", "", "raw\n", false}}},
      {"CRLF opening line", "```c\r\nint x;\r\n```", {{"```c\r\nint x;\r\n```", "c", "", "int x;\r\n", false}}},
      {"not at line start", "a```go\nx```b", {{"```go\nx```", "go", "", "x", false}}},
      // A dot after the tag is no opening line; the next valid opening starts a fence.
      {"dot after tag", "```js.\nx\n```py\ny\n```",
       {{"```py\ny\n```", "py", "", "y\n", false}}},
      {"backticks in code end the fence", "```md\na ```inner``` b\n```",
       {{"```md\na ```", "md", "", "a ", false}, {"``` b\n```", "", " b", "", true}}},
      {"no closing backticks", "```js\nlet a;\n", {}},
      {"two fences", "```c\na\n```mid```h\nb\n```",
       {{"```c\na\n```", "c", "", "a\n", false}, {"```h\nb\n```", "h", "", "b\n", false}}},
  };
  for (const Case& c : cases) {
    const std::vector<Found> got = fences(c.text);
    // ASSERT stops the case on a count mismatch, so the indexed loop below never reads past the
    // shorter vector.
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].whole, c.want[i].whole) << c.name;
      EXPECT_EQ(got[i].tag, c.want[i].tag) << c.name;
      EXPECT_EQ(got[i].info, c.want[i].info) << c.name;
      EXPECT_EQ(got[i].code, c.want[i].code) << c.name;
      EXPECT_EQ(got[i].has_info, c.want[i].has_info) << c.name;
    }
  }
}

TEST(CodeFenceTest, Rebuild) {
  EXPECT_EQ(rebuild_fence("rust", " ignore", "fn f() {}\n"), "```rust ignore\nfn f() {}\n```");
  // Even with everything empty, the opening and closing backticks stay on separate lines.
  EXPECT_EQ(rebuild_fence("", "", ""), "```\n```");
  // The carriage return of a CRLF opening line is not written back.
  const std::string text = "```c\r\nint x;\r\n```";
  code_fence_regex().for_each_match(text, [](const RegexMatch& m) {
    const Fence f = fence_parts(m);
    // The opening line is rebuilt with a bare newline, while the code keeps its own CRLF endings.
    EXPECT_EQ(rebuild_fence(f.tag, f.info, f.code), "```c\nint x;\r\n```");
  });
}

// A half-open byte range plus the parts, with defaulted equality so whole vectors compare in one
// EXPECT_EQ.
struct Part {
  size_t start, end;
  std::string tag, info, code;
  bool operator==(const Part&) const = default;
};

// Lets gtest print a readable Part when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Part& p) {
  return os << "[" << p.start << ", " << p.end << ") tag=" << p.tag << " info=" << p.info << " code=" << p.code;
}

// The scanning finder, compared with matched below.
std::vector<Part> scanned(std::string_view text) {
  std::vector<Part> out;
  for (const Fence& f : find_code_fences(text)) {
    out.push_back({f.start, f.end, std::string(f.tag), std::string(f.info), std::string(f.code)});
  }
  return out;
}

std::vector<Part> matched(std::string_view text) {
  std::vector<Part> out;
  code_fence_regex().for_each_match(text, [&](const RegexMatch& m) {
    const Fence f = fence_parts(m);
    out.push_back({m.start(), m.end(), std::string(f.tag), std::string(f.info), std::string(f.code)});
  });
  return out;
}

// Where no code holds "```" before its closing line, the scan finds what the pattern finds.
TEST(CodeFenceTest, ScanAgreesWithThePatternOnOrdinaryText) {
  // None of these has "```" inside code before its closing line, so the two finders must agree on
  // offsets and parts.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"answer with two fences",
       "Install it:\n\n```sh\nnpm i left-pad\n```\n\nThen:\n\n```js\nconst pad = require('left-pad');\npad('1', 3);\n```\n"},
      {"closing line with trailing blanks", "```py\nx = 1\n```  \nafter"},
      {"fences in a list item", "1. Run:\n   ```bash\n   make -j4\n   ```\n2. Test:\n   ```\n   ctest\n   ```\n"},
      {"CRLF text", "```c\r\nint a;\r\n```\r\ntext\r\n```go\r\nx := 1\r\n```\r\n"},
      {"info text", "```c++ \t{.numberLines}\r\nint a;\r\n```"},
      {"opening mid-line", "Run this: ```sh\nnpm test\n``` and see"},
      {"closing glued to code", "```js\nf()```"},
      {"dot after the tag", "```js.\nx\n```py\ny\n```"},
      {"lone carriage return ends the opening line", "```py x\ry\n```\nz\n```"},
      {"backticks inside the info", "``` ``` ```\nx\n```"},
      {"unclosed", "text\n```py\nx = 1\n"},
      {"opening without line break", "see ```py"},
      {"six backticks", "``````"},
      {"inline code spans", "use `a` and ``b`` then ```\ncode\n```"},
      {"tag characters", "```objective-c#+_9\nx\n```"},
      {"no fence", "plain prose with no backticks"},
      {"empty", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(scanned(text), matched(text)) << name;
}

// A block whose opening backticks lead their line ends at its closing line, not at
// backticks its code writes.
TEST(CodeFenceTest, BlocksEndAtTheirClosingLine) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Part> want;
  };
  // Both snippets write "```" inside their code, where the pattern alone would end the fence
  // early.
  const std::string py = "FENCE = \"```\"\n\ndef wrap(s):\n    return FENCE + s + FENCE\n";
  const std::string js = "if (line.startsWith('```')) open = !open;\n";
  const std::string quoted = "```py\nx = 1\n```\n";
  // "See:\n" is 5 bytes and "```py\n" 6, so the code starts at 11 and the three closing backticks
  // end at 14 + py.size(). With four backticks the range runs from offset 1 to three backticks
  // into the closing line. In "longer closing line" the second fence starts after the 6-byte
  // "`````\n", at 12 + js.size().
  const std::vector<Case> cases = {
      {"string in python", "See:\n```py\n" + py + "```\nok", {{5, 14 + py.size(), "py", "", py}}},
      {"string in javascript, indented block", "  ```js\n  " + js + "  ```\n",
       {{2, 15 + js.size(), "js", "", "  " + js + "  "}}},
      {"four backticks quote a fence", "````md\n" + quoted + "````\nafter",
       {{1, 10 + quoted.size(), "md", "", quoted}}},
      {"longer closing line", "```js\n" + js + "`````\n```py\nx\n```",
       {{0, 9 + js.size(), "js", "", js}, {12 + js.size(), 23 + js.size(), "py", "", "x\n"}}},
      {"info text kept", "```js title=\"a.js\"\n" + js + "```",
       {{0, 22 + js.size(), "js", " title=\"a.js\"", js}}},
      // Without a closing line the first three backticks end the code, as the pattern has it.
      {"no closing line", "```js\n" + js + "``` end", {{0, 30, "js", "", "if (line.startsWith('"}}},
      {"closing line too short", "````js\n" + js + "```\n", {{1, 31, "js", "", "if (line.startsWith('"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.text), c.want) << c.name;
}

// A fence of megabytes is found whole, however long its body.
TEST(CodeFenceTest, HugeFenceIsFound) {
  std::string code;
  while (code.size() < (12u << 20)) code += "    if (x) {\n      return `a`;\n    }\n";
  const std::string text = "Here:\n```js\n" + code + "```\nDone.";
  const std::vector<Fence> found = find_code_fences(text);
  ASSERT_EQ(found.size(), 1u);
  // "Here:\n" is 6 bytes before the fence and "\nDone." 6 bytes after it.
  EXPECT_EQ(found[0].start, 6u);
  EXPECT_EQ(found[0].code.size(), code.size());
  EXPECT_EQ(found[0].end, text.size() - 6);
}

// Lookup ignores letter case and accepts known aliases, which resolve to the same record pointer.
// Versioned or partial tags such as py3, c++17 and pyth get no record.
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
      // ASSERT first so that the alias comparison never runs on a missing record.
      EXPECT_EQ(spec, lang_spec_for_tag(c.same_as)) << c.tag;
    }
  }
  EXPECT_NE(lang_spec_for_tag("ts"), lang_spec_for_tag("tsx"));
  EXPECT_NE(lang_spec_for_tag("c"), lang_spec_for_tag("cpp"));
  EXPECT_FALSE(lang_spec_for_tag("py")->indent_insensitive);
  EXPECT_EQ(lang_spec_for_tag("py")->elided_body, "...");
  EXPECT_EQ(lang_spec_for_tag("rb")->elided_body, "# \u2026");
  EXPECT_EQ(lang_spec_for_tag("zig")->elided_body, "{}");
  EXPECT_EQ(lang_spec_for_tag("go")->elided_body, "{ /* \u2026 */ }");
  EXPECT_EQ(kDefaultElidedBody.size(), 13u);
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
    // Only ABI versions 13 through 15 are accepted.
    const uint32_t abi = ts_language_abi_version(language);
    EXPECT_GE(abi, 13u) << tag;
    EXPECT_LE(abi, 15u) << tag;
    for (std::string_view kind : spec->function_kinds) {
      // A lookup returning 0 means the grammar has no named node of that kind.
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
    // An empty body_field, as Kotlin has, skips the field check.
    if (!spec->body_field.empty()) {
      EXPECT_NE(ts_language_field_id_for_name(language, spec->body_field.data(),
                                              static_cast<uint32_t>(spec->body_field.size())), 0)
          << tag;
    }
    ts_language_delete(language);
    // Every tag must also turn a one-byte snippet into a parse result.
    EXPECT_TRUE(parse_fence_code(*spec, "x").has_value()) << tag;
  }
}

}  // namespace
}  // namespace tersify
