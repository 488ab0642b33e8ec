#include <gtest/gtest.h>

#include <random>
#include <string>

#include "stages/toolout/template.h"
#include "stages/unicode_chars.h"

namespace tersify {
namespace {

// Character by character: each white-space run becomes one space, every other
// character is copied as its bytes.
void collapse_each(std::string& out, std::string_view text) {
  bool collapsed = !out.empty() && out.back() == ' ';
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = unicode::next_char(text, i);
    if (unicode::is_white_space(c)) {
      if (!collapsed) out.push_back(' ');
      collapsed = true;
    } else {
      out.append(text.substr(start, i - start));
      collapsed = false;
    }
  }
}

TEST(CollapseWhitespaceTest, SameAsCollapsingCharacterByCharacter) {
  // Spaces, tabs, no-break and ideographic spaces, letters, an accented letter and
  // stray continuation and lead bytes.
  const std::string pieces[] = {" ", "\t", "\n", "\xC2\xA0", "\xE3\x80\x80", "a", "Z", "7",
                                "\xC3\xA9", "\x80", "\xE3\x80", "{}"};
  std::mt19937 rng(5);
  size_t mismatches = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string prefix = rng() % 2 ? "x " : "x";
    std::string text;
    const size_t n = rng() % 12;
    for (size_t k = 0; k < n; ++k) text += pieces[rng() % std::size(pieces)];
    std::string want = prefix, got = prefix;
    collapse_each(want, text);
    push_collapsing_whitespace(got, text);
    if (got != want) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace tersify
