// Placeholder until image recompression lands.
#include "provider/media.h"

namespace tersify {

std::optional<std::string> recompress_image(std::string_view, const ImageTarget&) { return std::nullopt; }
std::optional<uint16_t> read_exif_orientation(std::span<const uint8_t>) { return std::nullopt; }

}  // namespace tersify
