/*
 * Decodes a TIFF held in memory into a Raster and encodes a Raster back into TIFF bytes, using
 * libtiff's client interface over a MemFile. A MemFile with `out` set is a writer and one without
 * is a reader, and every callback branches on that. The per-handle error and warning handlers only
 * set the MemFile's `failed` flag. Each reading and writing step checks that flag after every
 * libtiff call. A failed allocation while growing the output is only recorded, and encode_tiff
 * throws it once the libtiff handle is closed.
 */
#include "provider/tiff_codec.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace tersify {
namespace {

// The largest single allocation libtiff may make for us: a whole-image strip of
// the largest image allowed, plus slack for its compressed form.
constexpr tmsize_t kMaxLibtiffAlloc = static_cast<tmsize_t>(MAX_DECODE_BYTES + (16u << 20));

// In-memory file for libtiff's client interface. Reading never writes; writing
// grows `out`.
struct MemFile {
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  uint64_t pos = 0;
  // Non-null makes this handle a writer: reads are refused, and seek and size go by out->size().
  std::vector<uint8_t>* out = nullptr;
  bool failed = false;  // an error was reported on this handle
  bool out_of_memory = false;  // growing `out` failed: thrown once libtiff has returned
};

tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  // Negative counts and any read on a writer handle fail.
  if (n < 0 || f->out) return -1;
  // A position past the end, which mem_seek allows, leaves nothing to read, so the subtraction
  // cannot underflow. With size 100, pos 90 and n 32, take is 10.
  const uint64_t avail = f->pos < f->size ? f->size - f->pos : 0;
  const uint64_t take = std::min<uint64_t>(avail, static_cast<uint64_t>(n));
  if (take) std::memcpy(buf, f->data + f->pos, take);
  f->pos += take;
  return static_cast<tmsize_t>(take);
}

tmsize_t mem_write(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemFile*>(h);
  if (n < 0 || !f->out) return -1;
  try {
    const uint64_t end = f->pos + static_cast<uint64_t>(n);
    // A write that starts past the current end, after a seek, leaves a gap that resize fills with
    // zeros.
    if (end > f->out->size()) f->out->resize(end);
    if (n) std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(n));
    f->pos = end;
    // `size` keeps the highest end written so far, not the current position.
    f->size = std::max<uint64_t>(f->size, end);
  } catch (const std::bad_alloc&) {  // nothing may be thrown through libtiff
    f->out_of_memory = true;
    return -1;
  } catch (...) {
    return -1;
  }
  return n;
}

toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = f->pos;
  else if (whence == SEEK_END) base = f->out ? f->out->size() : f->size;
  else if (whence != SEEK_SET) return static_cast<toff_t>(-1);
  const uint64_t target = base + off;
  // Unsigned wraparound of base + off counts as a failed seek.
  if (target < base) return static_cast<toff_t>(-1);
  // A reader may seek past the end (reads then return nothing); a writer's file
  // is bounded by the largest image plus its directories.
  if (f->out && target > MAX_DECODE_BYTES * 2) return static_cast<toff_t>(-1);
  f->pos = target;
  return target;
}

int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) {
  auto* f = static_cast<MemFile*>(h);
  return f->out ? f->out->size() : f->size;
}
// Returning 0 declines memory mapping, so all data goes through mem_read.
int mem_map(thandle_t, void**, toff_t*) { return 0; }
void mem_unmap(thandle_t, void*, toff_t) {}

