// Image recompression: shrinks one inline base64 image to a provider's size target and
// re-encodes it in its own format (PNG, JPEG or TIFF; never converted, so the media
// type beside it stays right). The new base64 text is returned only when it is
// smaller; every failure (bad base64, unknown format, decode limits, hostile data)
// leaves the image unchanged. No global state: decoder errors are handled per call.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tersify {

inline constexpr uint64_t kNoPixelLimit = UINT64_MAX;
inline constexpr uint32_t kNoEdgeLimit = UINT32_MAX;

struct ImageTarget {
  uint64_t max_pixels;      // largest width x height; kNoPixelLimit for none
  uint32_t max_long_edge;   // kNoEdgeLimit for none
  uint32_t max_short_edge;  // kNoEdgeLimit for none
  uint32_t snap_multiple;   // snap sides down to a multiple; 0 for off
};

inline constexpr ImageTarget ANTHROPIC_IMAGE_TARGET{1'150'000, 1568, kNoEdgeLimit, 0};
inline constexpr ImageTarget OPENAI_IMAGE_TARGET{kNoPixelLimit, 2048, 768, 512};
inline constexpr ImageTarget GOOGLE_IMAGE_TARGET{kNoPixelLimit, 3072, kNoEdgeLimit, 0};

// Width and height of an image in pixels.
struct ImageSize {
  uint32_t width;
  uint32_t height;
  friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

// The size an image of `size` is to be brought to: scaled (in double precision) so
// that no limit of `target` is exceeded, floored, then each side above the snap
// multiple m snapped down to a multiple of m when it is less than m/10 above one.
// nullopt when that is the image's own size (nothing to do).
std::optional<ImageSize> target_image_size(ImageSize size, const ImageTarget& target);

// The largest size with the aspect ratio of `size` that fits into `box`: both sides
// scaled by the smaller ratio and rounded half away from zero, at least 1.
ImageSize fit_image_size(ImageSize size, ImageSize box);

// The recompressed image as base64, or nullopt when it is to stay unchanged. Throws
// std::bad_alloc when memory runs out in this code, libpng or libjpeg.
std::optional<std::string> recompress_image(std::string_view base64_text, const ImageTarget& target);

// EXIF orientation (1..8 as stored) from the payload of a JPEG APP1 segment.
std::optional<uint16_t> read_exif_orientation(std::span<const uint8_t> app1_payload);

}  // namespace tersify
