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

// Error recovery can leave the parse stack a lattice of merged versions; at the end of
// the input the parser walked every path down it, copying the nodes of each: 7 seconds
// and 2 GB for 64 KB of nested generics, growing with the square of the length. Paths
// are now few, and such code parses.
TEST(LangSpecTest, MergedStacksAreWalkedAlongFewPaths) {
  const std::optional<SyntaxTree> generics = parse_fence_code(*lang_spec_for_tag("java"), repeated("Vec<Vec<", 8'000));
  EXPECT_TRUE(generics.has_value());
  const std::optional<SyntaxTree> arrows = parse_fence_code(*lang_spec_for_tag("c"), repeated("(a) => ", 1'700));
  EXPECT_TRUE(arrows.has_value());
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

}  // namespace
}  // namespace tersify