// `user` is the MemFile given to open_tiff for this handle.
int on_error(TIFF*, void* user, const char*, const char*, va_list) {
  static_cast<MemFile*>(user)->failed = true;
  return 1;  // handled: the process-wide handler is not called
}
// Warnings are mostly harmless (unknown tags), but libjpeg's, passed on for
// JPEG-compressed data, mean truncated or corrupt scans filled in with grey.
int on_warning(TIFF*, void* user, const char* module, const char*, va_list) {
  if (module && std::strcmp(module, "JPEGLib") == 0) static_cast<MemFile*>(user)->failed = true;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// The options are freed right after the open. The handlers keep `file` as user data, so the
// MemFile must outlive the returned handle.
TiffPtr open_tiff(MemFile* file, const char* mode) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibtiffAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, file);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, file);
  TIFF* t = TIFFClientOpenExt("image", mode, file, mem_read, mem_write, mem_seek, mem_close,
                              mem_size, mem_map, mem_unmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

// Decodes each strip straight into its rows of img.pixels. The clamp to [1, height] covers a 0 tag
// and a value larger than the image. With height 100 and 32 rows per strip there are 4 strips, and
// the last one wants 4 * row_bytes.
bool read_strips(TIFF* t, MemFile& f, Raster& img) {
  uint32_t rows_per_strip = 0;
  if (!TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip)) return false;
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, img.height);
  const size_t row_bytes = img.row_bytes();
  const uint32_t strips = (img.height + rows_per_strip - 1) / rows_per_strip;
  // The file must list at least as many strips as the height needs.
  if (TIFFNumberOfStrips(t) < strips) return false;
  for (uint32_t s = 0; s < strips; ++s) {
    const uint32_t y = s * rows_per_strip;
    const uint32_t rows = std::min(rows_per_strip, img.height - y);
    const tmsize_t want = static_cast<tmsize_t>(rows * row_bytes);
    // A strip that decodes to fewer bytes than expected counts as truncated.
    if (TIFFReadEncodedStrip(t, s, img.pixels.data() + y * row_bytes, want) != want) return false;
    if (f.failed) return false;
  }
  return true;
}

// Decodes each tile into a scratch buffer and copies only the part inside the image, because edge
// tiles extend past it. With width 300 and tile width 256, the tile at tx 256 copies 44 columns.
bool read_tiles(TIFF* t, MemFile& f, Raster& img) {
  uint32_t tw = 0, th = 0;
  if (!TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(t, TIFFTAG_TILELENGTH, &th))
    return false;
  const size_t bpp = img.bytes_per_pixel();
  // A tile is bounded by the same byte limit as a whole image before its buffer is allocated.
  if (tw == 0 || th == 0 || uint64_t{tw} * th * bpp > MAX_DECODE_BYTES) return false;
  const tmsize_t tile_bytes = TIFFTileSize(t);
  // libtiff's tile size must equal tw * th * bpp. The row offsets used in the copy below depend on
  // that.
  if (tile_bytes != static_cast<tmsize_t>(uint64_t{tw} * th * bpp)) return false;
  std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
  const size_t row_bytes = img.row_bytes();
  for (uint32_t ty = 0; ty < img.height; ty += th) {
    for (uint32_t tx = 0; tx < img.width; tx += tw) {
      const uint32_t index = TIFFComputeTile(t, tx, ty, 0, 0);
      if (TIFFReadEncodedTile(t, index, tile.data(), tile_bytes) != tile_bytes || f.failed)
        return false;
      const uint32_t cols = std::min(tw, img.width - tx);
      const uint32_t rows = std::min(th, img.height - ty);
      for (uint32_t r = 0; r < rows; ++r)
        std::memcpy(img.pixels.data() + (ty + r) * row_bytes + tx * bpp,
                    tile.data() + size_t{r} * tw * bpp, cols * bpp);
    }
  }
  return true;
}

}  // namespace

