/*
 * Decodes JPEG bytes into an 8-bit grayscale or RGB Raster, and encodes such a Raster back into
 * JPEG, using libjpeg. Each public function builds a Decoder or Encoder, installs the error
 * manager, and calls a helper that does its own setjmp, so library errors land back there as a
 * false return and become nullopt. An out-of-memory error is flagged during the jump and rethrown
 * as std::bad_alloc only after the helper returns. Destructors release the libjpeg objects and the
 * output buffer on every path.
 */
#include "provider/jpeg_codec.h"

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

namespace tersify {
namespace {

// libjpeg reports errors through error_exit, which must not return: it longjmps
// back into the function that called setjmp. Those functions, and every callback,
// hold no objects with destructors.

constexpr int kMaxScans = 500;                  // progressive files may not spin
constexpr long kMaxWorkMemory = 256L << 20;     // coefficient buffers of progressive files

// mgr must stay the first member, because the callbacks cast cinfo->err, which points at mgr, back
// to ErrorJump.
struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  // The library ran out of memory: thrown as std::bad_alloc once it has returned,
  // instead of leaving the image as it was.
  bool out_of_memory = false;
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorJump*>(cinfo->err);
  // Cases 1 and 3 are requests larger than the allocator takes: the image's doing.
  const int which = err->mgr.msg_parm.i[0];
  if (err->mgr.msg_code == JERR_OUT_OF_MEMORY && which != 1 && which != 3) err->out_of_memory = true;
  std::longjmp(err->jump, 1);
}

// Level -1 is a warning (corrupt or truncated data); those are fatal here.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Discards the message text that the default handler would print to stderr.
void on_output(j_common_ptr) {}

// libjpeg calls this periodically while decoding. In progressive files each scan raises
// input_scan_number, so a file with more than kMaxScans scans is abandoned.
void on_progress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

void install_errors(ErrorJump* err) {
  jpeg_std_error(&err->mgr);
  err->mgr.error_exit = on_error;
  err->mgr.emit_message = on_message;
  err->mgr.output_message = on_output;
}

struct Decoder {
  jpeg_decompress_struct cinfo;
  ErrorJump err;
  jpeg_progress_mgr progress;
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool read_header(Decoder* d, const uint8_t* data, size_t size) {
  // The setjmp sits in this function because a longjmp may only return into a frame that is still
  // running; the helper returns false when libjpeg jumps.
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->created = true;
  d->progress.progress_monitor = on_progress;
  d->cinfo.progress = &d->progress;
  d->cinfo.mem->max_memory_to_use = kMaxWorkMemory;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&d->cinfo, TRUE) != JPEG_HEADER_OK) return false;
  if (d->cinfo.data_precision != 8) return false;
  switch (d->cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE: d->cinfo.out_color_space = JCS_GRAYSCALE; break;
    case JCS_YCbCr:
    // The library converts YCbCr to RGB, so callers only ever see one or three channels.
    case JCS_RGB: d->cinfo.out_color_space = JCS_RGB; break;
    default: return false;  // CMYK, YCCK, unknown
  }
  // Fills output_width, output_height and output_components before decompression starts, so
  // decode_jpeg can size the pixel buffer first.
  jpeg_calc_output_dimensions(&d->cinfo);
  return true;
}

bool read_pixels(Decoder* d, uint8_t* dst, size_t row_bytes) {
  if (setjmp(d->err.jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    JSAMPROW row = dst + d->cinfo.output_scanline * row_bytes;
    if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) return false;
  }
  return true;
}

struct Encoder {
  jpeg_compress_struct cinfo;
  ErrorJump err;
  unsigned char* buf = nullptr;  // malloc'd by libjpeg's memory destination
  unsigned long size = 0;
  bool created = false;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(buf);
  }
};

bool write_image(Encoder* e, const Raster* img) {
  if (setjmp(e->err.jump)) return false;
  jpeg_create_compress(&e->cinfo);
  e->created = true;
  jpeg_mem_dest(&e->cinfo, &e->buf, &e->size);
  e->cinfo.image_width = img->width;
  e->cinfo.image_height = img->height;
  e->cinfo.input_components = img->channels;
  // in_color_space must be set before jpeg_set_defaults, which chooses the component layout from
  // it.
  e->cinfo.in_color_space = img->channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&e->cinfo);
  jpeg_set_quality(&e->cinfo, 90, TRUE);  // standard tables scaled by (90*20+50)/100 %
  for (int c = 0; c < e->cinfo.num_components; ++c) {
    // Sampling factors of 1 keep colour at full resolution, with no chroma subsampling.
    e->cinfo.comp_info[c].h_samp_factor = 1;
    e->cinfo.comp_info[c].v_samp_factor = 1;
  }
  // Builds Huffman tables for this particular image, which shrinks the output at the cost of an
  // extra pass.
  e->cinfo.optimize_coding = TRUE;
  jpeg_start_compress(&e->cinfo, TRUE);
  const size_t row_bytes = img->row_bytes();
  while (e->cinfo.next_scanline < e->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(img->pixels.data() + e->cinfo.next_scanline * row_bytes);
    jpeg_write_scanlines(&e->cinfo, &row, 1);
  }
  jpeg_finish_compress(&e->cinfo);
  return true;
}

}  // namespace

std::optional<Raster> decode_jpeg(std::span<const uint8_t> data) {
  Decoder d;
  install_errors(&d.err);
  // err must be attached before read_header calls jpeg_create_decompress, which reports through
  // it.
  d.cinfo.err = &d.err.mgr;
  const bool header = read_header(&d, data.data(), data.size());
  // This is checked before the header result so that an allocation failure is not mistaken for a
  // bad image.
  if (d.err.out_of_memory) throw std::bad_alloc();
  if (!header) return std::nullopt;
  Raster img;
  img.width = d.cinfo.output_width;
  img.height = d.cinfo.output_height;
  img.channels = static_cast<uint8_t>(d.cinfo.output_components);
  img.sample = SampleType::U8;
  if (img.channels != 1 && img.channels != 3) return std::nullopt;
  if (!within_decode_limits(img.width, img.height, img.bytes_per_pixel())) return std::nullopt;
  img.pixels.resize(img.row_bytes() * img.height);
  const bool pixels = read_pixels(&d, img.pixels.data(), img.row_bytes());
  if (d.err.out_of_memory) throw std::bad_alloc();
  if (!pixels) return std::nullopt;
  return img;
}

std::optional<std::vector<uint8_t>> encode_jpeg(const Raster& image) {
  if (image.sample != SampleType::U8 || (image.channels != 1 && image.channels != 3))
    return std::nullopt;
  if (image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION)
    return std::nullopt;
  if (image.pixels.size() != image.row_bytes() * image.height) return std::nullopt;
  Encoder e;
  install_errors(&e.err);
  e.cinfo.err = &e.err.mgr;
  const bool written = write_image(&e, &image);
  if (e.err.out_of_memory) throw std::bad_alloc();
  if (!written) return std::nullopt;
  // The bytes are copied out because the Encoder's destructor frees buf.
  return std::vector<uint8_t>(e.buf, e.buf + e.size);
}

}  // namespace tersify
