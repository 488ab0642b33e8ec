// CacheStage ("cache"): prepares a request for the providers' prompt caches.
//
// Tool definitions are put into one canonical form (keys sorted at every depth, tools
// stably sorted by name) so that equal tool sets always serialise to equal bytes; a
// prompt-cache key is derived from the request's fixed prefix (written only by the
// OpenAI adapter); and the adapter may set prompt-cache marks (only Anthropic does).
// A body that already carries a "cache_control" member anywhere is left to the
// caller: its tools keep their order and no key is derived. Never fails.
#pragma once

#include <cstdint>

#include "config.h"
#include "stage.h"

namespace tersify {

class CacheStage : public Stage {
 public:
  explicit CacheStage(const DenseConfig& config);
  std::string_view name() const override { return "cache"; }
  StageKind kind() const override { return StageKind::Unmeasured; }
  TokenScope token_scope() const override { return TokenScope::Tools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t cache_max_breakpoints_;
};

// Sorts the members of every object inside `value`, at every depth, ascending by the
// bytes of their keys; array order is kept.
void canonicalize_keys(Json& value);

// Tool order: by name, bytewise, a prefix first. The name is the tool's "name" (the
// empty text when it is not a string), else its "function"."name" (OpenAI chat form),
// else the empty text.
bool compare_tool_names(const Json& a, const Json& b);

// FNV-1a 64 over the compact texts of the prompt prefix, each followed by 0x1F:
// "system" and then "tools" when there is a "system"; else "tools"; else the leading
// run of "system"-role messages. With nothing to hash it is the FNV offset basis.
uint64_t cache_fingerprint(const Json& body);

// The fingerprint as 16 lowercase hexadecimal digits.
std::string cache_key_text(uint64_t fingerprint);

}  // namespace tersify
