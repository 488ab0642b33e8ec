#include "provider/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>
#include <vector>

namespace tersify {
namespace {

constexpr double kSupport = 3.0;

double lanczos3(double x) {
  x = std::fabs(x);
  if (x < 1e-8) return 1.0;
  if (x >= kSupport) return 0.0;
  const double px = std::numbers::pi * x;
  return kSupport * std::sin(px) * std::sin(px / kSupport) / (px * px);
}

// Contributions of input samples to each output sample along one axis.
struct Taps {
  std::vector<uint32_t> first;  // first input index per output
  std::vector<uint32_t> count;  // number of inputs per output
  std::vector<float> weights;   // `stride` weights per output
  uint32_t stride = 0;
};

Taps make_taps(uint32_t in, uint32_t out) {
  Taps t;
  const double ratio = static_cast<double>(in) / out;
  const double filter_scale = std::max(ratio, 1.0);
  const double support = kSupport * filter_scale;
  t.stride = static_cast<uint32_t>(std::min<double>(std::ceil(support) * 2 + 1, in));
  t.first.resize(out);
  t.count.resize(out);
  t.weights.assign(size_t{out} * t.stride, 0.0f);
  std::vector<double> w(t.stride);
  for (uint32_t o = 0; o < out; ++o) {
    const double center = (o + 0.5) * ratio;
    int64_t lo = static_cast<int64_t>(std::floor(center - support));
    int64_t hi = static_cast<int64_t>(std::ceil(center + support));
    lo = std::clamp<int64_t>(lo, 0, in - 1);
    hi = std::clamp<int64_t>(hi, lo + 1, in);
    if (hi - lo > t.stride) {  // rounding at the edges; keep the middle
      const int64_t excess = hi - lo - t.stride;
      lo += excess / 2;
      hi = lo + t.stride;
    }
    double sum = 0;
    const uint32_t n = static_cast<uint32_t>(hi - lo);
    for (uint32_t k = 0; k < n; ++k) {
      w[k] = lanczos3((lo + k + 0.5 - center) / filter_scale);
      sum += w[k];
    }
    if (sum == 0) {  // cannot happen for the centre tap, but never divide by zero
      w[0] = sum = 1;
      for (uint32_t k = 1; k < n; ++k) w[k] = 0;
    }
    t.first[o] = static_cast<uint32_t>(lo);
    t.count[o] = n;
    for (uint32_t k = 0; k < n; ++k) t.weights[size_t{o} * t.stride + k] = static_cast<float>(w[k] / sum);
  }
  return t;
}

template <class T>
inline float load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return static_cast<float>(v);
}

template <class T>
inline void store(uint8_t* p, float v) {
  if constexpr (std::is_same_v<T, float>) {
    std::memcpy(p, &v, sizeof v);
  } else {
    constexpr float kMax = static_cast<float>(std::numeric_limits<T>::max());
    v = std::nearbyint(std::clamp(v, 0.0f, kMax));
    const T t = static_cast<T>(v);
    std::memcpy(p, &t, sizeof t);
  }
}

template <class T>
Raster resize_typed(const Raster& src, uint32_t width, uint32_t height) {
  const uint32_t ch = src.channels;
  const Taps hx = make_taps(src.width, width);
  const Taps vy = make_taps(src.height, height);

  Raster dst;
  dst.width = width;
  dst.height = height;
  dst.channels = src.channels;
  dst.sample = src.sample;
  dst.pixels.resize(dst.row_bytes() * height);

  // Horizontally filtered input rows, in a ring as large as the vertical window:
  // the rows one output row needs are consecutive and their range only moves down.
  const size_t row_floats = size_t{width} * ch;
  const uint32_t window = vy.stride;
  std::vector<float> ring(row_floats * window);
  std::vector<float> line(size_t{src.width} * ch);
  std::vector<float> acc(row_floats);
  int64_t next_row = 0;  // next input row to filter into the ring

  auto filter_row = [&](uint32_t y) {
    const uint8_t* in = src.pixels.data() + size_t{y} * src.row_bytes();
    for (size_t i = 0; i < line.size(); ++i) line[i] = load<T>(in + i * sizeof(T));
    float* out = ring.data() + (y % window) * row_floats;
    for (uint32_t x = 0; x < width; ++x) {
      const float* w = hx.weights.data() + size_t{x} * hx.stride;
      const float* s = line.data() + size_t{hx.first[x]} * ch;
      float sum[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < hx.count[x]; ++k)
        for (uint32_t c = 0; c < ch; ++c) sum[c] += w[k] * s[k * ch + c];
      for (uint32_t c = 0; c < ch; ++c) out[size_t{x} * ch + c] = sum[c];
    }
  };

  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t lo = vy.first[y], n = vy.count[y];
    if (next_row < lo) next_row = lo;  // rows skipped entirely are never filtered
    for (; next_row < int64_t{lo} + n; ++next_row) filter_row(static_cast<uint32_t>(next_row));
    std::fill(acc.begin(), acc.end(), 0.0f);
    const float* w = vy.weights.data() + size_t{y} * vy.stride;
    for (uint32_t k = 0; k < n; ++k) {
      const float* r = ring.data() + ((lo + k) % window) * row_floats;
      const float wk = w[k];
      for (size_t i = 0; i < row_floats; ++i) acc[i] += wk * r[i];
    }
    uint8_t* out = dst.pixels.data() + size_t{y} * dst.row_bytes();
    for (size_t i = 0; i < row_floats; ++i) store<T>(out + i * sizeof(T), acc[i]);
  }
  return dst;
}

}  // namespace

Raster resize_lanczos3(const Raster& src, uint32_t width, uint32_t height) {
  switch (src.sample) {
    case SampleType::U8: return resize_typed<uint8_t>(src, width, height);
    case SampleType::U16: return resize_typed<uint16_t>(src, width, height);
    case SampleType::F32: return resize_typed<float>(src, width, height);
  }
  return {};
}

}  // namespace tersify
