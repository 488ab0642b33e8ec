/*
 * Tests the image resizing and recompression helpers. It covers the per-provider target box and
 * the fit into it, the whole recompress_image path over base64 PNG, JPEG and TIFF input, EXIF
 * orientation reading, and the inputs that are left unchanged. Each test builds images with the
 * fixture encoders and runs them through recompress_image or the size helpers. It then decodes the
 * result to check size, format, pixel format and channel levels. An empty result from
 * recompress_image means the image stays as it was, so the rejection cases only check has_value().
 */
#include "provider/media.h"

#include <gtest/gtest.h>

#include "provider/image_fixtures.h"

namespace tersify {
namespace {

using namespace testing_images;

// One worked example per row. box is the size the provider's rules pick, or none when the image
// already fits. fitted is the input scaled into that box with its aspect ratio kept.
struct SizeCase {
  const char* name;
  ImageTarget target;
  ImageSize input;
  std::optional<ImageSize> box;  // target_image_size
  ImageSize fitted;              // fit_image_size into the box
};

// The fit can fall short of the box. In openai_snap_then_fit, 1050 x 520 scaled by 1024 / 1050
// gives a height of 507.1, kept as 507. In anthropic_photo, 4000 x 3000 scaled to a height of 928
// gives a width of 1237.3, kept as 1237, one pixel under the box's 1238.
const SizeCase kSizeCases[] = {
    {"openai_square", OPENAI_IMAGE_TARGET, {1024, 1024}, ImageSize{768, 768}, {768, 768}},
    {"openai_photo", OPENAI_IMAGE_TARGET, {4000, 3000}, ImageSize{1024, 768}, {1024, 768}},
    {"openai_snap_only", OPENAI_IMAGE_TARGET, {530, 530}, ImageSize{512, 512}, {512, 512}},
    {"openai_snap_then_fit", OPENAI_IMAGE_TARGET, {1050, 520}, ImageSize{1024, 512}, {1024, 507}},
    {"openai_no_snap", OPENAI_IMAGE_TARGET, {1300, 600}, std::nullopt, {1300, 600}},
    // Scaled to 546 x 2048, then 546 snaps to 512 and the fit follows the narrower box.
    {"openai_scale_then_snap", OPENAI_IMAGE_TARGET, {800, 3000}, ImageSize{512, 2048}, {512, 1920}},
    {"anthropic_pixels", ANTHROPIC_IMAGE_TARGET, {2000, 1000}, ImageSize{1516, 758}, {1516, 758}},
    {"anthropic_photo", ANTHROPIC_IMAGE_TARGET, {4000, 3000}, ImageSize{1238, 928}, {1237, 928}},
    {"anthropic_just_under_pixels", ANTHROPIC_IMAGE_TARGET, {1072, 1072}, std::nullopt, {1072, 1072}},
    {"anthropic_long_edge_limit", ANTHROPIC_IMAGE_TARGET, {1568, 700}, std::nullopt, {1568, 700}},
    {"google_long_edge", GOOGLE_IMAGE_TARGET, {6000, 4000}, ImageSize{3072, 2048}, {3072, 2048}},
    {"google_thin", GOOGLE_IMAGE_TARGET, {3072, 100}, std::nullopt, {3072, 100}},
    {"google_sliver_keeps_one_pixel", GOOGLE_IMAGE_TARGET, {8000, 1}, ImageSize{3072, 1}, {3072, 1}},
};

TEST(ImageTargetSize, ExamplesPerProvider) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    const std::optional<ImageSize> box = target_image_size(c.input, c.target);
    // ASSERT ends the whole test on a mismatch, so the dereferences below never read an empty box.
    ASSERT_EQ(box.has_value(), c.box.has_value());
    // No box means the image already fits and there is no fit to check.
    if (!box) continue;
    EXPECT_EQ(box->width, c.box->width);
    EXPECT_EQ(box->height, c.box->height);
    const ImageSize fitted = fit_image_size(c.input, *box);
    EXPECT_EQ(fitted.width, c.fitted.width);
    EXPECT_EQ(fitted.height, c.fitted.height);
  }
}

// The size of an encoded image, read back with the decoders.
std::optional<ImageSize> size_of(const std::vector<uint8_t>& bytes) {
  // Tries each decoder in turn, and the first that accepts the bytes gives the size. A TIFF's size
  // sits inside its raster.
  if (auto r = decode_png(bytes)) return ImageSize{r->width, r->height};
  if (auto r = decode_jpeg(bytes)) return ImageSize{r->width, r->height};
  if (auto r = decode_tiff(bytes)) return ImageSize{r->raster.width, r->raster.height};
  return std::nullopt;
}

