// The Anthropic messages adapter: "system" (string or text blocks), "messages" of
// typed blocks, "tools" with "input_schema". The only adapter that sets prompt-cache
// marks ("cache_control": {"type": "ephemeral"}).
#pragma once

#include "provider/request.h"

namespace tersify {

class AnthropicAdapter final : public ProviderAdapter {
 public:
  Provider kind() const override;
  std::vector<ContentPointer> content_pointers(const Json& body) const override;
  std::optional<Role> role_at(const Json& body, std::string_view pointer) const override;
  void set_max_tokens(Json& body, uint64_t n) const override;
  std::optional<uint64_t> get_max_tokens(const Json& body) const override;
  void add_stop_sequence(Json& body, std::string_view text) const override;
  [[nodiscard]] Status append_system_text(Json& body, std::string_view text) const override;
  void set_response_schema(Json& body, std::string_view name, Json schema) const override;
  void add_cache_breakpoints(Json& body, uint64_t max) const override;
  void set_prompt_cache_key(Json& body, std::string_view key) const override;
  std::vector<ToolSummary> list_tools(const Json& body) const override;
  void retain_tools(Json& body, const std::vector<bool>& keep) const override;
  void shorten_tool_descriptions(Json& body, uint64_t max_chars) const override;
  std::optional<std::string> response_text(const Json& body) const override;
  void set_image_detail(Json& body, std::string_view detail) const override;
  void compress_images(Json& body) const override;
};

}  // namespace tersify
