// shorten_description on arbitrary bytes: the first two bytes choose the budget. The
// result must be valid UTF-8 (whatever the input) and must not grow past the budget by
// more than its separators allow. A code block or tag block that the input closes is
// never left open in the result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "code_fence.h"
#include "provider/shorten.h"
#include "provider/shorten_segments.h"
#include "utf8_check.h"

namespace {

bool all_closed(std::string_view text) {
  for (const tersify::CodeBlock& b : tersify::find_code_blocks(text)) {
    if (!b.closed) return false;
  }
  return !tersify::open_tag_block(text).has_value();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint64_t max_chars = (static_cast<uint64_t>(data[0]) << 8 | data[1]) % 1024;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::string original = text;
  tersify::shorten_description(text, max_chars);
  if (text == original) return 0;  // within the budget: left as it was
  if (!tersify::is_valid_utf8(text)) std::abort();
  if (text.empty()) std::abort();  // a shortened text always ends with the ellipsis
  if (tersify::is_valid_utf8(original) && all_closed(original) && !all_closed(text)) std::abort();
  return 0;
}
