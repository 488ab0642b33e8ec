// JPEG decoding and encoding over libjpeg(-turbo).
//
// Decoding yields 8-bit grey or RGB; CMYK/YCCK and other component layouts are
// refused. libjpeg only warns on truncated or corrupt data (and fills the rest
// grey), so here every warning is an error. The decode limits are checked on the
// header, before any scan is decoded, and the number of progressive scans is
// capped so a crafted file cannot spin. Encoding is baseline at quality 90 with
// every component sampled 1x1 (no chroma subsampling).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "provider/raster.h"

namespace tersify {

// The image, or nullopt on any decoding error, warning or exceeded limit.
std::optional<Raster> decode_jpeg(std::span<const uint8_t> data);

// The JPEG file; only 8-bit grey and RGB can be written, anything else is nullopt.
std::optional<std::vector<uint8_t>> encode_jpeg(const Raster& image);

}  // namespace tersify
