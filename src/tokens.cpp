// Placeholder until token counting lands.
#include "tokens.h"

namespace tersify {

namespace {
class Heuristic : public TokenCounter {
 public:
  uint64_t count(std::string_view text) const override { return estimate_tokens(text); }
  bool is_exact() const override { return false; }
  std::string_view label() const override { return "o200k-approx"; }
};
}  // namespace

std::unique_ptr<TokenCounter> choose_token_counter(Provider, const std::optional<std::string>&) {
  return std::make_unique<Heuristic>();
}

uint64_t count_content_tokens(const Json& body, const std::vector<ContentPointer>& pointers,
                              const TokenCounter& counter, TokenMemo& memo) {
  uint64_t total = 0;
  for (const auto& p : pointers) {
    const Json* v = body.at_pointer(p);
    if (!v || !v->is_string()) continue;
    auto it = memo.find(v->as_string());
    if (it == memo.end()) it = memo.emplace(v->as_string(), counter.count(v->as_string())).first;
    total += it->second;
  }
  return total;
}

uint64_t count_tool_tokens(const Json& body, const TokenCounter& counter) {
  const Json* tools = body.get("tools");
  return tools ? counter.count(tools->dump()) : 0;
}

uint64_t estimate_tokens(std::string_view text) { return (text.size() + 3) / 4; }

}  // namespace tersify
