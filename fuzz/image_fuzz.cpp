// recompress_image on arbitrary bytes: base64-encoded, then recompressed with
// each provider's target. Any input must end in a result or a clean refusal,
// within the decode limits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "provider/base64.h"
#include "provider/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = tersify::base64_encode(std::span<const uint8_t>(data, size));
  for (const tersify::ImageTarget& target :
       {tersify::OPENAI_IMAGE_TARGET, tersify::ANTHROPIC_IMAGE_TARGET, tersify::GOOGLE_IMAGE_TARGET}) {
    (void)tersify::recompress_image(text, target);
  }
  return 0;
}
