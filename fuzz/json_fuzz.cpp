// The JSON reader on arbitrary text. Within the reader's depth limit, the scan that only
// tells JSON containers from prose must agree with it; a value that parses must write
// out as compact JSON that parses again to the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "json_scan.h"

namespace {

// Deepest bracket nesting of the text outside strings, counted loosely (enough to tell
// whether the reader's depth limit can be the reason it refuses).
size_t bracket_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Result<Json> parsed = parse_json(text);
  const bool container = parsed.ok() && (parsed->is_object() || parsed->is_array());
  if (bracket_depth(text) < kJsonMaxDepth && container != is_json_container_text(text)) std::abort();
  if (parsed.ok()) {
    const std::string out = parsed->dump();
    const Result<Json> again = parse_json(out);
    if (!again.ok() || again->dump() != out) std::abort();
  }
  return 0;
}
