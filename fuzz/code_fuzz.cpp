// Runs the skeleton and minify-code stages on arbitrary bytes, both as a fence of a
// language picked by the first byte and as free text (which may hold its own fences),
// inside a small chat request. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/minify_code.h"
#include "stages/skeleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size < 2) return 0;
  static const char* const kTags[] = {"c", "cpp", "rs", "js", "ts", "tsx", "py", "go",
                                      "cs", "java", "kt", "rb", "swift", "zig", "php", ""};
  const uint8_t control = data[0];
  const std::string code(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string fenced = std::string("```") + kTags[control % 16] + "\n" + code + "```";

  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"x"},)"
                     R"({"role":"assistant","content":)";
  append_json_string(body, fenced);
  body += R"(},{"role":"user","content":)";
  append_json_string(body, (control & 0x10) ? code : std::string("explain main and parse"));
  body += "}]}";
  auto parsed = parse_json(body);
  if (!parsed.ok()) return 0;

  DenseConfig config;
  config.skeleton_keep_full_top_k = (control >> 5) & 3;
  config.skeleton_drop_unmatched = control & 0x80;
  config.skeleton_drop_min_body_lines = 1;
  Request request{std::move(*parsed), Provider::OpenAi};
  std::vector<Json> artifacts;
  SkeletonStage skeleton(config);
  if (skeleton.apply(request, adapter_for(Provider::OpenAi), artifacts)) __builtin_trap();
  MinifyCodeStage minify(config);
  if (minify.apply(request, adapter_for(Provider::OpenAi), artifacts)) __builtin_trap();
  if (!artifacts.empty()) __builtin_trap();
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  return 0;
}
