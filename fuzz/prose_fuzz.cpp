// Runs the prose stages and the structured-text test on arbitrary text placed in a
// small chat request. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/dedup.h"
#include "stages/hygiene.h"
#include "stages/structured.h"

namespace {

using namespace tersify;

// Options come from the first byte; the rest is the text.
DenseConfig config_from(uint8_t flags) {
  DenseConfig config;
  config.strip_base64 = flags & 1;
  config.normalize_unicode = flags & 2;
  if (flags & 4) config.numeric_sig_figs = (flags >> 4) & 7;
  config.dedup_near = flags & 8;
  config.dedup_near_max_distance = (flags & 0x80) ? 40 : 3;
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const DenseConfig config = config_from(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  (void)looks_structured(text);

  // Text that is not UTF-8 cannot live in a JSON string; run the free functions on
  // it directly and the stages only on valid requests.
  std::string body = R"({"messages":[{"role":"system","content":"x"},{"role":"user","content":)";
  append_json_string(body, text);
  body += "}]}";
  auto parsed = parse_json(body);
  if (!parsed.ok()) {
    (void)dedup_text(text, {config.dedup_near, config.dedup_near_max_distance});
    (void)minify_inline_json(text);
    (void)elide_base64(text);
    return 0;
  }
  Request request{std::move(*parsed), Provider::OpenAi};
  const ProviderAdapter& adapter = adapter_for(Provider::OpenAi);
  std::vector<Json> artifacts;
  HygieneStage hygiene(config);
  DedupStage dedup(config);
  if (hygiene.apply(request, adapter, artifacts)) return 0;
  (void)dedup.apply(request, adapter, artifacts);
  if (artifacts.size() != 0) __builtin_trap();
  // The result must still be a valid request.
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  return 0;
}
