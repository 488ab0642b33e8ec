// The request model: how the engine sees one request body.
//
// A ContentPointer is an RFC 6901 pointer naming one compressible string leaf of the
// body. A ProviderAdapter hides the four request shapes (OpenAI chat completions,
// OpenAI Responses, Anthropic messages, Google generateContent) behind sixteen
// stateless operations; one static instance per Provider, reached by adapter_for.
// Every operation takes the body first, does nothing (or returns an empty result)
// when the body is not an object, and decides the request shape itself on each call.
// Members of unexpected types are skipped, never reported, except by
// append_system_text, which fails rather than overwrite the caller's system prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error.h"
#include "json.h"

namespace tersify {

enum class Provider : uint8_t { OpenAi = 0, Anthropic = 1, Google = 2 };

// "openai", "anthropic" or "google".
std::string_view provider_name(Provider p);

// Speaker of the turn holding a text; "no role" is std::nullopt (encoded 4).
enum class Role : uint8_t { System = 0, User = 1, Assistant = 2, Tool = 3 };

using ContentPointer = std::string;

struct Request {
  Json body;
  Provider provider = Provider::OpenAi;
};

// One declared tool; a missing or non-string member is the empty text.
struct ToolSummary {
  std::string name;
  std::string description;
};

class ProviderAdapter {
 public:
  virtual ~ProviderAdapter() = default;

  virtual Provider kind() const = 0;
  // Every compressible string leaf, in document order.
  virtual std::vector<ContentPointer> content_pointers(const Json& body) const = 0;
  // Role of the turn the pointer lies in.
  virtual std::optional<Role> role_at(const Json& body, std::string_view pointer) const = 0;
  // Output-token limit, written as a JSON number.
  virtual void set_max_tokens(Json& body, uint64_t n) const = 0;
  // The output-token limit when its text is a plain unsigned integer.
  virtual std::optional<uint64_t> get_max_tokens(const Json& body) const = 0;
  virtual void add_stop_sequence(Json& body, std::string_view text) const = 0;
  // Adds an instruction to the system prompt, creating it when absent (or null). A
  // prompt held in a form the adapter cannot extend is left as it is and the call
  // fails: the caller's value is never overwritten.
  [[nodiscard]] virtual Status append_system_text(Json& body, std::string_view text) const = 0;
  // Asks for JSON output following `schema`.
  virtual void set_response_schema(Json& body, std::string_view name, Json schema) const = 0;
  // Prompt-cache marks (Anthropic only).
  virtual void add_cache_breakpoints(Json& body, uint64_t max) const = 0;
  // Sets a prompt-cache key unless one is set (OpenAI only).
  virtual void set_prompt_cache_key(Json& body, std::string_view key) const = 0;
  // Declared tools in order; positions index the keep list of retain_tools.
  virtual std::vector<ToolSummary> list_tools(const Json& body) const = 0;
  // Removes tool i when i < keep.size() and !keep[i].
  virtual void retain_tools(Json& body, const std::vector<bool>& keep) const = 0;
  virtual void shorten_tool_descriptions(Json& body, uint64_t max_chars) const = 0;
  // Assistant text of a provider RESPONSE body.
  virtual std::optional<std::string> response_text(const Json& body) const = 0;
  // Image detail level (OpenAI only).
  virtual void set_image_detail(Json& body, std::string_view detail) const = 0;
  // Recompresses inline base64 images in place.
  virtual void compress_images(Json& body) const = 0;
};

// The static adapter of a provider.
const ProviderAdapter& adapter_for(Provider p);

// The turn a pointer lies in, from its "/messages/", "/input/" or "/contents/" prefix.
std::optional<uint64_t> turn_index(std::string_view pointer);

// "system"/"developer" -> System, "assistant"/"model" -> Assistant,
// "tool"/"function" -> Tool, anything else -> User. Case-sensitive.
Role role_from_name(std::string_view name);

// True when some object at any depth has a "cache_control" key.
bool contains_cache_control(const Json& value);

// Pointers inside the cache-controlled prefix ("system"/"messages" shapes only).
std::unordered_set<ContentPointer> frozen_pointers(const Json& body,
                                                   const std::vector<ContentPointer>& pointers);
// `pointers` without the frozen ones, order kept. Content stages edit only these.
std::vector<ContentPointer> editable_pointers(const Json& body,
                                              const std::vector<ContentPointer>& pointers);
// Convenience: editable pointers of the request through its adapter.
std::vector<ContentPointer> editable_pointers(const Request& request,
                                              const ProviderAdapter& adapter);

// The content blocks a message walk reads: text parts only (OpenAI chat), or also
// Anthropic's tool_use inputs, text documents and tool_result contents.
enum class MessageBlocks { Text, Anthropic };

// Walker shared by the OpenAI chat and Anthropic shapes.
void message_content_pointers(const Json& messages, MessageBlocks blocks, std::vector<ContentPointer>& out);
// Appends a pointer for every string leaf of `value`, depth first.
void string_leaf_pointers(const Json& value, std::string_view prefix,
                          std::vector<ContentPointer>& out);
// OpenAI body without "messages" and with "input".
bool is_responses_shape(const Json& body);

}  // namespace tersify
