// The codecs on their own: layouts they widen or refuse, hostile headers and data.
#include <gtest/gtest.h>

#include "provider/image_fixtures.h"
#include "provider/lanczos.h"
#include "provider/media.h"

namespace tersify {
namespace {

using namespace testing_images;

// decode_png is expected to widen stored layouts: a palette becomes RGB, a palette with tRNS
// becomes RGBA, 1-bit grey becomes 8-bit, Adam7 interlacing is undone and 16-bit samples come out
// in host byte order. Each case checks width, channel count, sample type and the bytes of the
// first pixel only.
TEST(PngCodec, WidenedLayouts) {
  struct Case {
    const char* name;
    PngSpec spec;
    uint8_t channels;
    SampleType sample;
    std::vector<uint8_t> first_pixel;
  };
  // The row bytes start with palette index 1, whose entry is (200, 100, 50); the rest of the image
  // is index 0.
  PngSpec palette{.color_type = PNG_COLOR_TYPE_PALETTE, .packed_rows = {1}};
  // No rows are given, so every pixel is index 0, the entry (10, 20, 30) that tRNS makes fully
  // transparent.
  PngSpec palette_alpha{.color_type = PNG_COLOR_TYPE_PALETTE, .transparent_index0 = true};
  // 0x80 sets only the first pixel's bit, which widens to 255.
  PngSpec bilevel{.bit_depth = 1, .packed_rows = {0x80}};
  // Rows are zero-filled past the given bytes, so only the first RGB pixel is (9, 8, 7).
  PngSpec interlaced{.color_type = PNG_COLOR_TYPE_RGB, .interlaced = true, .packed_rows = {9, 8, 7}};
  // PNG stores the first sample big-endian as 0x12 0x34; the expected bytes 0x34 0x12 assume a
  // little-endian host.
  PngSpec grey16{.bit_depth = 16, .packed_rows = {0x12, 0x34}};
  const Case cases[] = {
      {"palette_to_rgb", palette, 3, SampleType::U8, {200, 100, 50}},
      {"palette_trns_to_rgba", palette_alpha, 4, SampleType::U8, {10, 20, 30, 0}},
      {"one_bit_grey_to_8", bilevel, 1, SampleType::U8, {255}},
      {"interlaced_rgb", interlaced, 3, SampleType::U8, {9, 8, 7}},
      {"grey16_host_order", grey16, 1, SampleType::U16, {0x34, 0x12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Raster> r = decode_png(png_with(c.spec));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->width, 16u);
    EXPECT_EQ(r->channels, c.channels);
    EXPECT_EQ(r->sample, c.sample);
    // Copies only as many bytes as the expected first pixel holds.
    const std::vector<uint8_t> first(r->pixels.begin(), r->pixels.begin() + c.first_pixel.size());
    EXPECT_EQ(first, c.first_pixel);
  }
}

TEST(PngCodec, HostileFiles) {
  // IDAT that inflates to far more than the image needs: only the image is read.
  const std::vector<uint8_t> idat_bomb = raw_png(64, 64, 8, 0, zeros_deflated(64u << 20));
  const std::optional<Raster> bomb = decode_png(idat_bomb);
  // A 64 x 64 8-bit grey image needs 64 rows of one filter byte plus 64 samples, 4160 bytes, but
  // this IDAT inflates to 64 MiB. Either a refusal passes or a raster of exactly 4096 one-byte
  // samples.
  if (bomb) EXPECT_EQ(bomb->pixels.size(), 64u * 64u);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Colour type 0 is grey and 6 is RGBA. The 8192 x 8192 RGBA16 header would need 512 MiB of
  // pixels. The 100 x 100 grey image needs 100 x 101 = 10100 inflated bytes but gets 5050, half
  // its rows, and 7 is not a PNG bit depth.
  const Case cases[] = {
      // Headers claiming a huge image over a few bytes of data.
      {"claims_8192_square_rgba16", raw_png(8192, 8192, 16, 6, zeros_deflated(100))},
      {"claims_width_2_pow_31", raw_png(0x7FFFFFFF, 1, 8, 0, zeros_deflated(100))},
      {"claims_zero_width", raw_png(0, 10, 8, 0, zeros_deflated(100))},
      {"too_little_data", raw_png(100, 100, 8, 0, zeros_deflated(50 * 101))},
      {"bad_depth", raw_png(4, 4, 7, 0, zeros_deflated(20))},
      {"signature_only", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_png(c.bytes).has_value());
    // The same bytes in base64 must also be refused by the whole recompression path, not only by
    // the decoder.
    EXPECT_FALSE(recompress_image(b64(c.bytes), GOOGLE_IMAGE_TARGET).has_value());
  }
}

// The intact file decodes. A CMYK JPEG, a file cut inside the scan or inside the header, a half
// file closed with an end marker and a bare start marker must all be refused.
TEST(JpegCodec, RefusedInputs) {
  const std::vector<uint8_t> good = jpeg_of(noisy_raster(64, 48, 3, SampleType::U8));
  ASSERT_TRUE(decode_jpeg(good).has_value());
  std::vector<uint8_t> early_end(good.begin(), good.begin() + good.size() / 2);
  // 0xFF 0xD9 ends the image, so the file looks complete though half its scan data is missing.
  early_end.insert(early_end.end(), {0xFF, 0xD9});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"cmyk", cmyk_jpeg(64, 48)},
      // libjpeg alone would fill the missing rows grey and report success.
      {"truncated_scan", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)},
      {"truncated_header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"end_marker_inside_scan", early_end},
      {"soi_only", {0xFF, 0xD8, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_jpeg(c.bytes).has_value());
  }
}

// Grey progressive JPEG: a DC scan, then each AC coefficient on its own in
// successive-approximation steps from bit `top` down to 0.
std::vector<uint8_t> progressive_jpeg(int top) {
  const Raster r = noisy_raster(64, 64, 1, SampleType::U8);
  std::vector<jpeg_scan_info> scans;
  // The fields are components in scan, component index, spectral start and end, and the
  // successive-approximation high and low bits; this one is the full-precision DC scan.
  scans.push_back({1, {0}, 0, 0, 0, 0});
  // One DC scan plus 63 AC coefficients, each taking one first pass and top refinements: top = 1
  // gives 1 + 63 x 2 = 127 scans and top = 9 gives 1 + 63 x 10 = 631.
  for (int k = 1; k < 64; ++k) {
    scans.push_back({1, {0}, k, k, 0, top});
    // Each refinement lowers the point transform by one bit, from top - 1 down to 0.
    for (int al = top - 1; al >= 0; --al) scans.push_back({1, {0}, k, k, al + 1, al});
  }
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = r.width;
  c.image_height = r.height;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  // Set after jpeg_set_defaults, which clears scan_info, so the custom scan script survives.
  c.scan_info = scans.data();
  c.num_scans = static_cast<int>(scans.size());
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < r.height) {
    // There is one byte per grey pixel, so a row starts at next_scanline * width; libjpeg takes a
    // non-const row pointer but only reads through it.
    JSAMPROW row = const_cast<JSAMPROW>(&r.pixels[c.next_scanline * r.width]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buf, buf + size);
  // jpeg_mem_dest allocated buf with malloc, so it is released with free after the copy.
  free(buf);
  return out;
}

// decode_jpeg caps how many scans it reads, and the cap lies between 127 and 631.
TEST(JpegCodec, ScanCount) {
  const std::optional<Raster> few = decode_jpeg(progressive_jpeg(1));  // 127 scans
  ASSERT_TRUE(few.has_value());
  EXPECT_EQ(few->width, 64u);
  EXPECT_FALSE(decode_jpeg(progressive_jpeg(9)).has_value());  // 631 scans
}

// encode_jpeg refuses 4- and 2-channel 8-bit rasters and a 3-channel 16-bit raster; encode_png
// refuses float samples.
TEST(JpegCodec, EncoderRefusesLayoutsItCannotWrite) {
  EXPECT_FALSE(encode_jpeg(noisy_raster(8, 8, 4, SampleType::U8)).has_value());
  EXPECT_FALSE(encode_jpeg(noisy_raster(8, 8, 2, SampleType::U8)).has_value());
  EXPECT_FALSE(encode_jpeg(noisy_raster(8, 8, 3, SampleType::U16)).has_value());
  EXPECT_FALSE(encode_png(noisy_raster(8, 8, 3, SampleType::F32)).has_value());
}

TEST(JpegCodec, WritesFullResolutionChroma) {
  const std::vector<uint8_t> jpeg = jpeg_of(noisy_raster(64, 48, 3, SampleType::U8));
  // Find SOF0 and check every component samples 1x1.
  size_t pos = 2;
  // Walks the segments from just past SOI: each starts with a two-byte marker and a big-endian
  // length that counts itself, so the next marker is at pos + 2 + length.
  while (pos + 4 < jpeg.size() && !(jpeg[pos] == 0xFF && jpeg[pos + 1] == 0xC0))
    pos += 2 + (size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3]);
  // The SOF0 body holds precision at pos+4, then height and width, the component count at pos+9
  // and three bytes per component (id, sampling, table), so the third component ends at pos+18.
  ASSERT_LT(pos + 19, jpeg.size());
  ASSERT_EQ(jpeg[pos + 9], 3);  // components
  // 0x11 is one horizontal and one vertical sampling factor, meaning chroma is not subsampled.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(jpeg[pos + 11 + 3 * c], 0x11) << "component " << c;
}

// 100 x 70 in 32-pixel tiles leaves partial tiles at the right and bottom edges. Deflate tiles are
// lossless, so pixels must match exactly; JPEG tiles are only checked for three channels.
TEST(TiffCodec, TiledAndRefusedLayouts) {
  const Raster rgb = noisy_raster(100, 70, 3, SampleType::U8);
  const std::vector<uint8_t> tiled = tiled_tiff(::testing::TempDir() + "/tiled.tif", rgb, 32);
  ASSERT_FALSE(tiled.empty());
  const std::optional<TiffImage> back = decode_tiff(tiled);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->raster.pixels, rgb.pixels);
  // JPEG-compressed tiles go through libjpeg inside libtiff.
  const std::vector<uint8_t> jpeg_tiled =
      tiled_tiff(::testing::TempDir() + "/jpeg_tiled.tif", rgb, 32, COMPRESSION_JPEG);
  const std::optional<TiffImage> lossy = decode_tiff(jpeg_tiled);
  ASSERT_TRUE(lossy.has_value());
  EXPECT_EQ(lossy->raster.channels, 3);
  // An end-of-image marker halfway into the first tile: libjpeg only warns and
  // fills grey, which must count as a failure.
  {
    // Reopens the file that tiled_tiff left at this path to find where the first tile's bytes lie.
    TIFF* t = TIFFOpen((::testing::TempDir() + "/jpeg_tiled.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint64_t* offsets = nullptr;
    uint64_t* counts = nullptr;
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_TILEOFFSETS, &offsets));
    ASSERT_TRUE(TIFFGetField(t, TIFFTAG_TILEBYTECOUNTS, &counts));
    std::vector<uint8_t> cut_tile = jpeg_tiled;
    // Computed before TIFFClose, which frees the arrays that TIFFGetField returned.
    const size_t at = offsets[0] + counts[0] / 2;
    TIFFClose(t);
    cut_tile[at] = 0xFF;
    cut_tile[at + 1] = 0xD9;
    EXPECT_FALSE(decode_tiff(cut_tile).has_value());
  }