// Whole path through recompress_image: grey noise images (8-bit grey keeps the
// large ones under the decode limit), encoded in the given format.
TEST(RecompressImage, SizeExamplesEndToEnd) {
  // encode picks the file format, so each row also checks that the output keeps it.
  struct Case {
    const char* name;
    ImageTarget target;
    ImageSize input;
    std::optional<ImageSize> expected;
    std::vector<uint8_t> (*encode)(const Raster&);
  };
  auto png = [](const Raster& r) { return png_of(r); };
  auto jpg = [](const Raster& r) { return jpeg_of(r); };
  auto tif = [](const Raster& r) { return tiff_of(r); };
  const Case cases[] = {
      {"openai_square_png", OPENAI_IMAGE_TARGET, {1024, 1024}, ImageSize{768, 768}, png},
      {"openai_photo_jpeg", OPENAI_IMAGE_TARGET, {4000, 3000}, ImageSize{1024, 768}, jpg},
      {"openai_snap_png", OPENAI_IMAGE_TARGET, {530, 530}, ImageSize{512, 512}, png},
      {"openai_snap_fit_tiff", OPENAI_IMAGE_TARGET, {1050, 520}, ImageSize{1024, 507}, tif},
      {"openai_unchanged_png", OPENAI_IMAGE_TARGET, {1300, 600}, std::nullopt, png},
      {"anthropic_pixels_png", ANTHROPIC_IMAGE_TARGET, {2000, 1000}, ImageSize{1516, 758}, png},
      {"anthropic_photo_jpeg", ANTHROPIC_IMAGE_TARGET, {4000, 3000}, ImageSize{1237, 928}, jpg},
      {"anthropic_unchanged_square_jpeg", ANTHROPIC_IMAGE_TARGET, {1072, 1072}, std::nullopt, jpg},
      {"anthropic_unchanged_wide_png", ANTHROPIC_IMAGE_TARGET, {1568, 700}, std::nullopt, png},
      {"google_long_edge_jpeg", GOOGLE_IMAGE_TARGET, {6000, 4000}, ImageSize{3072, 2048}, jpg},
      {"google_unchanged_tiff", GOOGLE_IMAGE_TARGET, {3072, 100}, std::nullopt, tif},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Noise rather than a flat image, which ReencodingNotSmaller shows can leave the re-encoding
    // no smaller than the input.
    const std::vector<uint8_t> input =
        c.encode(noisy_raster(c.input.width, c.input.height, 1, SampleType::U8));
    const std::optional<std::string> out = recompress_image(b64(input), c.target);
    ASSERT_EQ(out.has_value(), c.expected.has_value());
    if (!out) continue;
    const std::vector<uint8_t> bytes = unb64(*out);
    // The output must have fewer bytes than the input to be returned at all.
    EXPECT_LT(bytes.size(), input.size());
    // PNG, JPEG and TIFF start with different first bytes, so a matching first byte shows the
    // format was kept.
    EXPECT_EQ(bytes[0], input[0]) << "format must not change";
    // Reading the size back through the decoders checks the bytes themselves, not only a reported
    // size.
    const std::optional<ImageSize> size = size_of(bytes);
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, c.expected->width);
    EXPECT_EQ(size->height, c.expected->height);
  }
}

