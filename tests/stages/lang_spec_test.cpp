// The bound of a fence's parse: counted work, a function of the code alone, so that the
// same code is parsed or given up on whatever the machine's speed or load.
#include "stages/lang_spec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tersify {
namespace {

namespace fs = std::filesystem;

std::string repeated(std::string_view unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

std::string read_sample(const char* folder) {
  const fs::path dir = fs::path(TERSIFY_TEST_DATA_DIR) / "code" / folder;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::string text;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    text += s.str() + "\n";
  }
  return text;
}

// Code that keeps the parser or its lexer busy far beyond its length is given up on, by
// each of the counts: a lexer retrying at every byte of a run, a scanner looking back
// over one long line, an unclosed comment scanned again and again, parse-table scans
// for every token of the grammar, error nodes gathered again and again. These took
// seconds to parse, or were stopped only by a clock.
TEST(LangSpecTest, HostileCodeIsGivenUpOnByCountedWork) {
  struct Case {
    const char* tag;
    const char* unit;
    size_t times;
  };
  const Case cases[] = {
      {"swift", "#", 40'000},      {"kt", "(a) => ", 8'000},  {"java", "/* ", 20'000},
      {"rb", "\"a", 15'000},       {"js", "fn f() {", 5'000}, {"cpp", "def f(a):\n  ", 4'000},
  };
  for (const Case& c : cases) {
    const std::string code = repeated(c.unit, c.times);
    EXPECT_FALSE(parse_fence_code(*lang_spec_for_tag(c.tag), code).has_value()) << c.tag << " " << c.unit;
  }
}

// The lexer's own work counts: every character it advances over, so that a lexer that
// runs far between two parser actions (one long comment; error recovery lexing again from
// each byte of a run it cannot place, each time up to where the run ends) is bounded by
// the same work as the parser. A run of quotes under Rust took a third of a second at
// 64 KB, 20 seconds at 1 MB, and gave a tree.
TEST(LangSpecTest, LexingIsCountedWork) {
  struct Case {
    const char* tag;
    std::string code;
    uint64_t work;  // 0: the bound of the code's size
  };
  const std::string comment = "/* " + std::string(200'000, 'a') + " */\n";
  const Case cases[] = {
      {"c", comment, 100'000},
      {"js", comment, 100'000},
      {"py", "# " + std::string(200'000, 'a') + "\n", 100'000},
      {"rs", repeated("\"", 64'000), 0},
  };
  for (const Case& c : cases) {
    ParseLimits limits = parse_limits_for(c.code.size());
    if (c.work) limits.work = c.work;
    ParseUse use;
    EXPECT_FALSE(parse_fence_code_within(*lang_spec_for_tag(c.tag), c.code, limits, &use).has_value()) << c.tag;
    EXPECT_TRUE(use.exhausted) << c.tag;
  }
}

// A run of unclosed comments under C holds about 140 bytes per byte of code, twice what
// real code holds: a parse of 100 KB of it is given up on once its memory passes the
// bound, rather than parsed whole at the cost of several parses of real code.
TEST(LangSpecTest, CommentRunsPastTheirMemoryAreGivenUp) {
  const std::string code = repeated("/*", 50'000);
  const ParseLimits limits = parse_limits_for(code.size());
  ParseUse use;
  EXPECT_FALSE(parse_fence_code_within(*lang_spec_for_tag("c"), code, limits, &use).has_value());
  EXPECT_TRUE(use.exhausted);
  EXPECT_LT(use.work, limits.work);
}

// Error recovery can leave the parse stack a lattice of merged versions; at the end of
// the input the parser walked every path down it, copying the nodes of each: 7 seconds
// and 2 GB for 64 KB of nested generics, growing with the square of the length. Paths
// are now few: such generics parse, and arrows under C, whose error recovery walks and
// summarizes the stack at every token, end within their bound rather than in one walk
// far past it (the walk is counted, but only checked between parser actions). 64 KB of
// such generics hold over 380 bytes per byte of code, past their memory bound, and are
// given up on within it; 16 KB parse.
TEST(LangSpecTest, MergedStacksAreWalkedAlongFewPaths) {
  const std::optional<SyntaxTree> generics = parse_fence_code(*lang_spec_for_tag("java"), repeated("Vec<Vec<", 2'000));
  EXPECT_TRUE(generics.has_value());
  const std::string deep = repeated("Vec<Vec<", 8'000);
  const ParseLimits deep_limits = parse_limits_for(deep.size());
  ParseUse deep_use;
  EXPECT_FALSE(parse_fence_code_within(*lang_spec_for_tag("java"), deep, deep_limits, &deep_use).has_value());
  EXPECT_LT(deep_use.memory, deep_limits.memory + deep_limits.memory / 4);
  EXPECT_LT(deep_use.work, deep_limits.work);
  const std::string arrows = repeated("(a) => ", 1'700);
  const ParseLimits limits = parse_limits_for(arrows.size());
  ParseUse use;
  parse_fence_code_within(*lang_spec_for_tag("c"), arrows, limits, &use);
  EXPECT_LT(use.work, limits.work + limits.work / 8);
}

// At the end of the input the parser pops the whole stack, along each path gathering
// every node on it: under Swift, 200 KB of mixed multi-byte characters with brackets
// and quotes took 1.7 times the parse's memory bound in that one pop, before the parser
// looked at its meter again. Once the meter is over the pop walks one path.
TEST(LangSpecTest, PoppingTheStackStopsGatheringPathsPastTheMemoryBound) {
  const std::string code = repeated("\u00e9\u65e5\U0001F600\u0301(\u0639{\"", 12'500);
  const ParseLimits limits = parse_limits_for(code.size());
  ParseUse use;
  EXPECT_FALSE(parse_fence_code_within(*lang_spec_for_tag("swift"), code, limits, &use).has_value());
  EXPECT_GT(use.memory, limits.memory);
  EXPECT_LT(use.memory, limits.memory + limits.memory / 4);
}

// Ordinary code uses a fraction of its bound, also under a grammar that fits it only in
// part (TypeScript in a JavaScript fence, C++ in a C one).
TEST(LangSpecTest, OrdinaryCodeIsParsed) {
  struct Case {
    const char* tag;
    const char* folder;
  };
  const Case cases[] = {
      {"c", "c"},          {"cpp", "cpp"},         {"cs", "csharp"},   {"go", "go"},
      {"java", "java"},    {"js", "javascript"},   {"kt", "kotlin"},   {"php", "php"},
      {"py", "python"},    {"rb", "ruby"},         {"rs", "rust"},     {"swift", "swift"},
      {"ts", "typescript"}, {"zig", "zig"},        {"js", "typescript"}, {"c", "cpp"},
  };
  for (const Case& c : cases) {
    const std::string sample = read_sample(c.folder);
    const std::string code = repeated(sample, (size_t{128} << 10) / sample.size() + 1);
    const std::optional<SyntaxTree> tree = parse_fence_code(*lang_spec_for_tag(c.tag), code);
    EXPECT_TRUE(tree.has_value()) << c.tag << " " << c.folder << " " << code.size() << " bytes";
  }
}

// A parse that runs out of reads ends at whatever byte the last chunk ended: before,
// inside or after a character of 2, 3 or 4 bytes at the end of the first chunk, or at
// a byte that is not UTF-8. When a chunk cut a character, the lexer read again from
// that character, the read was refused, and it decoded a null chunk. Each parse ends
// without a tree, as any parse that runs out of its bound.
TEST(LangSpecTest, ReadsRunOutAtAnyByte) {
  const ParseLimits full = parse_limits_for(4096);
  const std::string_view characters[] = {"\u00e9", "\u4e2d", "\U0001F600", "\xe4", "\xf0\x9f", "\x80\x80"};
  const char* tags[] = {"kt", "c", "cpp", "ts", "go", "cs", "php", "py", "swift", "rb"};
  for (const char* tag : tags) {
    for (const std::string_view ch : characters) {
      for (size_t before_end = 0; before_end <= ch.size() + 1; ++before_end) {
        // The character starts `before_end` bytes before the end of the first chunk, in a
        // string the lexer reads through, and again in code.
        for (const std::string_view frame : {"x = \"", "/* "}) {
          std::string code(frame);
          code += std::string(1024 - code.size() - before_end, 'a');
          code += ch;
          code += "\"\n";
          while (code.size() < 3000) code += "fun f() { return \"\u00e9\u00e9\u4e2d\" }\n";
          ParseUse use;
          const std::optional<SyntaxTree> tree =
              parse_fence_code_within(*lang_spec_for_tag(tag), code, ParseLimits{full.work, 1, 1024}, &use);
          EXPECT_FALSE(tree.has_value()) << tag << " " << before_end;
          EXPECT_TRUE(use.exhausted) << tag << " " << before_end;
        }
      }
    }
  }
}

// With chunks of a few bytes and a read bound of a few chunks, the bound ends at every
// kind of byte of code full of multi-byte characters: reads that cannot cover the code
// run out, a parse that runs out gives no tree, and one that does not gives the tree
// that whole reads give. With enough reads, chunks that small give that tree.
TEST(LangSpecTest, SmallChunksEndAnywhere) {
  const std::string code =
      "def f():\n    return \"\u00e9\u00e9\u4e2d\U0001F600\"  # ${}}/* \u5b57\n"
      "const s = `${a}}/* \u4e2d\u6587 \U0001F389`; // \u00e9\n";
  for (const char* tag : {"py", "kt", "js", "ts", "cs", "php", "go", "c", "swift"}) {
    const ParseLimits full = parse_limits_for(code.size());
    const std::optional<SyntaxTree> whole = parse_fence_code(*lang_spec_for_tag(tag), code);
    ASSERT_TRUE(whole.has_value()) << tag;
    for (uint32_t chunk = 1; chunk <= 5; ++chunk) {
      for (uint64_t reads = 0; reads * chunk < code.size() + 8; ++reads) {
        ParseUse use;
        const std::optional<SyntaxTree> cut =
            parse_fence_code_within(*lang_spec_for_tag(tag), code, ParseLimits{full.work, reads, chunk}, &use);
        // A read gives at most a chunk, or one whole character of up to 4 bytes.
        if (reads * std::max<uint64_t>(chunk, 4) < code.size()) {
          EXPECT_TRUE(use.exhausted) << tag << " " << chunk << " " << reads;
        }
        EXPECT_EQ(cut.has_value(), !use.exhausted) << tag << " " << chunk << " " << reads;
        EXPECT_LE(use.reads, reads) << tag << " " << chunk << " " << reads;
        if (!cut) continue;
        EXPECT_EQ(count_syntax_errors(cut->root()), count_syntax_errors(whole->root())) << tag << " " << chunk;
        EXPECT_EQ(node_end(cut->root()), node_end(whole->root())) << tag << " " << chunk << " " << reads;
      }
      const std::optional<SyntaxTree> small = parse_fence_code_within(
          *lang_spec_for_tag(tag), code, ParseLimits{full.work, code.size() * 64, chunk});
      ASSERT_TRUE(small.has_value()) << tag << " " << chunk;
      EXPECT_EQ(count_syntax_errors(small->root()), count_syntax_errors(whole->root())) << tag << " " << chunk;
      EXPECT_EQ(node_end(small->root()), node_end(whole->root())) << tag << " " << chunk;
    }
  }
}

// Error recovery under some grammars walks down a stack of merged versions again and
// again, or writes a long scanner state (nested interpolations) after every token; both
// are counted now. Before, 400 KB of nested interpolations took C# 4 times as long as
// other grammars to give up, and deleting the parser after 400 KB of it in PHP
// recursed once per level of the stack, past an 8 MB stack.
TEST(LangSpecTest, StackAndScannerWorkIsCounted) {
  const std::string nested = repeated("$\"{", 140'000);
  for (const char* tag : {"cs", "php"}) {
    ParseUse use;
    EXPECT_FALSE(parse_fence_code_within(*lang_spec_for_tag(tag), nested, parse_limits_for(nested.size()), &use)
                     .has_value())
        << tag;
    EXPECT_TRUE(use.exhausted) << tag;
  }
}

}  // namespace
}  // namespace tersify
