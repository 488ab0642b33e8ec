// Small images made in the test with libpng, libjpeg and libtiff, for the image
// recompression tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "provider/base64.h"
#include "provider/jpeg_codec.h"
#include "provider/png_codec.h"
#include "provider/raster.h"
#include "provider/tiff_codec.h"

namespace tersify::testing_images {

// Every channel c is `base[c]` plus uniform noise in [-spread, spread], in the
// sample type's units (floats use base / 255).
inline Raster noisy_raster(uint32_t w, uint32_t h, uint8_t channels, SampleType type,
                           std::vector<int> base = {}, int spread = 20, uint32_t seed = 7) {
  Raster r;
  r.width = w;
  r.height = h;
  r.channels = channels;
  r.sample = type;
  // The buffer is sized by row_bytes(), and the loop writes w * h * channels samples of the type's
  // size.
  r.pixels.resize(r.row_bytes() * h);
  // Every sample takes a noise draw, and 16-bit and float samples take a second draw for their low
  // bits, so one seed gives different patterns per type. With spread 0 both draws are 0 and the
  // raster is flat.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-spread, spread);
  std::uniform_int_distribution<int> fine(-spread * 16, spread * 16);  // low byte of 16-bit samples
  const size_t samples = size_t{w} * h * channels;
  for (size_t i = 0; i < samples; ++i) {
    // Samples are interleaved per pixel, so i % channels is the channel; an empty base gives 128
    // for every channel.
    const int b = base.empty() ? 128 : base[i % channels];
    const int v = std::clamp(b + noise(rng), 0, 255);
    if (type == SampleType::U8) {
      r.pixels[i] = static_cast<uint8_t>(v);
    } else if (type == SampleType::U16) {
      // v * 257 spreads 0..255 over 0..65535 (255 * 257 = 65535) and the fine draw varies the low
      // byte; memcpy stores the sample in host byte order.
      const uint16_t s = static_cast<uint16_t>(std::clamp(v * 257 + fine(rng), 0, 65535));
      std::memcpy(&r.pixels[i * 2], &s, 2);
    } else {
      // fine / (spread * 32 + 1) stays within about ±0.5, so the float stays near v / 255; the +1
      // keeps the divisor nonzero when spread is 0.
      const float f = (static_cast<float>(v) + fine(rng) / (spread * 32.0f + 1)) / 255.0f;
      std::memcpy(&r.pixels[i * 4], &f, 4);
    }
  }
  return r;
}

// value() throws when the encoder refuses the raster, which fails the calling test.
inline std::vector<uint8_t> png_of(const Raster& r) { return encode_png(r).value(); }
inline std::vector<uint8_t> jpeg_of(const Raster& r) { return encode_jpeg(r).value(); }
inline std::vector<uint8_t> tiff_of(const Raster& r, uint16_t orientation = 0) {
  TiffImage t{r, orientation, 0};
  return encode_tiff(t).value();
}

inline std::string b64(std::span<const uint8_t> bytes) { return base64_encode(bytes); }

// value() throws on text that does not decode.
inline std::vector<uint8_t> unb64(const std::string& text) { return base64_decode(text).value(); }

// Inserts an APP1 segment with `payload` right after the SOI marker.
inline std::vector<uint8_t> with_app1(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& payload) {
  // The length field is big-endian and counts its own two bytes plus the payload.
  const size_t len = payload.size() + 2;
  std::vector<uint8_t> seg = {0xFF, 0xE1, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  seg.insert(seg.end(), payload.begin(), payload.end());
  // Offset 2 is just past the two-byte SOI marker.
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

// An EXIF APP1 payload holding one Orientation entry.
inline std::vector<uint8_t> exif_payload(uint16_t orientation, bool big_endian = false) {
  // "Exif" and two zero bytes come before a TIFF header of byte-order mark, 42 and first-directory
  // offset 8. That offset counts from the mark, so the directory follows the header directly.
  std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
  auto u16 = [&](uint16_t v) {
    if (big_endian) { p.push_back(v >> 8); p.push_back(v & 0xFF); }
    else { p.push_back(v & 0xFF); p.push_back(v >> 8); }
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = big_endian ? 24 - 8 * i : 8 * i;
      p.push_back(static_cast<uint8_t>(v >> shift));
    }
  };
  p.push_back(big_endian ? 'M' : 'I');
  p.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);
  u16(1);               // one entry
  u16(0x0112);          // Orientation
  u16(3);               // SHORT
  u32(1);               // count
  u16(orientation);     // value, left-justified
  // Pads the four-byte value field after the two-byte SHORT.
  u16(0);
  u32(0);               // no next directory
  return p;
}

}  // namespace tersify::testing_images

#include <cstdio>  // jpeglib.h needs FILE
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

