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

// Weighted sum of `n` rows of `len` floats into `out`, in L1-sized blocks.
void blend_rows(const float* const* rows, const float* w, uint32_t n, size_t len, float* out) {
  constexpr size_t kBlock = 512;
  for (size_t b = 0; b < len; b += kBlock) {
    const size_t end = std::min(len, b + kBlock);
    float* o = out + b;
    const size_t m = end - b;
    for (size_t i = 0; i < m; ++i) o[i] = w[0] * rows[0][b + i];
    for (uint32_t k = 1; k < n; ++k) {
      const float wk = w[k];
      const float* r = rows[k] + b;
      size_t i = 0;
      for (; i + 8 <= m; i += 8) {  // eight independent lanes: vectorises at -O2
        o[i] += wk * r[i];
        o[i + 1] += wk * r[i + 1];
        o[i + 2] += wk * r[i + 2];
        o[i + 3] += wk * r[i + 3];
        o[i + 4] += wk * r[i + 4];
        o[i + 5] += wk * r[i + 5];
        o[i + 6] += wk * r[i + 6];
        o[i + 7] += wk * r[i + 7];
      }
      for (; i < m; ++i) o[i] += wk * r[i];
    }
  }
}

// One row of `C`-channel float pixels filtered horizontally, stored as T.
template <class T, uint32_t C>
void filter_and_store(const Taps& hx, const float* in, uint32_t width, uint8_t* out) {
  for (uint32_t x = 0; x < width; ++x) {
    const float* w = hx.weights.data() + size_t{x} * hx.stride;
    const float* s = in + size_t{hx.first[x]} * C;
    float sum[C] = {};
    const uint32_t n = hx.count[x];
    for (uint32_t k = 0; k < n; ++k)
      for (uint32_t c = 0; c < C; ++c) sum[c] += w[k] * s[k * C + c];
    for (uint32_t c = 0; c < C; ++c) store<T>(out + (size_t{x} * C + c) * sizeof(T), sum[c]);
  }
}

// Vertical pass first, over whole input rows (long contiguous runs that
// vectorise), then the horizontal pass on the few rows that remain. Input rows
// are converted to float once, into a ring as large as the vertical window: the
// rows one output row needs are consecutive and their range only moves down.
template <class T, uint32_t C>
Raster resize_typed(const Raster& src, uint32_t width, uint32_t height) {
  const Taps hx = make_taps(src.width, width);
  const Taps vy = make_taps(src.height, height);

  Raster dst;
  dst.width = width;
  dst.height = height;
  dst.channels = src.channels;
  dst.sample = src.sample;
  dst.pixels.resize(dst.row_bytes() * height);

  const size_t row_floats = size_t{src.width} * C;
  const uint32_t window = vy.stride;
  std::vector<float> ring(row_floats * window);
  std::vector<float> column(row_floats);
  std::vector<const float*> rows(window);
  int64_t next_row = 0;  // next input row to convert into the ring

  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t lo = vy.first[y], n = vy.count[y];
    if (next_row < lo) next_row = lo;  // rows no output needs are never converted
    for (; next_row < int64_t{lo} + n; ++next_row) {
      const uint8_t* in = src.pixels.data() + static_cast<size_t>(next_row) * src.row_bytes();
      float* slot = ring.data() + static_cast<size_t>(next_row % window) * row_floats;
      for (size_t i = 0; i < row_floats; ++i) slot[i] = load<T>(in + i * sizeof(T));
    }
    for (uint32_t k = 0; k < n; ++k) rows[k] = ring.data() + ((lo + k) % window) * row_floats;
    blend_rows(rows.data(), vy.weights.data() + size_t{y} * vy.stride, n, row_floats, column.data());
    filter_and_store<T, C>(hx, column.data(), width, dst.pixels.data() + size_t{y} * dst.row_bytes());
  }
  return dst;
}

template <class T>
Raster resize_channels(const Raster& src, uint32_t width, uint32_t height) {
  switch (src.channels) {
    case 1: return resize_typed<T, 1>(src, width, height);
    case 2: return resize_typed<T, 2>(src, width, height);
    case 3: return resize_typed<T, 3>(src, width, height);
    case 4: return resize_typed<T, 4>(src, width, height);
  }
  return {};
}

}  // namespace

Raster resize_lanczos3(const Raster& src, uint32_t width, uint32_t height) {
  switch (src.sample) {
    case SampleType::U8: return resize_channels<uint8_t>(src, width, height);
    case SampleType::U16: return resize_channels<uint16_t>(src, width, height);
    case SampleType::F32: return resize_channels<float>(src, width, height);
  }
  return {};
}

}  // namespace tersify
