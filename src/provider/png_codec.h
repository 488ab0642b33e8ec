// PNG decoding and encoding over libpng.
//
// Decoding keeps the pixel format (grey, grey+alpha, RGB, RGBA at 8 or 16 bits);
// low bit depths widen to 8 bits, palettes become RGB, and a tRNS chunk becomes an
// alpha channel. The decode limits are checked on the header before any pixel is
// inflated, so a small file cannot claim a huge buffer. Encoding uses zlib's fast
// level with the row filter chosen adaptively per row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "provider/raster.h"

namespace tersify {

// The image, or nullopt on any decoding error or exceeded limit.
std::optional<Raster> decode_png(std::span<const uint8_t> data);

// The PNG file, or nullopt when the pixel format cannot be written (float) or on error.
std::optional<std::vector<uint8_t>> encode_png(const Raster& image);

}  // namespace tersify
