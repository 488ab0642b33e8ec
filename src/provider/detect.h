// Provider detection: which API shape a request body has, from its top-level keys.
//
// Google keys are tested first, then Anthropic, then OpenAI; the first rule that
// matches wins. Presence means the key exists, whatever its value (null included).
// A chat-completions body that names none of the distinguishing keys and holds no
// "system" message cannot be told apart from an Anthropic one and fails.
#pragma once

#include "error.h"
#include "json.h"
#include "provider/request.h"

namespace tersify {

// The provider the body's shape names, or provider_detection_error(). A body that is
// not an object fails at once.
Result<Provider> detect_provider(const Json& body);

// "could not auto-detect provider from request shape; pass --provider openai|anthropic",
// without cause.
EngineError provider_detection_error();

}  // namespace tersify