namespace tersify::testing_images {

// A PNG written with libpng directly, for layouts the codec never writes.
struct PngSpec {
  // The defaults give a 16 x 16 8-bit grey image.
  uint32_t width = 16, height = 16;
  int color_type = PNG_COLOR_TYPE_GRAY;
  int bit_depth = 8;
  bool interlaced = false;
  // The zlib level passed to png_set_compression_level.
  int level = 6;
  bool transparent_index0 = false;  // palette: tRNS makes entry 0 transparent
  std::vector<uint8_t> packed_rows;  // raw rows as PNG stores them; zeros when empty
};

inline std::vector<uint8_t> png_with(const PngSpec& s) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng errors jump back here, and the function then returns an empty vector.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  // Output is appended to out through a captureless lambda, which converts to the plain function
  // pointer libpng takes; no flush callback is given.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep d, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), d, d + n);
      },
      nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, s.level);
  // Entry 0 is (10, 20, 30) and entry 1 is (200, 100, 50), the values the widening tests expect.
  png_color palette[4] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
  png_byte alpha[1] = {0};
  if (s.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 4);
  // A single alpha value covers palette index 0 only and makes it fully transparent.
  if (s.transparent_index0) png_set_tRNS(png, info, alpha, 1, nullptr);
  png_write_info(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // The given bytes are zero-padded to row_bytes for every row.
  std::vector<uint8_t> rows = s.packed_rows;
  rows.resize(row_bytes * s.height);
  // Adam7 takes 7 passes and no interlacing takes 1; each pass is handed every full row and libpng
  // picks that pass's pixels.
  const int passes = png_set_interlace_handling(png);
  for (int p = 0; p < passes; ++p)
    for (uint32_t y = 0; y < s.height; ++y) png_write_row(png, rows.data() + y * row_bytes);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A four-component (CMYK) JPEG.
inline std::vector<uint8_t> cmyk_jpeg(uint32_t w, uint32_t h) {
  // Every sample is 77; only the four-component CMYK layout matters to the tests.
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 4;
  c.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t{w} * 4, 77);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  free(buf);
  return out;
}

// Zlib stream of `n` zero bytes (a PNG IDAT payload that inflates far).
inline std::vector<uint8_t> zeros_deflated(size_t n) {
  std::vector<uint8_t> zeros(n, 0);
  // compressBound is the most that compress2 can need; the buffer is trimmed to the length
  // actually written, at level 9.
  uLongf len = compressBound(n);
  std::vector<uint8_t> out(len);
  compress2(out.data(), &len, zeros.data(), n, 9);
  out.resize(len);
  return out;
}

// A PNG made chunk by chunk, so headers may lie.
inline void png_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
  // The chunk holds a big-endian data length, a four-byte type, the data, then a CRC-32 over type
  // and data.
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(n >> (8 * i)));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
  for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

inline std::vector<uint8_t> raw_png(uint32_t w, uint32_t h, uint8_t depth, uint8_t color,
                                    const std::vector<uint8_t>& idat) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  for (uint32_t v : {w, h})
    for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
  // Bit depth and colour type come next, then compression, filter and interlace methods, all 0.
  // Nothing checks the values, so the header can claim any size.
  ihdr.insert(ihdr.end(), {depth, color, 0, 0, 0});
  png_chunk(png, "IHDR", ihdr);
  png_chunk(png, "IDAT", idat);
  png_chunk(png, "IEND", {});
  return png;
}

// A tiled 8-bit TIFF (tile a multiple of 16) written with libtiff through a file at `path`.
inline std::vector<uint8_t> tiled_tiff(const std::string& path, const Raster& r, uint32_t tile,
                                       uint16_t compression = COMPRESSION_ADOBE_DEFLATE) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, r.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, r.height);
  // 8 bits per sample is tagged whatever r.sample is; three or more channels are tagged RGB, fewer
  // grey.
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, r.channels);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, r.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
  TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
  const size_t bpp = r.bytes_per_pixel();
  // One tile's worth of bytes, reused for every tile.
  std::vector<uint8_t> buf(size_t{tile} * tile * bpp);
  for (uint32_t ty = 0; ty < r.height; ty += tile) {
    for (uint32_t tx = 0; tx < r.width; tx += tile) {
      // Cleared for each tile so padding past the right and bottom edges is zero, not the previous
      // tile's pixels.
      std::fill(buf.begin(), buf.end(), 0);
      for (uint32_t y = ty; y < std::min(r.height, ty + tile); ++y)
        for (uint32_t x = tx; x < std::min(r.width, tx + tile); ++x)
          std::memcpy(&buf[((y - ty) * tile + (x - tx)) * bpp], &r.pixels[(size_t{y} * r.width + x) * bpp], bpp);
      // tx, ty give the tile's top-left pixel; depth and sample are 0 for a single plane of
      // contiguous samples.
      TIFFWriteTile(t, buf.data(), tx, ty, 0, 0);
    }
  }
  // Closing finishes the file, which is then read back whole as the return value.
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tersify::testing_images
