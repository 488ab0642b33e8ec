// Big code parsed piece by piece must give what the whole code gives: the same
// functions, imports and rewrites in skeleton, the same minified code. The pieces are
// made small here so that real source files get cut many times.
#include "stages/code_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "stages/functions.h"
#include "stages/minify_code.h"
#include "stages/skeleton.h"

namespace tersify {
namespace {

namespace fs = std::filesystem;
using A = FunctionAction;

// The first limit at its largest and a window of zero; every test uses these limits for the uncut
// parse and rewrite that the cut results must equal, and the first test asserts that such a parse
// reports no cuts.
constexpr PieceLimits kWhole{UINT64_MAX, 0};

// One input for the comparisons: name labels failures, tag selects the LangSpec through
// lang_spec_for_tag, and code is the raw text.
struct Sample {
  std::string name, tag, code;
};

std::string read_file(const fs::path& path) {
  // Opened in binary mode so the bytes, line endings included, reach the parser unchanged.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Per language: each file alone, all its files one after the other, and that three times.
std::vector<Sample> samples() {
  // Maps each folder under the test data's code directory to the fence tag of its language;
  // std::map visits the folders in sorted order.
  const std::map<std::string, std::string> tag_of_folder = {
      {"c", "c"},       {"cpp", "cpp"},   {"csharp", "cs"}, {"go", "go"},     {"java", "java"},
      {"javascript", "js"}, {"kotlin", "kt"}, {"php", "php"}, {"python", "py"}, {"ruby", "rb"},
      {"rust", "rs"},   {"swift", "swift"}, {"typescript", "ts"}, {"zig", "zig"},
  };
  std::vector<Sample> out;
  const fs::path root = fs::path(TERSIFY_TEST_DATA_DIR) / "code";
  for (const auto& [folder, tag] : tag_of_folder) {
    std::vector<fs::path> paths;
    // directory_iterator gives no fixed order, so the paths are sorted next to keep the samples
    // and their concatenation the same on every run.
    for (const auto& entry : fs::directory_iterator(root / folder)) paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::string all;
    for (const fs::path& p : paths) {
      const std::string code = read_file(p);
      out.push_back({p.filename().string(), tag, code});
      all += code;
      // Each file ends with a newline and then one blank line, so the next file starts on a fresh
      // top-level line: a file ending in "}" gets a newline and a blank line, one already ending
      // in a newline gets only the blank line.
      if (!all.ends_with("\n")) all += "\n";
      all += "\n";
    }
    out.push_back({folder + " files together", tag, all});
    // Three copies repeat every top-level name and make text long enough that the first test
    // requires it to be cut at a 1024-byte window.
    out.push_back({folder + " files together, three times", tag, all + all + all});
  }
  return out;
}

// Pieces of about 1 KB: every real file is above the threshold.
const std::vector<PieceLimits> kSmallPieces = {{256, 1024}, {256, 4096}};

// Flattens a function into one comparable line: byte offsets, body and drop ranges, kept flag,
// line count and block fields, then identifiers sorted so their container's order cannot make
// equal results differ. Offsets are included, so a cut parse must report positions in the whole
// code, not within its piece.
std::string describe(const FunctionNode& f) {
  std::vector<std::string> words(f.identifiers.begin(), f.identifiers.end());
  std::sort(words.begin(), words.end());
  std::string out = std::to_string(f.start) + "-" + std::to_string(f.end) + " body " + std::to_string(f.body_start) +
                    "-" + std::to_string(f.body_end) + " drop " + std::to_string(f.drop_start) + "-" +
                    std::to_string(f.drop_end) + (f.droppable ? "" : " kept") + " lines " +
                    std::to_string(f.line_count) + " block " + std::to_string(f.block_key) + "/" +
                    std::to_string(f.block_statements) + ":";
  for (const std::string& w : words) out += " " + w;
  return out;
}

// One line per function in the order found, then the sorted imports and the syntax error count;
// comparing these vectors makes a failure show the first line that differs.
std::vector<std::string> describe(const CodeFunctions& found) {
  std::vector<std::string> out;
  for (const FunctionNode& f : found.functions) out.push_back(describe(f));
  std::vector<std::string> imports(found.import_names.begin(), found.import_names.end());
  std::sort(imports.begin(), imports.end());
  std::string line = "imports:";
  for (const std::string& w : imports) line += " " + w;
  out.push_back(line);
  out.push_back("errors: " + std::to_string(found.syntax_errors));
  return out;
}

std::vector<std::pair<std::string, std::vector<A>>> decision_sets(size_t n) {
  std::vector<A> all_drop(n, A::Drop), mix;
  // Casting (j + 2) % 3 gives the action values 2, 0, 1, 2, 0, ... so neighbouring functions get
  // different actions.
  for (size_t j = 0; j < n; ++j) mix.push_back(static_cast<A>((j + 2) % 3));
  return {{"every body elided", {}}, {"every function dropped", all_drop}, {"mixed", mix}};
}

// Cut at `limits`, the code must be found and rewritten as the whole parse finds and rewrites it.
void expect_cut_like_whole(const std::string& label, const std::string& code, const LangSpec& spec,
                           const CodeFunctions& whole, const PieceLimits& limits) {
  const std::optional<CodeFunctions> pieces = find_functions(code, spec, nullptr, true, limits);
  ASSERT_TRUE(pieces) << label;
  // A result with no cuts would only compare the whole parse with itself, so each case must really
  // be cut at these limits.
  EXPECT_FALSE(pieces->cuts.empty()) << label;
  EXPECT_EQ(describe(*pieces), describe(whole)) << label;
  for (const auto& [name, decisions] : decision_sets(whole.functions.size())) {
    // For each decision set the rewrite under the given limits must match the rewrite under kWhole
    // byte for byte.
    EXPECT_EQ(rewrite_functions(code, spec, &decisions, limits), rewrite_functions(code, spec, &decisions, kWhole))
        << label << ", " << name;
  }
}

TEST(CodePiecesTest, PiecesFindWhatTheWholeCodeHolds) {
  for (const Sample& s : samples()) {
    const LangSpec& spec = *lang_spec_for_tag(s.tag);
    const std::optional<CodeFunctions> whole = find_functions(s.code, spec, nullptr, true, kWhole);
    ASSERT_TRUE(whole) << s.name;
    // The reference parse must itself be uncut, or both sides of the comparison could be cut
    // alike.
    ASSERT_TRUE(whole->cuts.empty());
    for (const PieceLimits& limits : kSmallPieces) {
      const std::optional<CodeFunctions> pieces = find_functions(s.code, spec, nullptr, true, limits);
      ASSERT_TRUE(pieces) << s.name;
      EXPECT_EQ(describe(*pieces), describe(*whole)) << s.name << ", window " << limits.window;
      // Code of several files that parse is really cut (not the C++ file: one namespace).
      if (s.name.ends_with("three times") && limits.window == 1024 && whole->syntax_errors == 0 && s.tag != "cpp") {
        EXPECT_FALSE(pieces->cuts.empty()) << s.name;
      }
    }
  }
}

TEST(CodePiecesTest, PiecesRewriteAsTheWholeCode) {
  for (const Sample& s : samples()) {
    const LangSpec& spec = *lang_spec_for_tag(s.tag);
    // Only the function count is used here, to size each decision list.
    const std::optional<CodeFunctions> whole = find_functions(s.code, spec, nullptr, false, kWhole);
    ASSERT_TRUE(whole) << s.name;
    for (const auto& [name, decisions] : decision_sets(whole->functions.size())) {
      const std::string want = rewrite_functions(s.code, spec, &decisions, kWhole);
      for (const PieceLimits& limits : kSmallPieces) {
        EXPECT_EQ(rewrite_functions(s.code, spec, &decisions, limits), want)
            << s.name << ", " << name << ", window " << limits.window;
      }
    }
    // The same code inside a Markdown fence with prose before it, since minify_fences works on
    // whole texts and finds the code by its fence.
    const std::string fenced = "Here:\n```" + s.tag + "\n" + s.code + "```\n";
    const std::string want = minify_fences(fenced, kWhole);
    for (const PieceLimits& limits : kSmallPieces) {
      EXPECT_EQ(minify_fences(fenced, limits), want) << s.name << ", minified, window " << limits.window;
    }
  }
}

// Runs SkeletonStage once on a chat whose first message is the text and whose last holds the
// question, and returns that first message after the stage. The config is fixed, so results under
// different limits can differ only through cutting; apply must return no value.
std::string skeleton_of(const std::string& text, const std::string& question, const PieceLimits& limits) {
  DenseConfig config = default_config();
  config.skeleton_keep_full_top_k = 2;
  config.skeleton_drop_unmatched = true;
  config.skeleton_drop_min_body_lines = 4;
  Request request{anthropic_chat({text, "Read it.", question}), Provider::Anthropic};
  std::vector<Json> artifacts;
  SkeletonStage stage(config, limits);
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  return request.body.at_pointer("/messages/0/content")->as_string();
}

TEST(CodePiecesTest, SkeletonStageCutsAsItParsesWhole) {
  for (const Sample& s : samples()) {
    const std::string fenced = "Here:\n```" + s.tag + "\n" + s.code + "```\n";
    for (const std::string question : {"Why does the cache size read fail?", "Explain the parser."}) {
      // Each question's result under kWhole is the expected text for both small windows.
      const std::string want = skeleton_of(fenced, question, kWhole);
      for (const PieceLimits& limits : kSmallPieces) {
        EXPECT_EQ(skeleton_of(fenced, question, limits), want) << s.name << ", " << question;
      }
    }
  }
}

// Code that is not cut where it must not be: inside a string or a comment that spans
// blank lines, before a call's arguments on a line of their own, between an attribute
// or a doc comment and its item, after a line continued by a backslash, or in the
// middle of a line.
TEST(CodePiecesTest, CutsOnlyBetweenWholeTopLevelNodes) {
  // Concatenates n copies of unit; each case below repeats a unit whose blank lines look like
  // top-level boundaries but fall inside one construct or join two lines that belong together.
  auto repeat = [](const std::string& unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string name, tag, code;
  };
  const std::vector<Case> cases = {
      {"python string over blank lines", "py",
       repeat("def f():\n    return 1\n\n", 20) + "X = \"\"\"\n\ndef g():\n    pass\n\n\"\"\"\n\n" +
           repeat("def h():\n    return 2\n\n", 20)},
      {"rust attributes and doc comments", "rs",
       repeat("#[inline]\n\n/// Adds.\n\n#[must_use]\n\nfn add(a: u32) -> u32 {\n    a + 1\n}\n\n", 30)},
      {"c macro continued", "c",
       repeat("// goes on \\\nint hidden;\n\nint twice(int x) {\n  return x * 2;\n}\n\n", 30)},
      {"javascript call across blank lines", "js",
       repeat("let a = b\n\n(function () {\n  return 1;\n})\n\n", 30)},
      {"javascript statements sharing a line with a string", "js",
       repeat("  let a = 1; let s = \"x\";\nlet b = 2;\n\n", 30)},
      {"go comment block", "go",
       "package p\n\n" + repeat("/*\n\nfunc hidden() {}\n\n*/\nfunc shown() int {\n\treturn 1\n}\n\n", 30)},
  };
  for (const Case& c : cases) {
    const LangSpec& spec = *lang_spec_for_tag(c.tag);
    const std::optional<CodeFunctions> whole = find_functions(c.code, spec, nullptr, true, kWhole);
    ASSERT_TRUE(whole) << c.name;
    // Windows far smaller than the code, with a first limit of 16, offer many cut points, each of
    // which must be refused inside the constructs above.
    for (uint64_t window : {64, 128, 512}) {
      const PieceLimits limits{16, window};
      expect_cut_like_whole(c.name + ", window " + std::to_string(window), c.code, spec, *whole, limits);
      // This fence has no prose around it and no newline after the closing backticks.
      const std::string fenced = "```" + c.tag + "\n" + c.code + "```";
      EXPECT_EQ(minify_fences(fenced, limits), minify_fences(fenced, kWhole)) << c.name << ", window " << window;
    }
  }
}

TEST(CodePiecesTest, ErrorsAreCountedLikeTheWholeCode) {
  const std::string good = [] {
    std::string out;
    // Forty small, valid C functions, each followed by a blank line; every case puts one faulty
    // piece between two copies.
    for (int i = 0; i < 40; ++i) out += "int f" + std::to_string(i) + "(int x) {\n  return x + 1;\n}\n\n";
    return out;
  }();
  const LangSpec& spec = *lang_spec_for_tag("c");
  struct Case {
    std::string name, code;
  };
  const std::vector<Case> cases = {
      {"a broken function in the middle", good + "int broken(int x) {\n  return x +;\n}\n\n" + good},
      {"an unclosed function in the middle", good + "int open(int x) {\n  return x;\n\n" + good},
      {"a stray brace", good + "}\n\n" + good},
  };
  for (const Case& c : cases) {
    const std::optional<CodeFunctions> whole = find_functions(c.code, spec, nullptr, true, kWhole);
    ASSERT_TRUE(whole) << c.name;
    // Without errors in the whole parse, equal descriptions below would not show that pieces count
    // errors the same way.
    EXPECT_GT(whole->syntax_errors, 0u) << c.name;
    for (uint64_t window : {512, 2048}) {
      expect_cut_like_whole(c.name + ", window " + std::to_string(window), c.code, spec, *whole, {256, window});
    }
  }
  // A rewrite that breaks a piece is refused as a whole rewrite would be.
  const std::optional<CodeFunctions> cut = find_functions(good, spec, nullptr, true, {256, 512});
  ASSERT_TRUE(cut);
  // Only a cut parse makes rewrite_checked below receive pieces.
  EXPECT_FALSE(cut->cuts.empty());
  std::vector<FunctionNode> functions = cut->functions;
  functions.back().body_start += 2;  // an edit that leaves half a body
  const std::vector<A> decisions(functions.size(), A::Skeleton);
  // With the cut list and without it, rewrite_checked must give back the code untouched when one
  // edit is unsound.
  EXPECT_EQ(rewrite_checked(good, spec, functions, &decisions, 0, cut->cuts), good);
  EXPECT_EQ(rewrite_checked(good, spec, functions, &decisions, 0), good);
}

// Code whose top level is one node cannot be cut: its tree would take tens of times its
// size, so above the parse limit nothing is parsed and the fence stays as it was.
TEST(CodePiecesTest, CodeThatCannotBeCutIsParsedOnlyWhenSmall) {
  const LangSpec& spec = *lang_spec_for_tag("cpp");
  // Every function sits inside one namespace, so the top level is a single node with no boundary
  // to cut at; each function adds about 56 bytes.
  const auto one_namespace = [](size_t functions) {
    std::string code = "namespace big {\n\n";
    for (size_t i = 0; i < functions; ++i) {
      code += "int f" + std::to_string(i) + "(int x) {\n  int y = x * 2;\n  return y + 1;\n}\n\n";
    }
    return code + "}  // namespace big\n";
  };
  struct Case {
    size_t functions;
    bool parsed;
  };
  // 20000 functions make about 1.1 MB and 40000 about 2.2 MB, so the default limits must allow a
  // single-node parse of the first and refuse the second.
  for (const Case& c : {Case{20000, true}, Case{40000, false}}) {
    const std::string code = one_namespace(c.functions);
    // find_functions must return no value when the uncuttable code is too large, and a result when
    // it is not.
    const std::optional<CodeFunctions> found = find_functions(code, spec, nullptr, false, kDefaultPieceLimits);
    ASSERT_EQ(found.has_value(), c.parsed) << code.size() << " bytes";
    const std::string fenced = "```cpp\n" + code + "```";
    if (c.parsed) {
      EXPECT_TRUE(found->cuts.empty());
      EXPECT_EQ(found->functions.size(), c.functions);
      // Parsed code is minified, so the fence comes out shorter; the unparsed one must come out
      // exactly as given.
      EXPECT_LT(minify_fences(fenced, kDefaultPieceLimits).size(), fenced.size());
    } else {
      EXPECT_EQ(minify_fences(fenced, kDefaultPieceLimits), fenced);
    }
  }
}

}  // namespace
}  // namespace tersify