// Each pixel format comes back in the same format, with its channel levels kept.
TEST(RecompressImage, KeepsFormatAndPixelFormat) {
  // Covers every channel count and sample type each encoder is given here. JPEG only has 8-bit
  // grey and RGB, and only TIFF has floats.
  struct Case {
    const char* name;
    char format;  // 'p'ng, 'j'peg, 't'iff
    uint8_t channels;
    SampleType sample;
  };
  const Case cases[] = {
      {"png_grey8", 'p', 1, SampleType::U8},     {"png_grey_alpha8", 'p', 2, SampleType::U8},
      {"png_rgb8", 'p', 3, SampleType::U8},      {"png_rgba8", 'p', 4, SampleType::U8},
      {"png_grey16", 'p', 1, SampleType::U16},   {"png_grey_alpha16", 'p', 2, SampleType::U16},
      {"png_rgb16", 'p', 3, SampleType::U16},    {"png_rgba16", 'p', 4, SampleType::U16},
      {"jpeg_grey", 'j', 1, SampleType::U8},     {"jpeg_rgb", 'j', 3, SampleType::U8},
      {"tiff_grey8", 't', 1, SampleType::U8},    {"tiff_grey_alpha8", 't', 2, SampleType::U8},
      {"tiff_rgb8", 't', 3, SampleType::U8},     {"tiff_rgba8", 't', 4, SampleType::U8},
      {"tiff_grey16", 't', 1, SampleType::U16},  {"tiff_rgba16", 't', 4, SampleType::U16},
      {"tiff_rgb_float", 't', 3, SampleType::F32}, {"tiff_rgba_float", 't', 4, SampleType::F32},
  };
  // Each channel gets its own level, so a swapped or dropped channel shows up as a wrong mean.
  const std::vector<int> levels = {40, 200, 90, 160};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Raster src = noisy_raster(1200, 900, c.channels, c.sample, levels, 12);
    const std::vector<uint8_t> input =
        c.format == 'p' ? png_of(src) : c.format == 'j' ? jpeg_of(src) : tiff_of(src);
    // 1200 x 900 has the same shape as 4000 x 3000, so under the OpenAI target it becomes 1024 x
    // 768, the size checked below.
    const std::optional<std::string> out = recompress_image(b64(input), OPENAI_IMAGE_TARGET);
    ASSERT_TRUE(out.has_value());
    const std::vector<uint8_t> bytes = unb64(*out);
    std::optional<Raster> back;
    if (c.format == 'p') back = decode_png(bytes);
    if (c.format == 'j') back = decode_jpeg(bytes);
    if (c.format == 't') {
      // decode_tiff wraps the raster with extra fields such as orientation; only the raster is
      // compared here.
      if (auto t = decode_tiff(bytes)) back = std::move(t->raster);
    }
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->width, 1024u);
    EXPECT_EQ(back->height, 768u);
    EXPECT_EQ(back->channels, c.channels);
    EXPECT_EQ(back->sample, c.sample);
    // Mean of each channel, in 8-bit units, stays at its level.
    const size_t n = size_t{back->width} * back->height;
    for (uint8_t ch = 0; ch < c.channels; ++ch) {
      double sum = 0;
      for (size_t i = 0; i < n; ++i) {
        // Samples are interleaved, so channel ch of pixel i begins (i * channels + ch) samples in,
        // times the sample's byte size. For example, RGBA16 pixel 2, channel 1 sits at byte (2 * 4
        // + 1) * 2 = 18.
        const size_t at = (i * c.channels + ch) * sample_size(c.sample);
        if (c.sample == SampleType::U8) sum += back->pixels[at];
        if (c.sample == SampleType::U16) {
          uint16_t v;
          // memcpy reads the sample without relying on the byte buffer's alignment.
          std::memcpy(&v, &back->pixels[at], 2);
          // Dividing by 257 maps 65535 to 255, so 16-bit means compare in 8-bit units.
          sum += v / 257.0;
        }
        if (c.sample == SampleType::F32) {
          float v;
          std::memcpy(&v, &back->pixels[at], 4);
          // Float samples are treated as 0 to 1 and scaled by 255 to the same 8-bit units.
          sum += v * 255.0;
        }
      }
      // Resampling and JPEG coding may move each mean a little; up to 1.5 levels either way is
      // accepted.
      EXPECT_NEAR(sum / n, levels[ch], 1.5) << "channel " << int{ch};
    }
  }
}

TEST(RecompressImage, TiffOrientationIsWrittenBack) {
  // The second tiff_of argument sets the orientation tag. The output keeps the value 6 and still
  // shrinks from 1024 to 768, so a TIFF orientation does not stop resizing.
  const std::vector<uint8_t> input = tiff_of(noisy_raster(1024, 1024, 1, SampleType::U8), 6);
  const std::optional<std::string> out = recompress_image(b64(input), OPENAI_IMAGE_TARGET);
  ASSERT_TRUE(out.has_value());
  const std::optional<TiffImage> back = decode_tiff(unb64(*out));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->orientation, 6);
  EXPECT_EQ(back->raster.width, 768u);
}