  const Raster grey_float = noisy_raster(8, 8, 1, SampleType::F32);
  EXPECT_FALSE(decode_tiff(tiff_of(grey_float)).has_value()) << "float grey is not a kept format";
  // A 300 x 300 RGB TIFF cut to half its length loses pixel data and must be refused.
  std::vector<uint8_t> cut = tiff_of(noisy_raster(300, 300, 3, SampleType::U8));
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decode_tiff(cut).has_value());
  // A little-endian classic header whose first directory offset, 0x7FFFFFFF, points far past the
  // 8-byte file.
  EXPECT_FALSE(decode_tiff(std::vector<uint8_t>{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}).has_value());
}

// For 1 to 4 channels at 8 and 16 bits, PNG and TIFF must give back exactly the encoded pixels.
TEST(ImageCodecs, RoundTripEveryPixelFormat) {
  for (uint8_t ch = 1; ch <= 4; ++ch) {
    for (SampleType t : {SampleType::U8, SampleType::U16}) {
      SCOPED_TRACE(::testing::Message() << int{ch} << " channels, " << sample_size(t) << " bytes");
      const Raster r = noisy_raster(33, 17, ch, t);
      EXPECT_EQ(decode_png(png_of(r))->pixels, r.pixels);
      EXPECT_EQ(decode_tiff(tiff_of(r))->raster.pixels, r.pixels);
    }
  }
}

