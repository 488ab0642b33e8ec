// Small JSON fixtures for tests: parse a literal, failing the test when it is not JSON.
#pragma once

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "json.h"

namespace tersify {

inline Json parse(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : Json();
}

}  // namespace tersify
