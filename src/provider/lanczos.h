// Separable Lanczos3 resampling (windowed sinc, three lobes).
//
// Weights are normalised per output sample and accumulated in float; when
// shrinking, the support widens by the inverse scale so every input pixel
// contributes. Memory beyond the output is a window of input rows in float, not a
// second full-size buffer.
#pragma once

#include <cstdint>

#include "provider/raster.h"

namespace tersify {

// `src` resampled to width x height (both > 0), in the same pixel format.
// Integer samples are rounded and clamped to their range; float samples are not.
Raster resize_lanczos3(const Raster& src, uint32_t width, uint32_t height);

}  // namespace tersify
