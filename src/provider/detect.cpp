/*
 * Names a request's provider by testing its top-level keys in a fixed order, and otherwise returns
 * one shared detection error. A messages array counts as OpenAI only when one of its elements has
 * the string role "system", since the two chat shapes otherwise look alike.
 */
#include "provider/detect.h"

namespace tersify {

namespace {

// The caller has already checked that messages is an array.
bool has_system_message(const Json& messages) {
  for (const Json& m : messages.as_array()) {
    const Json* role = m.get("role");
    if (role && role->is_string() && role->as_string() == "system") return true;
  }
  return false;
}

}  // namespace

EngineError provider_detection_error() {
  return EngineError(
      "could not auto-detect provider from request shape; pass --provider openai|anthropic");
}

Result<Provider> detect_provider(const Json& body) {
  const JsonObject* obj = body.if_object();
  if (!obj) return provider_detection_error();
  auto has = [&](std::string_view key) { return obj->contains(key); };

  for (std::string_view key :
       {"contents", "systemInstruction", "system_instruction", "generationConfig",
        "generation_config"}) {
    if (has(key)) return Provider::Google;
  }
  for (std::string_view key : {"system", "stop_sequences", "anthropic_version"}) {
    if (has(key)) return Provider::Anthropic;
  }
  // "input" alone is not enough; it must come with "instructions" or "max_output_tokens".
  if (has("input") && (has("instructions") || has("max_output_tokens"))) return Provider::OpenAi;
  if (has("max_completion_tokens") || has("response_format")) return Provider::OpenAi;
  const Json* messages = obj->find("messages");
  if (messages && messages->is_array() && has_system_message(*messages)) return Provider::OpenAi;
  return provider_detection_error();
}

}  // namespace tersify
