/*
 * Converts between PNG bytes and `Raster` through libpng, reading from and writing to memory
 * through custom I/O callbacks. Each direction keeps its libpng structs and allocation flag in an
 * RAII holder (`PngReader`, `PngWriter`). The setjmp-guarded helpers return false on any libpng
 * error. The public functions check the allocation flag before that result, so running out of
 * memory throws `std::bad_alloc` while malformed input gives nullopt. Decoding sets up the
 * transforms and reads the header first, then validates the size and layout, and only then
 * allocates the raster and reads the rows.
 */
#include "provider/png_codec.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace tersify {
namespace {

// libpng reports errors by longjmp. The functions that call setjmp below hold
// no objects with destructors, and neither do the callbacks libpng calls, so a
// jump never skips a destructor.

void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are ignored; only errors abort through on_error.
void on_warning(png_structp, png_const_charp) {}

// libpng's allocations, so that running out of memory is told apart from a bad file: it
// is thrown as std::bad_alloc once libpng has returned, instead of leaving the image.
struct Allocations {
  bool failed = false;
};

png_voidp allocate(png_structp png, png_alloc_size_t size) {
  void* p = std::malloc(size);
  // The Allocations object is the mem_ptr given at struct creation. The null return then makes
  // libpng raise its own error, which the caller's setjmp catches.
  if (!p) static_cast<Allocations*>(png_get_mem_ptr(png))->failed = true;
  return p;
}

void release(png_structp, png_voidp p) { std::free(p); }

struct PngReader {
  Allocations allocations;
  png_structp png = nullptr;
  png_infop info = nullptr;
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t pos = 0;
  ~PngReader() {
    // info is destroyed only when it was created. Memory libpng got through allocate is returned
    // through release.
    if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  }
};

// passes stays 1 unless interlace handling reports more. row_bytes is the row width after the
// transforms set in read_header.
struct PngHeader {
  uint32_t width = 0, height = 0;
  int channels = 0, bit_depth = 0, passes = 1;
  size_t row_bytes = 0;
};

void read_bytes(png_structp png, png_bytep out, size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // Written as n > size - pos so the test cannot overflow; pos never passes size.
  if (n > r->size - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

bool read_header(PngReader* r, PngHeader* h) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  // libpng rejects a larger header inside png_read_info, before any row is inflated.
  png_set_user_limits(r->png, MAX_DECODE_DIMENSION, MAX_DECODE_DIMENSION);
  png_set_chunk_malloc_max(r->png, 8u << 20);  // bounds inflated text and ICC chunks
  // At most 128 ancillary chunks are stored; more end the read with an error.
  png_set_chunk_cache_max(r->png, 128);
  // Unknown chunks are discarded rather than kept in info.
  png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
  png_set_read_fn(r->png, r, read_bytes);
  png_read_info(r->png, r->info);

  const int color = png_get_color_type(r->png, r->info);
  const int depth = png_get_bit_depth(r->png, r->info);
  // Together these give 8- or 16-bit samples: a palette becomes RGB, and with tRNS RGBA, so a
  // 2-bit palette image with tRNS reads as 4 channels of 8 bits.
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(r->png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(r->png);
  if (png_get_valid(r->png, r->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(r->png);
  if (depth == 16) png_set_swap(r->png);  // PNG is big-endian; rasters are host order
  // 7 for an Adam7 image and 1 otherwise; read_pixels reads every row once per pass.
  h->passes = png_set_interlace_handling(r->png);
  // After this, the getters below report the transformed layout rather than the file's.
  png_read_update_info(r->png, r->info);

  h->width = png_get_image_width(r->png, r->info);
  h->height = png_get_image_height(r->png, r->info);
  h->channels = png_get_channels(r->png, r->info);
  h->bit_depth = png_get_bit_depth(r->png, r->info);
  h->row_bytes = png_get_rowbytes(r->png, r->info);
  return true;
}

// With interlace handling, each pass merges its pixels into the rows already in dst, so the buffer
// must persist across passes and the last pass leaves the full image.
bool read_pixels(PngReader* r, uint8_t* dst, size_t row_bytes, uint32_t height, int passes) {
  if (setjmp(png_jmpbuf(r->png))) return false;
  for (int p = 0; p < passes; ++p)
    for (uint32_t y = 0; y < height; ++y) png_read_row(r->png, dst + y * row_bytes, nullptr);
  return true;
}

struct PngWriter {
  Allocations allocations;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* buf = nullptr;  // malloc'd: grown from inside libpng, where nothing may throw
  size_t size = 0;
  size_t cap = 0;
  ~PngWriter() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    std::free(buf);
  }
};

void write_bytes(png_structp png, png_bytep data, size_t n) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  // Written as n > cap - size so the test cannot overflow.
  if (n > w->cap - w->size) {
    // Starts at 64 KiB and doubles until the write fits. For example, with size 60000, cap 65536
    // and n 10000, cap becomes 131072.
    size_t cap = w->cap ? w->cap : 65536;
    while (cap - w->size < n) {
      if (cap > SIZE_MAX / 2) png_error(png, "too large");
      cap *= 2;
    }
    auto* grown = static_cast<uint8_t*>(std::realloc(w->buf, cap));
    if (!grown) {
      // Set before png_error, which longjmps and does not return.
      w->allocations.failed = true;
      png_error(png, "out of memory");
    }
    w->buf = grown;
    w->cap = cap;
  }
  std::memcpy(w->buf + w->size, data, n);
  w->size += n;
}

// Nothing to flush: all output stays in the memory buffer.
void flush_bytes(png_structp) {}

bool write_image(PngWriter* w, const Raster* img, int color_type, int depth) {
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_write_fn(w->png, w, write_bytes, flush_bytes);
  png_set_IHDR(w->png, w->info, img->width, img->height, depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Level 1 of zlib: speed over size.
  png_set_compression_level(w->png, 1);
  png_set_filter(w->png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(w->png, w->info);
  // Set after the header and before the rows, which the Raster holds in host order.
  if (depth == 16) png_set_swap(w->png);
  const size_t row_bytes = img->row_bytes();
  for (uint32_t y = 0; y < img->height; ++y)
    png_write_row(w->png, const_cast<png_bytep>(img->pixels.data() + y * row_bytes));
  // Finishes the compressed stream and writes IEND through write_bytes.
  png_write_end(w->png, nullptr);
  return true;
}

}  // namespace

std::optional<Raster> decode_png(std::span<const uint8_t> data) {
  PngReader r;
  r.data = data.data();
  r.size = data.size();
  r.png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning,
                                   &r.allocations, allocate, release);
  // A failed create is treated as out of memory.
  if (!r.png || !(r.info = png_create_info_struct(r.png))) throw std::bad_alloc();

  PngHeader h;
  const bool header = read_header(&r, &h);
  // A failed malloc also makes read_header return false; the flag tells that case apart from a bad
  // file.
  if (r.allocations.failed) throw std::bad_alloc();
  if (!header) return std::nullopt;
  // Only 8 and 16 bits map onto SampleType::U8 and U16.
  if (h.bit_depth != 8 && h.bit_depth != 16) return std::nullopt;
  if (h.channels < 1 || h.channels > 4) return std::nullopt;
  Raster img;
  img.width = h.width;
  img.height = h.height;
  img.channels = static_cast<uint8_t>(h.channels);
  img.sample = h.bit_depth == 16 ? SampleType::U16 : SampleType::U8;
  // For example, 4096×4096 RGBA at 8 bits is exactly 64 MiB and passes, while 8192×8192 RGBA is
  // 256 MiB and is rejected.
  if (!within_decode_limits(h.width, h.height, img.bytes_per_pixel())) return std::nullopt;
  // libpng's row must equal the Raster's unpadded row, or the reads below would not fit the
  // buffer.
  if (h.row_bytes != img.row_bytes()) return std::nullopt;
  // Allocated only after the limit check, so the buffer is bounded by the decode limits.
  img.pixels.resize(img.row_bytes() * img.height);
  const bool pixels = read_pixels(&r, img.pixels.data(), h.row_bytes, h.height, h.passes);
  if (r.allocations.failed) throw std::bad_alloc();
  if (!pixels) return std::nullopt;
  return img;
}

std::optional<std::vector<uint8_t>> encode_png(const Raster& image) {
  if (image.sample == SampleType::F32) return std::nullopt;
  // Indexed by channels - 1: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA.
  static constexpr int kColor[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                   PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
  if (image.channels < 1 || image.channels > 4) return std::nullopt;
  // A short or long buffer is rejected, so every row read by write_image lies inside pixels.
  if (image.pixels.size() != image.row_bytes() * image.height) return std::nullopt;
  PngWriter w;
  w.png = png_create_write_struct_2(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning,
                                    &w.allocations, allocate, release);
  if (!w.png || !(w.info = png_create_info_struct(w.png))) throw std::bad_alloc();
  const int depth = image.sample == SampleType::U16 ? 16 : 8;
  const bool written = write_image(&w, &image, kColor[image.channels - 1], depth);
  if (w.allocations.failed) throw std::bad_alloc();
  if (!written) return std::nullopt;
  // Copies out of the malloc'd buffer, which ~PngWriter frees.
  return std::vector<uint8_t>(w.buf, w.buf + w.size);
}

}  // namespace tersify