// Truncations and byte flips of small valid files of each format: every result is
// a clean refusal or an image, never a crash (run under the sanitizers).
TEST(ImageCodecs, DamagedFilesNeverCrash) {
  const Raster r = noisy_raster(40, 30, 3, SampleType::U8);
  const Raster big = noisy_raster(900, 900, 3, SampleType::U8);
  std::vector<std::vector<uint8_t>> files = {png_of(r), jpeg_of(r), tiff_of(r)};
  // The fixed seed damages the same bytes on every run.
  std::mt19937 rng(1);
  for (const std::vector<uint8_t>& file : files) {
    // Each 7-byte-step prefix of every file goes through the whole recompression path.
    for (size_t n = 0; n < file.size(); n += 7) {
      std::vector<uint8_t> cut(file.begin(), file.begin() + n);
      (void)recompress_image(b64(cut), OPENAI_IMAGE_TARGET);
    }
    for (int i = 0; i < 300; ++i) {
      std::vector<uint8_t> flipped = file;
      // 1 + rng() % 255 is never zero, so each XOR changes the byte it hits. Every damaged copy
      // then goes to all three decoders, whatever its format.
      for (int k = 0; k < 4; ++k) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      (void)decode_png(flipped);
      (void)decode_jpeg(flipped);
      (void)decode_tiff(flipped);
    }
  }
  // The 900 x 900 files take the whole recompression path with random damage, which the small
  // files do only when truncated.
  for (const std::vector<uint8_t>& file : {png_of(big), jpeg_of(big), tiff_of(big)}) {
    for (int i = 0; i < 20; ++i) {
      std::vector<uint8_t> flipped = file;
      for (int k = 0; k < 8; ++k) flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      (void)recompress_image(b64(flipped), OPENAI_IMAGE_TARGET);
    }
  }
}

