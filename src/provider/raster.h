// Raster: a decoded image in its own pixel format. The codecs produce and consume
// it and the resampler keeps its format, so an image is never converted on the way
// through (a 16-bit grey PNG comes out as a 16-bit grey PNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tersify {

enum class SampleType : uint8_t { U8, U16, F32 };

inline constexpr size_t sample_size(SampleType t) {
  return t == SampleType::U8 ? 1 : t == SampleType::U16 ? 2 : 4;
}

// Pixels are interleaved, rows top to bottom without padding; 16-bit and float
// samples are in host byte order.
struct Raster {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;  // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  SampleType sample = SampleType::U8;
  std::vector<uint8_t> pixels;

  size_t bytes_per_pixel() const { return channels * sample_size(sample); }
  size_t row_bytes() const { return size_t{width} * bytes_per_pixel(); }
};

// Decode limits shared by every format, checked before any pixel is decoded.
inline constexpr uint32_t MAX_DECODE_DIMENSION = 8192;
inline constexpr uint64_t MAX_DECODE_BYTES = 64ull << 20;

// True when an image of this size and pixel layout may be decoded.
inline bool within_decode_limits(uint64_t width, uint64_t height, uint64_t bytes_per_pixel) {
  return width > 0 && height > 0 && width <= MAX_DECODE_DIMENSION &&
         height <= MAX_DECODE_DIMENSION && width * height * bytes_per_pixel <= MAX_DECODE_BYTES;
}

}  // namespace tersify