TEST(RecompressImage, JpegOrientation) {
  const std::vector<uint8_t> jpeg = jpeg_of(noisy_raster(1024, 1024, 3, SampleType::U8));
  const std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd',
                                    'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', 0};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool recompressed;
  };
  // A JPEG whose first APP1 block is EXIF with a rotated orientation is left unchanged. A missing
  // or upright orientation lets it be recompressed. The outer with_app1 call puts its block first,
  // as the two XMP rows show.
  const Case cases[] = {
      {"no_exif", jpeg, true},
      {"rotated_little_endian", with_app1(jpeg, exif_payload(6)), false},
      {"rotated_big_endian", with_app1(jpeg, exif_payload(8, true)), false},
      {"upright", with_app1(jpeg, exif_payload(1)), true},
      // Only the first APP1 counts: XMP first hides a later rotated EXIF block.
      {"xmp_before_rotated_exif", with_app1(with_app1(jpeg, exif_payload(6)), xmp), true},
      {"rotated_exif_before_xmp", with_app1(with_app1(jpeg, xmp), exif_payload(3)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the decision is checked here; sizes are covered by the tests above.
    EXPECT_EQ(recompress_image(b64(c.bytes), OPENAI_IMAGE_TARGET).has_value(), c.recompressed);
  }
}

TEST(ReadExifOrientation, Payloads) {
  // Returns a copy with one byte replaced, so each row damages a single field of an otherwise
  // valid payload.
  auto with = [](std::vector<uint8_t> p, size_t at, uint8_t v) {
    p[at] = v;
    return p;
  };
  std::vector<uint8_t> shortened = exif_payload(6);
  // 13 bytes is one short of the 14 that precede the entry count in two_entries below.
  shortened.resize(13);
  std::vector<uint8_t> truncated_entry = exif_payload(6);
  truncated_entry.resize(6 + 8 + 2 + 11);  // the entry lacks its last byte
  // Hand-built payload in Intel byte order whose first entry is not the orientation, so the reader
  // must step past it to reach the second.
  std::vector<uint8_t> two_entries = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                      2, 0,
                                      0x0F, 0x01, 2, 0, 6, 0, 0, 0, 26, 0, 0, 0,   // Make
                                      0x12, 0x01, 3, 0, 1, 0, 0, 0, 3, 0, 0, 0};  // Orientation 3
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::optional<uint16_t> expected;
  };
  // Each damaged row must yield nothing rather than read past the end or guess a byte order. The
  // one exception is an oversized entry count: the orientation entry is reached before the bad
  // count matters.
  const Case cases[] = {
      {"little_endian", exif_payload(6), 6},
      {"big_endian", exif_payload(8, true), 8},
      {"upright", exif_payload(1), 1},
      {"second_entry", two_entries, 3},
      {"too_short", shortened, std::nullopt},
      {"not_exif", with(exif_payload(6), 0, 'X'), std::nullopt},
      {"mixed_byte_order", with(exif_payload(6), 7, 'M'), std::nullopt},
      {"unknown_byte_order", with(with(exif_payload(6), 6, 'Q'), 7, 'Q'), std::nullopt},
      {"directory_past_end", with(exif_payload(6), 10, 200), std::nullopt},
      {"directory_offset_overflow",
       with(with(with(with(exif_payload(6), 10, 0xFF), 11, 0xFF), 12, 0xFF), 13, 0xFF), std::nullopt},
      {"entry_past_end", truncated_entry, std::nullopt},
      {"no_orientation_tag", with(exif_payload(6), 16, 0x13), std::nullopt},
      {"entry_count_past_end", with(exif_payload(6), 14, 50), 6},  // the found entry comes first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_exif_orientation(c.payload), c.expected);
  }
}

