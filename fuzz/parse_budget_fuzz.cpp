// Parses arbitrary bytes with a grammar and a bound taken from the input: chunks of 1
// to 16 bytes and a few reads, or a little work, or a little memory, so that the bound
// ends at every kind of byte (inside a character, in a scanner, in error recovery). Any crash, hang or
// sanitizer report is a bug; a tree, when there is one, covers the code.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "stages/lang_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tersify;
  if (size < 4) return 0;
  static const char* const kTags[] = {"c",  "cpp", "cs", "go", "java",  "js",  "ts", "tsx",
                                      "py", "rb",  "rs", "kt", "swift", "zig", "php"};
  const LangSpec& spec = *lang_spec_for_tag(kTags[data[0] % std::size(kTags)]);
  const std::string_view code(reinterpret_cast<const char*>(data) + 4, size - 4);
  const ParseLimits full = parse_limits_for(code.size());
  ParseLimits limits;
  limits.chunk = 1 + data[1] % 16;
  // Memory in steps of 16 KB from the high bits, or the bound of the code's size.
  limits.memory = (data[1] >> 4) ? static_cast<uint64_t>(data[1] >> 4) << 14 : full.memory;
  limits.reads = data[2];
  // Half the inputs run out of reads, the other half of work (in steps of 4,096).
  limits.work = (data[3] & 0x80) ? full.work : static_cast<uint64_t>(data[3] & 0x7F) << 12;
  if (!(data[3] & 0x80)) limits.reads = full.reads + code.size();
  ParseUse use;
  const std::optional<SyntaxTree> tree = parse_fence_code_within(spec, code, limits, &use);
  if (tree && use.exhausted) __builtin_trap();
  if (tree && node_end(tree->root()) > code.size()) __builtin_trap();
  if (tree) count_syntax_errors(tree->root());
  return 0;
}
