// Runs the retrieve stage on arbitrary text inside a small chat request (as a long
// earlier turn and as part of the last question), with the selection mode taken from
// the first byte. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/retrieve.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size == 0) return 0;
  DenseConfig config;
  config.retrieve = true;
  const uint8_t mode = data[0];
  config.retrieve_sentence = mode & 1;
  config.retrieve_mmr = mode & 2;
  config.retrieve_reorder = mode & 4;
  config.retrieve_keep_ratio = ((mode >> 3) & 7) / 6.0;
  config.retrieve_mmr_lambda = ((mode >> 6) & 3) / 3.0;
  config.retrieve_min_segment_chars = 32;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"be brief"},)"
                     R"({"role":"user","content":)";
  append_json_string(body, text);
  body += R"(},{"role":"assistant","content":"ok"},{"role":"user","content":)";
  append_json_string(body, text.substr(0, text.size() / 4));
  body += "}]}";
  auto parsed = parse_json(body);
  if (!parsed.ok()) return 0;
  Request request{std::move(*parsed), Provider::OpenAi};
  std::vector<Json> artifacts;
  RetrieveStage stage(config);
  if (stage.apply(request, adapter_for(Provider::OpenAi), artifacts)) __builtin_trap();
  if (!artifacts.empty()) __builtin_trap();
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  return 0;
}
