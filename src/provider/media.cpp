/*
 * Decodes one base64 image, works out a smaller size from a provider target, resamples it with
 * Lanczos3 and re-encodes it in the format it came in, keeping the result only when it has fewer
 * bytes. recompress_image trims Unicode white space and decodes the base64. recompress_bytes then
 * sniffs the magic bytes, refuses rotated JPEGs and decodes. It asks target_image_size for a box
 * and fit_image_size for the size with the same aspect ratio inside it, then resizes and encodes.
 * Every refusal is a nullopt that leaves the caller's text as it was; only std::length_error is
 * caught here, so other exceptions leave the call.
 */
#include "provider/media.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "provider/base64.h"
#include "provider/jpeg_codec.h"
#include "provider/lanczos.h"
#include "provider/png_codec.h"
#include "provider/tiff_codec.h"

namespace tersify {
namespace {

enum class Format { Png, Jpeg, Tiff };

// Only the leading magic bytes decide: the eight-byte PNG signature, the JPEG start marker
// followed by the 0xFF of the next marker, or a TIFF header in either byte order. Anything else,
// including input shorter than a signature, is nullopt.
std::optional<Format> sniff_format(std::span<const uint8_t> b) {
  static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  auto starts = [&](std::initializer_list<uint8_t> prefix) {
    return b.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  if (b.size() >= sizeof kPng && std::memcmp(b.data(), kPng, sizeof kPng) == 0) return Format::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return Format::Jpeg;
  if (starts({'M', 'M', 0x00, 0x2A}) || starts({'I', 'I', 0x2A, 0x00})) return Format::Tiff;
  return std::nullopt;
}

// Length in bytes of the Unicode White_Space character at the start of `s`, or 0.
size_t leading_space(std::string_view s) {
  // Only UTF-8 encodings are matched: ASCII space and tab through carriage return, the two-byte
  // U+0085 and U+00A0, then the three-byte forms below. A sequence cut short by the end of `s`
  // yields 0.
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  if (s.size() >= 2 && c == 0xC2) {
    const auto d = static_cast<unsigned char>(s[1]);
    return d == 0x85 || d == 0xA0 ? 2 : 0;
  }
  if (s.size() >= 3) {
    const auto d = static_cast<unsigned char>(s[1]), e = static_cast<unsigned char>(s[2]);
    if (c == 0xE1 && d == 0x9A && e == 0x80) return 3;                      // U+1680
    if (c == 0xE2 && d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF))
      return 3;                                                             // U+2000-200A, 2028, 2029, 202F
    if (c == 0xE2 && d == 0x81 && e == 0x9F) return 3;                      // U+205F
    if (c == 0xE3 && d == 0x80 && e == 0x80) return 3;                      // U+3000
  }
  return 0;
}

// Length in bytes of the White_Space character ending `s`, or 0.
size_t trailing_space(std::string_view s) {
  // Tries suffixes of one, two and three bytes and accepts one only when leading_space consumes
  // all of it, so a lone continuation byte is not taken for space. For "a\xC2\xA0" the one-byte
  // suffix 0xA0 gives 0 and the two-byte suffix gives 2.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    const size_t len = leading_space(s.substr(s.size() - n));
    if (len == n) return n;
  }
  return 0;
}

// The result is a view into the caller's text, so it is valid only as long as that text is.
std::string_view trim_white_space(std::string_view s) {
  while (size_t n = leading_space(s)) s.remove_prefix(n);
  while (size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// Reads a TIFF field in its declared byte order; the caller must already have checked that two
// bytes (four for load_u32) are in range.
uint16_t load_u16(const uint8_t* p, bool big) {
  return big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
}

uint32_t load_u32(const uint8_t* p, bool big) {
  return big ? uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]
             : uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

// The orientation of the first APP1 segment before the scan data; nullopt when
// there is none or it is not EXIF.
std::optional<uint16_t> jpeg_orientation(std::span<const uint8_t> b) {
  // Starts after the two-byte start marker and walks marker segments by their big-endian length,
  // which counts its own two bytes but not the marker. It stops at end of image, at start of scan,
  // at a length below 2, or at a length running past the data.
  size_t pos = 2;
  while (b.size() - pos >= 4 && b[pos] == 0xFF) {
    const uint8_t marker = b[pos + 1];
    if (marker == 0xD9 || marker == 0xDA) break;
    // Bytes FF E1 00 10 give len 16: the 14 payload bytes start at pos + 4 and the next marker at
    // pos + 18.
    const size_t len = size_t{b[pos + 2]} << 8 | b[pos + 3];
    if (len < 2 || pos + 2 + len > b.size()) break;
    if (marker == 0xE1) return read_exif_orientation(b.subspan(pos + 4, len - 2));
    pos += 2 + len;
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> recompress_bytes(std::span<const uint8_t> bytes,
                                                     const ImageTarget& target) {
  const std::optional<Format> format = sniff_format(bytes);
  if (!format) return std::nullopt;
  if (*format == Format::Jpeg) {
    // Re-encoding drops the EXIF block, and with it the rotation a viewer would apply.
    const std::optional<uint16_t> orientation = jpeg_orientation(bytes);
    // Only an absent tag or orientation 1 (upright) lets a JPEG through; any other value keeps the
    // image as it was.
    if (orientation && *orientation != 1) return std::nullopt;
  }

  // PNG and JPEG fill only the raster. A TIFF keeps the whole TiffImage from decode_tiff, so
  // encode_tiff gets it back with only the raster replaced.
  TiffImage image;
  switch (*format) {
    case Format::Png: {
      std::optional<Raster> r = decode_png(bytes);
      if (!r) return std::nullopt;
      image.raster = std::move(*r);
      break;
    }
    case Format::Jpeg: {
      std::optional<Raster> r = decode_jpeg(bytes);
      if (!r) return std::nullopt;
      image.raster = std::move(*r);
      break;
    }
    case Format::Tiff: {
      std::optional<TiffImage> t = decode_tiff(bytes);
      if (!t) return std::nullopt;
      image = std::move(*t);
      break;
    }
  }

  const ImageSize size{image.raster.width, image.raster.height};
  // target_image_size is nullopt when the target needs no change; fit_image_size then fits the
  // exact aspect ratio into the box. If rounding lands back on the original size, nothing is
  // resized.
  const std::optional<ImageSize> box = target_image_size(size, target);
  if (!box) return std::nullopt;
  const ImageSize fitted = fit_image_size(size, *box);
  if (fitted == size) return std::nullopt;
  image.raster = resize_lanczos3(image.raster, fitted.width, fitted.height);

  std::optional<std::vector<uint8_t>> encoded;
  switch (*format) {
    case Format::Png: encoded = encode_png(image.raster); break;
    case Format::Jpeg: encoded = encode_jpeg(image.raster); break;
    case Format::Tiff: encoded = encode_tiff(image); break;
  }
  // Equal sizes are dropped too, so the caller's body never grows.
  if (!encoded || encoded->size() >= bytes.size()) return std::nullopt;
  return encoded;
}

}  // namespace

// The scale s starts at 1 and takes the smallest ratio that any active limit demands; the pixel
// limit uses a square root because area scales with s squared. For 4000x3000 against 1,150,000
// pixels and a 1568 long edge, 1568/4000 = 0.392 and sqrt(1150000/12000000) ≈ 0.3096, so s ≈
// 0.3096 and flooring gives 1238x928.
std::optional<ImageSize> target_image_size(ImageSize size, const ImageTarget& target) {
  const double w = size.width, h = size.height;
  const double longer = std::max(w, h), shorter = std::min(w, h);
  double s = 1.0;
  if (target.max_long_edge != kNoEdgeLimit && longer > target.max_long_edge)
    s = std::min(s, target.max_long_edge / longer);
  if (target.max_short_edge != kNoEdgeLimit && shorter > target.max_short_edge)
    s = std::min(s, target.max_short_edge / shorter);
  const uint64_t pixels = uint64_t{size.width} * size.height;
  if (target.max_pixels != kNoPixelLimit && pixels > target.max_pixels)
    s = std::min(s, std::sqrt(static_cast<double>(target.max_pixels) / static_cast<double>(pixels)));

  ImageSize out = size;
  if (s < 1.0) {
    auto scaled = [s](double side) {
      const double v = std::floor(side * s);
      // Flooring can make a side 0 for a very long, thin image, so each side is clamped to at
      // least 1 and to the uint32_t range.
      return static_cast<uint32_t>(std::clamp(v, 1.0, 4294967295.0));
    };
    out = {scaled(w), scaled(h)};
  }
  if (const uint32_t m = target.snap_multiple; m != 0) {
    // Snaps down only when a side exceeds m and is less than m/10 above a multiple. With m = 512,
    // m/10 is 51, so 1050 (26 over 1024) becomes 1024 while 1100 (76 over) stays.
    auto snap = [m](uint32_t side) { return side > m && side % m < m / 10 ? side - side % m : side; };
    out = {snap(out.width), snap(out.height)};
  }
  // Compared after snapping, so a side changed only by the snap still counts as a change.
  if (out == size) return std::nullopt;
  return out;
}

ImageSize fit_image_size(ImageSize size, ImageSize box) {
  // A zero side has no ratio and is returned as it is. Otherwise the tighter ratio scales both
  // sides: 1000x500 in a 400x300 box gives r = min(0.4, 0.6) = 0.4, so 400x200.
  if (size.width == 0 || size.height == 0) return size;
  const double r = std::min(static_cast<double>(box.width) / size.width,
                            static_cast<double>(box.height) / size.height);
  auto side = [r](uint32_t v) {
    const double x = std::round(v * r);  // halves away from zero
    return static_cast<uint32_t>(std::clamp(x, 1.0, 4294967295.0));
  };
  return {side(size.width), side(size.height)};
}

std::optional<uint16_t> read_exif_orientation(std::span<const uint8_t> payload) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  // At least 14 bytes covers the six-byte Exif header plus the eight-byte TIFF header read below.
  // The II or MM byte-order mark then decides how every later field is read.
  if (payload.size() < 14 || std::memcmp(payload.data(), kExif, sizeof kExif) != 0)
    return std::nullopt;
  const std::span<const uint8_t> tiff = payload.subspan(6);
  if (tiff[0] != tiff[1] || (tiff[0] != 'I' && tiff[0] != 'M')) return std::nullopt;
  const bool big = tiff[0] == 'M';
  // The first directory offset is relative to the TIFF header. It is held in 64 bits so that dir +
  // 2 and the 12-byte entry offsets cannot wrap for any 32-bit offset.
  const uint64_t dir = load_u32(tiff.data() + 4, big);
  if (tiff.size() < dir + 2) return std::nullopt;
  const uint16_t entries = load_u16(tiff.data() + dir, big);
  for (uint64_t k = 0; k < entries; ++k) {
    const uint64_t at = dir + 2 + 12 * k;
    if (at + 12 > tiff.size()) return std::nullopt;
    // Returns the first 16 bits of the value field, at offset 8 of the entry; an entry count that
    // runs past the payload gives nullopt.
    if (load_u16(tiff.data() + at, big) == 0x0112) return load_u16(tiff.data() + at + 8, big);
  }
  return std::nullopt;
}

// Out of memory is thrown on, to fail the call: an image left as it was for it would make
// the body depend on the machine.
std::optional<std::string> recompress_image(std::string_view base64_text, const ImageTarget& target) {
  try {
    // Invalid base64 is nullopt, like every other refusal.
    const std::optional<std::vector<uint8_t>> bytes = base64_decode(trim_white_space(base64_text));
    if (!bytes) return std::nullopt;
    const std::optional<std::vector<uint8_t>> out = recompress_bytes(*bytes, target);
    if (!out) return std::nullopt;
    return base64_encode(*out);
  } catch (const std::length_error&) {  // a size no buffer can hold: the image stays
    return std::nullopt;
  }
}

}  // namespace tersify
