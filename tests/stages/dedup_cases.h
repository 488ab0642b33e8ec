// Table rows for dedup_text tests: an input, the options and the expected text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stages/dedup.h"

namespace tersify::dedup_cases {

struct Case {
  const char* name;
  DedupOptions options;
  std::string input;
  std::optional<std::string> expected;  // none: the text is left alone
};

inline constexpr DedupOptions kExact{};
inline constexpr DedupOptions kNear{.near = true, .near_max_distance = 3};

inline void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(dedup_text(c.input, c.options), c.expected) << c.name;
}

}  // namespace tersify::dedup_cases
