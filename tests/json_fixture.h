// Small JSON fixtures for tests: parse a literal, failing the test when it is not JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json.h"

namespace tersify {

inline Json parse(std::string_view text) {
  auto r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(r).value() : Json();
}

// An Anthropic messages body whose turns hold `texts`, alternating user and assistant.
inline Json anthropic_chat(const std::vector<std::string>& texts) {
  Json::Array messages;
  for (size_t i = 0; i < texts.size(); ++i) {
    JsonObject m;
    m.set("role", Json::string(i % 2 ? "assistant" : "user"));
    m.set("content", Json::string(texts[i]));
    messages.push_back(Json::object(std::move(m)));
  }
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("messages", Json::array(std::move(messages)));
  return Json::object(std::move(body));
}

}  // namespace tersify
