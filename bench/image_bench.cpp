// recompress_image on photo-like images: a 12-megapixel JPEG and a 2-megapixel
// PNG, per provider target.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "provider/base64.h"
#include "provider/jpeg_codec.h"
#include "provider/media.h"
#include "provider/png_codec.h"

namespace tersify {
namespace {

// Smooth colour gradients with sensor-like noise.
Raster photo(uint32_t w, uint32_t h) {
  // Three 8-bit channels. The fixed seed 11 makes every run build the same image. Each channel is
  // a sine or cosine of the normalised coordinates u, v in [0,1) plus noise in [-6,6], clamped to
  // 0..255; for example channel 0 at u = v = 0 is 120 + 90·sin 0 = 120, so that pixel lands in
  // 114..126.
  Raster r{w, h, 3, SampleType::U8, {}};
  r.pixels.resize(r.row_bytes() * h);
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &r.pixels[(size_t{y} * w + x) * 3];
      const double u = double(x) / w, v = double(y) / h;
      const int base[3] = {int(120 + 90 * std::sin(6 * u + 2 * v)), int(100 + 80 * std::cos(5 * v)),
                           int(140 + 60 * std::sin(9 * u * v))};
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::clamp(base[c] + noise(rng), 0, 255));
    }
  return r;
}

// The function-local static encodes and base64s the 12-megapixel image once, on first use, keeping
// that cost out of every timed loop; the dereference expects encode_jpeg to return a value.
const std::string& jpeg_text() {
  static const std::string text = base64_encode(*encode_jpeg(photo(4000, 3000)));
  return text;
}

// Same for a 2000×1000 PNG, built on first use and shared by both PNG benchmarks.
const std::string& png_text() {
  static const std::string text = base64_encode(*encode_png(photo(2000, 1000)));
  return text;
}

// out_size keeps the last iteration's output length, or 0 when recompress_image returns no value;
// the in_KiB and out_KiB counters compare base64 text sizes, and bytes processed counts the input
// text.
void run(benchmark::State& state, const std::string& text, const ImageTarget& target) {
  size_t out_size = 0;
  for (auto _ : state) {
    std::optional<std::string> out = recompress_image(text, target);
    out_size = out ? out->size() : 0;
    benchmark::DoNotOptimize(out);
  }
  state.counters["in_KiB"] = double(text.size()) / 1024;
  state.counters["out_KiB"] = double(out_size) / 1024;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// JPEG runs cover three provider targets, PNG runs only OpenAI and Anthropic.
void BM_Jpeg4000x3000_OpenAi(benchmark::State& s) { run(s, jpeg_text(), OPENAI_IMAGE_TARGET); }
void BM_Jpeg4000x3000_Anthropic(benchmark::State& s) { run(s, jpeg_text(), ANTHROPIC_IMAGE_TARGET); }
void BM_Jpeg4000x3000_Google(benchmark::State& s) { run(s, jpeg_text(), GOOGLE_IMAGE_TARGET); }
void BM_Png2000x1000_OpenAi(benchmark::State& s) { run(s, png_text(), OPENAI_IMAGE_TARGET); }
void BM_Png2000x1000_Anthropic(benchmark::State& s) { run(s, png_text(), ANTHROPIC_IMAGE_TARGET); }

BENCHMARK(BM_Jpeg4000x3000_OpenAi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg4000x3000_Anthropic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg4000x3000_Google)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png2000x1000_OpenAi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png2000x1000_Anthropic)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tersify
