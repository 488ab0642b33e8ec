// TIFF decoding and encoding over libtiff.
//
// Decoding reads a file of one image: a file with further directories (pages) or
// sub-images is refused, so it is left as it is rather than cut to its first image.
// Interleaved grey, grey+alpha, RGB or RGBA with 8- or 16-bit unsigned samples, or
// 32-bit float RGB/RGBA, from strips or tiles in any compression libtiff knows.
// Other layouts (palette, bilevel, CMYK, YCbCr, separate planes) are refused. Each
// handle gets its own error handlers; nothing process-wide is installed. The
// Orientation tag, when present, is written back so the image still displays the
// right way up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "provider/raster.h"

namespace tersify {

struct TiffImage {
  Raster raster;
  uint16_t orientation = 0;   // 0 when the tag is absent
  uint16_t alpha_kind = 0;    // EXTRASAMPLE_* of the alpha channel, when there is one
};

// The image, or nullopt on any decoding error, unsupported layout or exceeded limit.
std::optional<TiffImage> decode_tiff(std::span<const uint8_t> data);

// A TIFF file in host byte order: integer samples LZW-compressed with horizontal
// differencing, float samples uncompressed.
std::optional<std::vector<uint8_t>> encode_tiff(const TiffImage& image);

}  // namespace tersify
