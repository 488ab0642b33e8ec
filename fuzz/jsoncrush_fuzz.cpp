// The json-crush stage on arbitrary text inside a small Anthropic request: the first
// byte chooses json_crush_max_rows (0 to 63), the rest is the first user message. A
// rewritten text must be JSON again, and the note must appear exactly once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/jsoncrush.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size < 1) return 0;
  DenseConfig config = default_config();
  config.json_crush_max_rows = data[0] % 64;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

  JsonObject first;
  first.set("role", Json::string("user"));
  first.set("content", Json::string(text));
  JsonObject second;
  second.set("role", Json::string("user"));
  second.set("content", Json::string("Which rows failed?"));
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("messages",
           Json::array({Json::object(std::move(first)), Json::object(std::move(second))}));
  Request request{Json::object(std::move(body)), Provider::Anthropic};

  JsonCrushStage stage(config);
  std::vector<Json> artifacts;
  if (stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value()) std::abort();
  if (!artifacts.empty()) std::abort();

  const Json* out = request.body.at_pointer("/messages/0/content");
  if (!out || !out->is_string()) std::abort();
  const Json* system = request.body.get("system");
  if (out->as_string() == text) {
    if (system) std::abort();
    return 0;
  }
  auto reparsed = parse_json(out->as_string());
  if (!reparsed.ok()) std::abort();
  if (!system || !system->is_string() || system->as_string() != kJsonCrushNote) std::abort();
  return 0;
}
