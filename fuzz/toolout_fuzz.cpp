// Runs the toolout stage on arbitrary text inside a small chat request (once as a tool
// result, once repeated with a variation), under every mode and with small line limits,
// plus the handlers directly. Any crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/toolout/detect.h"
#include "stages/toolout/diff.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/grep.h"
#include "stages/toolout/log.h"
#include "stages/toolout/normalize.h"
#include "stages/toolout/toolout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size < 2) return 0;
  DenseConfig config;
  config.toolout = true;
  config.toolout_min_lines = data[0] % 24;
  config.toolout_max_lines = data[1] % 48;
  config.toolout_template = data[0] & 0x80;
  static const char* const kModes[] = {"auto", "adaptive", "aggressive"};
  config.toolout_mode = kModes[data[1] % 3];
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);

  // The handlers on the raw bytes (they must not assume valid UTF-8 or any shape).
  const ContextTerms terms = {"error", "main"};
  const std::string clean = normalize_tool_text(text).text;
  const ToolOutputMode mode = parse_tool_output_mode(config.toolout_mode);
  (void)detect_kind(clean);
  (void)shorten_log(clean, config.toolout_max_lines, mode, config.toolout_template, terms);
  (void)shorten_diff(clean, mode, terms);
  (void)shorten_grep(clean, config.toolout_max_lines, config.toolout_template, terms);
  (void)shorten_other(clean, config.toolout_max_lines, terms);
  if (const std::optional<std::string_view> path = grep_line_path(clean)) {
    if (path->size() > clean.size()) __builtin_trap();
  }

  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"fix the error in main"},)"
                     R"({"role":"tool","tool_call_id":"c1","content":)";
  append_json_string(body, text);
  body += R"(},{"role":"tool","tool_call_id":"c2","content":)";
  append_json_string(body, text + "\n1");
  body += "}]}";
  auto parsed = parse_json(body);
  if (!parsed.ok()) return 0;
  Request request{std::move(*parsed), Provider::OpenAi};
  std::vector<Json> artifacts;
  ToolOutputStage stage(config);
  if (stage.apply(request, adapter_for(Provider::OpenAi), artifacts)) __builtin_trap();
  if (!artifacts.empty()) __builtin_trap();
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  return 0;
}