// Spread 0 gives a flat image of the listed channel values. Resizing down, to 1 x 1, to one row
// and up must give the requested size and buffer length and keep the values: exactly for integer
// samples, within 1e-5 for floats.
TEST(Lanczos3, KeepsFlatImagesAndShape) {
  for (SampleType t : {SampleType::U8, SampleType::U16, SampleType::F32}) {
    SCOPED_TRACE(sample_size(t));
    const Raster flat = noisy_raster(97, 61, 4, t, {3, 250, 128, 77}, 0);
    for (auto [w, h] : {std::pair{31u, 20u}, {1u, 1u}, {97u, 1u}, {200u, 130u}}) {
      const Raster out = resize_lanczos3(flat, w, h);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      ASSERT_EQ(out.pixels.size(), out.row_bytes() * h);
      // A flat image stays flat (within float rounding).
      const Raster expect = noisy_raster(w, h, 4, t, {3, 250, 128, 77}, 0);
      if (t == SampleType::F32) {
        // Steps of 4 bytes visit each float sample once.
        for (size_t i = 0; i < out.pixels.size(); i += 4) {
          float a, b;
          std::memcpy(&a, &out.pixels[i], 4);
          std::memcpy(&b, &expect.pixels[i], 4);
          ASSERT_NEAR(a, b, 1e-5);
        }
      } else {
        EXPECT_EQ(out.pixels, expect.pixels);
      }
    }
  }
}

TEST(Lanczos3, AveragesFineDetailAndClampsRinging) {
  // A one-pixel checkerboard halved becomes mid grey.
  Raster board = noisy_raster(64, 64, 1, SampleType::U8, {0}, 0);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) board.pixels[y * 64 + x] = (x + y) % 2 ? 255 : 0;
  const Raster half = resize_lanczos3(board, 32, 32);
  // Rows and columns within 3 pixels of the border are left out of the check.
  for (uint32_t y = 3; y < 29; ++y)
    for (uint32_t x = 3; x < 29; ++x) EXPECT_NEAR(half.pixels[y * 32 + x], 128, 1);

  // A hard edge rings past 0 and 255; integer samples clamp instead of wrapping.
  Raster edge = noisy_raster(40, 1, 1, SampleType::U8, {0}, 0);
  // The left half is 0 and the right half is 255.
  for (uint32_t x = 20; x < 40; ++x) edge.pixels[x] = 255;
  const Raster small = resize_lanczos3(edge, 27, 1);
  EXPECT_EQ(small.pixels.front(), 0);
  EXPECT_EQ(small.pixels.back(), 255);
  // Neighbouring outputs may drop by at most 40, which allows for ringing while the ends must be
  // clamped to exactly 0 and 255.
  for (size_t i = 1; i < small.pixels.size(); ++i) EXPECT_GE(small.pixels[i] + 40, small.pixels[i - 1]);
}

}  // namespace
}  // namespace tersify