std::optional<TiffImage> decode_tiff(std::span<const uint8_t> data) {
  MemFile f;
  f.data = data.data();
  f.size = data.size();
  // In the mode, "r" reads and "m" turns off memory mapping.
  TiffPtr t = open_tiff(&f, "rm");
  // An error may have been reported even though a handle was returned.
  if (!t || f.failed) return std::nullopt;
  TIFF* tif = t.get();
  // More images in the file (further pages, or sub-images such as previews): the
  // re-encoded file would hold the first one only.
  if (!TIFFLastDirectory(tif)) return std::nullopt;
  uint16_t sub_count = 0;
  void* sub_offsets = nullptr;
  if (TIFFGetField(tif, TIFFTAG_SUBIFD, &sub_count, &sub_offsets) && sub_count > 0)
    return std::nullopt;

  uint32_t width = 0, height = 0;
  // These defaults stand in case a TIFFGetFieldDefaulted call below fails.
  uint16_t bits = 1, spp = 1, format = SAMPLEFORMAT_UINT, photometric = 0,
           planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) ||
      !TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
    return std::nullopt;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  if (planar != PLANARCONFIG_CONTIG) return std::nullopt;

  TiffImage out;
  Raster& img = out.raster;
  // The channel count is the sample count: grey with optional alpha, or RGB with optional alpha.
  if (photometric == PHOTOMETRIC_MINISBLACK && (spp == 1 || spp == 2)) {
    img.channels = static_cast<uint8_t>(spp);
  } else if (photometric == PHOTOMETRIC_RGB && (spp == 3 || spp == 4)) {
    img.channels = static_cast<uint8_t>(spp);
  } else {
    return std::nullopt;
  }
  if (format == SAMPLEFORMAT_UINT && bits == 8) img.sample = SampleType::U8;
  else if (format == SAMPLEFORMAT_UINT && bits == 16) img.sample = SampleType::U16;
  else if (format == SAMPLEFORMAT_IEEEFP && bits == 32 && spp >= 3) img.sample = SampleType::F32;
  else return std::nullopt;

  // An alpha channel must be described by exactly one extra sample. Its kind is kept so that
  // encoding writes it back.
  if (img.channels == 2 || img.channels == 4) {
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) || extra_count != 1)
      return std::nullopt;
    out.alpha_kind = extra[0];
  }
  uint16_t orientation = 0;
  if (TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation)) out.orientation = orientation;

  img.width = width;
  img.height = height;
  // The size limit is checked before the pixel buffer is allocated.
  if (!within_decode_limits(width, height, img.bytes_per_pixel())) return std::nullopt;
  // For strips, libtiff's scanline size must match the row size derived from channels and sample
  // type, or the strip reads would misplace rows.
  if (!TIFFIsTiled(tif) && TIFFScanlineSize64(tif) != img.row_bytes()) return std::nullopt;
  img.pixels.resize(img.row_bytes() * height);
  const bool ok = TIFFIsTiled(tif) ? read_tiles(tif, f, img) : read_strips(tif, f, img);
  if (!ok || f.failed) return std::nullopt;
  return out;
}

namespace {

// The inner scope makes TIFFClose flush before the final `failed` check, so errors raised while
// flushing are still caught.
bool write_tiff(const TiffImage& image, MemFile& f) {
  const Raster& img = image.raster;
  {
    TiffPtr t = open_tiff(&f, "w");
    if (!t || f.failed) return false;
    TIFF* tif = t.get();
    const bool is_float = img.sample == SampleType::F32;
    const uint16_t bits = static_cast<uint16_t>(sample_size(img.sample) * 8);
    const size_t row_bytes = img.row_bytes();
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t{img.channels});
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, is_float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 img.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (img.channels == 2 || img.channels == 4) {
      // An alpha kind of 0 means none was recorded, so unassociated alpha is written.
      uint16_t kind = image.alpha_kind ? image.alpha_kind : EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t{1}, &kind);
    }
    if (image.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, image.orientation);
    // LZW with differencing suits integer samples; float samples barely compress
    // that way, and their own predictor is not widely read, so they stay raw.
    if (!is_float) {
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    // Strips of about 64 KiB, as libtiff suggests for its default.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    // The row is copied: the horizontal predictor works in place on what it is given.
    std::vector<uint8_t> row(row_bytes);
    // Rows are written in order, one scanline each. A negative result or a reported error stops
    // the write.
    for (uint32_t y = 0; y < img.height; ++y) {
      std::memcpy(row.data(), img.pixels.data() + y * row_bytes, row_bytes);
      if (TIFFWriteScanline(tif, row.data(), y, 0) < 0 || f.failed) return false;
    }
    if (!TIFFWriteDirectory(tif) || f.failed) return false;
  }  // TIFFClose flushes
  return !f.failed;
}

}  // namespace

// Rejects a channel count outside 1 to 4 and an empty image before libtiff is involved.
std::optional<std::vector<uint8_t>> encode_tiff(const TiffImage& image) {
  const Raster& img = image.raster;
  if (img.channels < 1 || img.channels > 4 || img.width == 0 || img.height == 0) return std::nullopt;
  // The pixel buffer must hold exactly height rows of row_bytes each.
  if (img.pixels.size() != img.row_bytes() * img.height) return std::nullopt;
  std::vector<uint8_t> bytes;
  MemFile f;
  f.out = &bytes;
  const bool written = write_tiff(image, f);
  // Running out of memory is thrown rather than reported as an encoding failure, and only after
  // write_tiff has closed its handle.
  if (f.out_of_memory) throw std::bad_alloc();
  if (!written) return std::nullopt;
  return bytes;
}

}  // namespace tersify
