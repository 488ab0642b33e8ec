// The configuration file reader on arbitrary text: deep keys, arrays and inline
// tables must end in a problem, never in a crash or an exhausted stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "resolve.h"
#include "utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tersify::is_valid_utf8(text)) return 0;  // the file reader refuses these first
  tersify::ConfigResolution r = tersify::config_from_text(text, "fuzz.toml");
  (void)r;
  return 0;
}
