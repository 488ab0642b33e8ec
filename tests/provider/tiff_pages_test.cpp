// Image recompression and TIFF files of more than one directory.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "provider/image_fixtures.h"
#include "provider/media.h"

namespace tersify {
namespace {

using namespace testing_images;

struct Page {
  Raster raster;
  bool reduced = false;    // a reduced-resolution copy of the page before (NewSubfileType 1)
  bool sub_image = false;  // written as a SubIFD of the page before, not in the page chain
};

// A grey 8-bit TIFF with one directory per page, written with libtiff at `path`.
std::vector<uint8_t> paged_tiff(const std::string& path, const std::vector<Page>& pages) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return {};
  for (size_t p = 0; p < pages.size(); ++p) {
    const Raster& r = pages[p].raster;
    if (p + 1 < pages.size() && pages[p + 1].sub_image) {
      uint64_t offsets[1] = {0};  // filled in by libtiff when the sub-image is written
      TIFFSetField(t, TIFFTAG_SUBIFD, 1, offsets);
    }
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, r.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, r.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 64);
    if (pages[p].reduced) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    } else if (pages.size() > 1) {
      TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(p),
                   static_cast<uint16_t>(pages.size()));
    }
    for (uint32_t y = 0; y < r.height; ++y) {
      TIFFWriteScanline(t, const_cast<uint8_t*>(r.pixels.data() + size_t{y} * r.width), y, 0);
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(RecompressTiffPages, OnlySinglePageFilesAreRecompressed) {
  const Raster scan = noisy_raster(1024, 1024, 1, SampleType::U8, {200}, 12, 1);
  const Raster scan2 = noisy_raster(1024, 1024, 1, SampleType::U8, {190}, 12, 2);
  const Raster scan3 = noisy_raster(1024, 1024, 1, SampleType::U8, {210}, 12, 3);
  const Raster thumb = noisy_raster(128, 128, 1, SampleType::U8, {200}, 12, 4);
  struct Case {
    const char* name;
    std::vector<Page> pages;
    bool recompressed;
  };
  const Case cases[] = {
      {"one scanned page", {{scan}}, true},
      {"three scanned pages", {{scan}, {scan2}, {scan3}}, false},
      {"page with a thumbnail directory", {{scan}, {thumb, true}}, false},
      {"page with a preview sub-image", {{scan}, {thumb, true, true}}, false},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> input = paged_tiff(::testing::TempDir() + "/pages.tif", c.pages);
    ASSERT_FALSE(input.empty()) << c.name;
    EXPECT_EQ(recompress_image(b64(input), OPENAI_IMAGE_TARGET).has_value(), c.recompressed)
        << c.name;
  }
}

}  // namespace
}  // namespace tersify