TEST(RecompressImage, Base64Handling) {
  // Bytes after IEND are ignored by decoders; one or two make the text padded.
  std::vector<uint8_t> png = png_of(noisy_raster(1024, 1024, 1, SampleType::U8));
  while (png.size() % 3 == 0) png.push_back(0);
  const std::string text = b64(png);
  std::string broken = text;
  broken.insert(broken.size() / 2, "\n");
  std::string url_safe = text;
  // Swaps to the URL-safe alphabet. The ASSERT confirms the text held a '+' or '/', otherwise the
  // row would match plain.
  for (char& ch : url_safe) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  ASSERT_NE(url_safe, text);
  std::string unpadded = text;
  ASSERT_EQ(unpadded.back(), '=');
  while (unpadded.back() == '=') unpadded.pop_back();
  struct Case {
    const char* name;
    std::string text;
    bool recompressed;
  };
  // Whitespace, Unicode spaces included, is accepted only around the text. A break inside, the
  // other alphabet, dropped padding or no data at all leave the image unchanged.
  const Case cases[] = {
      {"plain", text, true},
      {"surrounding_ascii_space", " \n\t" + text + "\r\n ", true},
      {"surrounding_unicode_space", "\u3000\u00a0" + text + "\u2029\u0085", true},
      {"inner_line_break", broken, false},
      {"url_safe_alphabet", url_safe, false},
      {"missing_padding", unpadded, false},
      {"empty", "", false},
      {"only_space", "  \n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(recompress_image(c.text, OPENAI_IMAGE_TARGET).has_value(), c.recompressed);
  }
}

TEST(RecompressImage, OtherFormatsStayUnchanged) {
  // Formats outside PNG, JPEG and TIFF are passed over. This includes a BigTIFF header, which
  // opens with the same 'II' as a little-endian TIFF.
  std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00,
                              0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00,
                              0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                              0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::vector<uint8_t> webp = {'R', 'I', 'F', 'F', 26, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L',
                               13, 0, 0, 0, 0x2F, 0, 0, 0, 0x10, 0x07, 0x10, 0x11, 0x11, 0x88, 0x88,
                               0xFE, 0x07, 0x00};
  std::vector<uint8_t> bmp = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
  std::vector<uint8_t> bigtiff = {'I', 'I', 0x2B, 0x00, 8, 0, 0, 0};
  for (const auto& bytes : {gif, webp, bmp, bigtiff}) {
    // GOOGLE_IMAGE_TARGET is used here, but the format check decides before any size rule applies.
    EXPECT_FALSE(recompress_image(b64(bytes), GOOGLE_IMAGE_TARGET).has_value());
  }
}

TEST(RecompressImage, DecodeLimits) {
  struct Case {
    const char* name;
    char format;
    uint32_t width, height;
    uint8_t channels;
    bool recompressed;
  };
  // A side of 8192 passes while 9000 fails. 4096 x 4096 x 4 channels is exactly 64 MiB and passes,
  // while 4097 x 4097 x 4 is just over and fails.
  const Case cases[] = {
      {"png_too_wide", 'p', 9000, 10, 1, false},
      {"png_widest", 'p', 8192, 10, 1, true},
      {"png_rgba_over_64mib", 'p', 4097, 4097, 4, false},
      {"png_rgba_exactly_64mib", 'p', 4096, 4096, 4, true},
      {"jpeg_too_tall", 'j', 10, 9000, 1, false},
      {"tiff_too_wide", 't', 9000, 10, 1, false},
      {"tiff_rgba_over_64mib", 't', 4097, 4097, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Flat images keep these large files quick to make.
    const Raster r = noisy_raster(c.width, c.height, c.channels, SampleType::U8, {}, 0);
    const std::vector<uint8_t> input =
        c.format == 'p' ? png_of(r) : c.format == 'j' ? jpeg_of(r) : tiff_of(r);
    EXPECT_EQ(recompress_image(b64(input), OPENAI_IMAGE_TARGET).has_value(), c.recompressed);
  }
}

TEST(RecompressImage, TruncatedFilesStayUnchanged) {
  const Raster r = noisy_raster(1024, 1024, 3, SampleType::U8);
  for (const auto& full : {jpeg_of(r), png_of(r), tiff_of(r)}) {
    // The full file must be recompressed first, so any failure on the cut copy comes from the
    // truncation alone.
    ASSERT_TRUE(recompress_image(b64(full), OPENAI_IMAGE_TARGET).has_value());
    // Keeping only the first three quarters of the bytes must make recompress_image give up rather
    // than return a partial image.
    const std::vector<uint8_t> cut(full.begin(), full.begin() + full.size() * 3 / 4);
    EXPECT_FALSE(recompress_image(b64(cut), OPENAI_IMAGE_TARGET).has_value());
  }
}

TEST(RecompressImage, ReencodingNotSmaller) {
  // A flat image at zlib's best level: the smaller re-encoding at the fast level
  // still takes more bytes.
  PngSpec flat{.width = 1024, .height = 1024, .level = 9};
  const std::vector<uint8_t> input = png_with(flat);
  // The size rule alone would shrink this image, so the empty result below comes from the
  // byte-count check.
  ASSERT_TRUE(target_image_size({1024, 1024}, OPENAI_IMAGE_TARGET).has_value());
  EXPECT_FALSE(recompress_image(b64(input), OPENAI_IMAGE_TARGET).has_value());
}

TEST(RecompressImage, NothingToShrink) {
  // At 300 x 200, neither target asks for a smaller size, so nothing is re-encoded.
  const std::vector<uint8_t> small = png_of(noisy_raster(300, 200, 3, SampleType::U8));
  EXPECT_FALSE(recompress_image(b64(small), OPENAI_IMAGE_TARGET).has_value());
  EXPECT_FALSE(recompress_image(b64(small), ANTHROPIC_IMAGE_TARGET).has_value());
}

}  // namespace
}  // namespace tersify
