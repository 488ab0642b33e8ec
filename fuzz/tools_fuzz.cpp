// Runs the tools stage on arbitrary text placed in a small request: as the user's turn,
// as a tool name and description, and, when it is JSON, as a parameter schema. Any
// crash, hang or sanitizer report is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/tool_schema.h"
#include "stages/tools.h"

namespace {

using namespace tersify;

std::string quoted(const std::string& s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// One request of the given shape with three tools.
std::string request_text(Provider provider, const std::string& text, const std::string& schema) {
  const std::string t = quoted(text);
  const std::string tool_a = R"("name":)" + t + R"(,"description":"Search files by path")";
  const std::string tool_b = R"("name":"read_file","description":)" + t;
  const std::string tool_c = R"("name":"fuzz_tool","description":"Schema holder")";
  switch (provider) {
    case Provider::Anthropic:
      return R"({"messages":[{"role":"user","content":)" + t + R"(}],"tools":[{)" + tool_a +
             "},{" + tool_b + R"(},{)" + tool_c + R"(,"input_schema":)" + schema + "}]}";
    case Provider::Google:
      return R"({"contents":[{"role":"user","parts":[{"text":)" + t +
             R"(}]}],"tools":[{"functionDeclarations":[{)" + tool_a + "},{" + tool_b +
             R"(}]},{"functionDeclarations":[{)" + tool_c + R"(,"parameters":)" + schema + "}]}]}";
    case Provider::OpenAi:
      break;
  }
  return R"({"messages":[{"role":"system","content":"x"},{"role":"user","content":)" + t +
         R"(}],"tools":[{"type":"function","function":{)" + tool_a +
         R"(}},{"type":"function","function":{)" + tool_b +
         R"(}},{"type":"function","function":{)" + tool_c + R"(,"parameters":)" + schema + "}}]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  // The mention search takes any bytes.
  (void)mentions_tool_name(text, text.substr(0, text.size() / 3));
  (void)mentions_tool_name(text.substr(text.size() / 2), text.substr(0, 4));

  const auto provider = static_cast<Provider>(flags % 3);
  std::string schema = R"({"type":"object","properties":{"q":{"type":["string"]}}})";
  if (auto parsed = parse_json(text); parsed.ok()) {
    Json copy = *parsed;
    minify_tool_schema(copy, (flags >> 2) & 1 ? 8 : 300);
    schema = text;
  }
  auto body = parse_json(request_text(provider, text, schema));
  if (!body.ok()) return 0;  // text that is not UTF-8 cannot live in a JSON string

  DenseConfig config;
  config.tool_select = true;
  config.tool_minify_schema = (flags >> 3) & 1;
  config.tool_trim_desc = (flags >> 4) & 1;
  config.tool_max_desc_chars = (flags >> 5) & 1 ? 10 : 300;
  Request request{std::move(*body), provider};
  std::vector<Json> artifacts;
  ToolsStage stage(config);
  if (stage.apply(request, adapter_for(provider), artifacts).has_value()) __builtin_trap();
  if (!artifacts.empty()) __builtin_trap();
  // The result must still be a valid request holding at least one tool.
  if (!parse_json(request.body.dump()).ok()) __builtin_trap();
  if (adapter_for(provider).list_tools(request.body).empty()) __builtin_trap();
  return 0;
}
