// The fence reader on arbitrary text. Any crash, hang or sanitizer report is a bug, and
// so is a block out of order or overlapping another, a block whose parts lie outside it,
// or a reading of split lines that differs from the reading of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "code_fence.h"
#include "stages/toolout/lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<CodeBlock> blocks = find_code_blocks(text);
  size_t after = 0;
  for (const CodeBlock& b : blocks) {
    if (b.line < after || b.line > b.open || b.open >= b.code_start || b.code_start > b.close ||
        b.close > b.end || b.end > b.line_end || b.line_end > text.size()) {
      __builtin_trap();
    }
    if (b.closed ? text.substr(b.close, 3) != std::string(3, b.mark) : b.line_end != text.size()) __builtin_trap();
    after = b.line_end + 1;
  }
  const std::vector<std::string_view> lines = tool_lines(text);
  const std::vector<FenceBlock> by_line = fence_blocks(lines);
  if (by_line.size() != blocks.size()) __builtin_trap();
  for (size_t i = 0; i < blocks.size(); ++i) {
    const size_t open = static_cast<size_t>(lines[by_line[i].open].data() - text.data());
    if (open != blocks[i].line || by_line[i].closed != blocks[i].closed) __builtin_trap();
  }
  return 0;
}
