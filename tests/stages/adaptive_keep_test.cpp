#include "stages/adaptive_keep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tersify {
namespace {

std::vector<std::string> repeat(const std::string& line, size_t n) {
  return std::vector<std::string>(n, line);
}

// Lines of two words of their own: each adds exactly one new word pair.
std::vector<std::string> even_lines(size_t n) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) {
    lines.push_back("alpha" + std::to_string(i) + " beta" + std::to_string(i));
  }
  return lines;
}

// Forty lines in six families. A family line is 31 family words written twice plus one
// word of its own: it adds one new pair, and its SimHash equals the family's (every bit
// vote is won by at least two). The first line of family f stands at 5 f, so the
// coverage knee lies far beyond six.
std::vector<std::string> six_families() {
  std::vector<std::string> lines;
  for (size_t i = 0; i < 40; ++i) {
    const size_t family = i < 30 ? std::min<size_t>(i / 5, 5) : i % 6;
    std::string body;
    for (int w = 0; w < 31; ++w) body += "fam" + std::to_string(family) + "w" + std::to_string(w) + " ";
    lines.push_back(body + body + "own" + std::to_string(i));
  }
  return lines;
}

std::vector<std::string> first_two_hold_all() {
  std::vector<std::string> lines = {"red green blue", "cat dog bird"};
  for (size_t i = 2; i < 20; ++i) lines.push_back(lines[i % 2]);
  return lines;
}

TEST(AdaptiveKeepTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> items;
    uint64_t min_keep, max_keep, expected;
  };
  const Case cases[] = {
      {"min keep covers every item", even_lines(5), 5, 40, 5},
      {"min keep above the item count", even_lines(2), 4, 40, 2},
      {"min keep equal to max keep", even_lines(10), 3, 3, 3},
      {"one of one in the budget path", even_lines(10), 1, 1, 1},
      {"identical lines knee at the first", repeat("error: disk full on /dev/sda1", 10), 3, 40, 3},
      {"identical lines with a low minimum", repeat("error: disk full on /dev/sda1", 10), 1, 40, 1},
      {"no words anywhere", repeat("--- *** ---", 8), 3, 40, 3},
      {"straight curve of twenty has no knee", even_lines(20), 3, 12, 12},
      {"straight curve of twenty capped by the count", even_lines(20), 3, 40, 20},
      {"straight curve of ten knees at one", even_lines(10), 3, 40, 3},
      {"first two lines hold every pair", first_two_hold_all(), 3, 40, 3},
      {"near duplicates cap the count", six_families(), 3, 40, 6},
      {"max keep caps the distinct count", six_families(), 3, 5, 5},
      {"two items with words keep up to the maximum", {"one two", "three four"}, 1, 5, 2},
      {"two items without words keep the minimum", {"...", "!!!"}, 1, 5, 1},
      {"empty list", {}, 0, 5, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adaptive_keep_count(std::span<const std::string>(c.items), c.items.size(), c.min_keep,
                                  c.max_keep),
              c.expected)
        << c.name;
  }
}

TEST(AdaptiveKeepTest, ViewsAndCountBeyondTheList) {
  const std::vector<std::string> lines = six_families();
  const std::vector<std::string_view> views(lines.begin(), lines.end());
  EXPECT_EQ(adaptive_keep_count(std::span<const std::string_view>(views), views.size(), 3, 40), 6u);
  // Only the first n items count; a count beyond the list is the list.
  EXPECT_EQ(adaptive_keep_count(std::span<const std::string_view>(views), 4, 5, 40), 4u);
  EXPECT_EQ(adaptive_keep_count(std::span<const std::string_view>(views), 1000, 3, 40), 6u);
}

}  // namespace
}  // namespace tersify
