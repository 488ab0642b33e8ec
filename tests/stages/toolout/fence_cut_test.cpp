/*
 * Tests `keep_mask`, which picks lines by score under a line budget while treating fenced blocks
 * as units. `settle_fences` is tested on how it makes a mask keep each closed block whole or not
 * at all, and `push_omission` on how it replaces a fence line when forced.
 */
#include "stages/toolout/fence_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tersify {
namespace {

// `'1'` marks a kept line; any other character marks a dropped one.
KeepMask mask_of(const std::string& bits) {
  KeepMask m;
  for (char c : bits) m.push_back(c == '1');
  return m;
}

TEST(FenceCutTest, KeepMask) {
  const std::vector<double> flat(10, 0.3);
  std::vector<double> code = flat;  // lines 3 to 5 hold indented code
  for (size_t i = 3; i <= 5; ++i) code[i] = 0.5;
  const std::vector<double> long_flat(20, 0.3);
  std::vector<double> failing(12, 0.3);
  failing[5] = 1.0;
  struct Case {
    const char* name;
    std::vector<double> scores;
    uint64_t budget;
    std::vector<FenceBlock> blocks;
    std::string mask;
  };
  const Case cases[] = {
      {"without blocks, the plain mask", code, 6, {}, "1101100011"},
      {"a block fills the budget whole", code, 7, {{3, 5, true}}, "1101110011"},
      {"a block that would overrun is left to lines", code, 6, {{3, 5, true}}, "1110001011"},
      {"a lone line fills the last place", code, 5, {{3, 5, true}}, "1110000011"},
      {"a failure line brings its block past the budget", failing, 5, {{3, 7, true}},
       "110111110011"},
      {"an end brings its block", failing, 5, {{8, 11, true}}, "110001001111"},
      // Mean 0.5: the line of 0.6 goes first, and the block no longer fits.
      {"a block scores as its mean", {0.3, 0.3, 0.3, 0.9, 0.3, 0.3, 0.6, 0.3, 0.3, 0.3}, 7,
       {{2, 4, true}}, "1100011111"},
      {"ties go to the earlier entry", flat, 8, {{3, 5, true}}, "1111110011"},
      {"a block of equal scores ties with a line of that score", long_flat, 18, {{2, 15, true}},
       "11111111111111110011"},
      {"an unclosed opening line stays, its lines go one by one", flat, 6, {{4, 9, false}},
       "1110100011"},
  };
  // Each row is compared as a whole mask, and the row's name is streamed to identify a failing
  // case.
  for (const Case& c : cases) EXPECT_EQ(keep_mask(c.scores, c.budget, c.blocks), mask_of(c.mask)) << c.name;
}

// A closed block is all or nothing: any kept line in it brings in the whole span. An unclosed
// block gets its opening line only when a later line of the block is already kept.
TEST(FenceCutTest, SettleFences) {
  struct Case {
    const char* name;
    std::string before;
    std::vector<FenceBlock> blocks;
    std::string after;
  };
  const Case cases[] = {
      {"a kept line brings its block", "0010000", {{1, 4, true}}, "0111100"},
      {"a kept fence line too", "0100000", {{1, 4, true}}, "0111100"},
      {"a dropped block stays dropped", "1000011", {{1, 4, true}}, "1000011"},
      {"an unclosed block keeps its opening line with a later line", "0000101", {{2, 6, false}},
       "0010101"},
      {"and leaves it alone without one", "0010000", {{2, 6, false}}, "0000000"},
      {"an opening line on the last line stays as it is", "0000001", {{6, 6, false}}, "0000001"},
  };
  for (const Case& c : cases) {
    KeepMask mask = mask_of(c.before);
    settle_fences(mask, c.blocks);
    EXPECT_EQ(mask, mask_of(c.after)) << c.name;
  }
}

TEST(FenceCutTest, ForcedOmission) {
  std::vector<std::string> out;
  // With forcing set, even a single fence line is swapped for a one-line marker, and the call
  // reports that it wrote a marker.
  EXPECT_TRUE(push_omission({"```"}, out, true));
  EXPECT_EQ(out, std::vector<std::string>{omission_marker(1)});
}

}  // namespace
}  // namespace tersify
