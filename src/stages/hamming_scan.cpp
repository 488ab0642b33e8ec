/*
 * Finds the lowest index in a row of 64-bit hashes whose Hamming distance to a query is at most a
 * bound. Each scan kernel has the same contract: it returns that index, or kNone when no hash is
 * close enough. best_kernel picks a kernel once per process from what the processor supports, and
 * run handles an empty row or a bound of 64 or more before any kernel runs. The x86 kernels get
 * their instruction sets from per-function target attributes, so the file needs no global compiler
 * flags.
 */
#include "stages/hamming_scan.h"

#include <bit>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TERSIFY_X86_KERNELS 1
#endif

namespace tersify {

namespace {

// No span can hold this many hashes, so the value cannot be a real index.
constexpr size_t kNone = static_cast<size_t>(-1);

// Built without -mpopcnt, std::popcount becomes a library call per hash.
size_t scan_portable(const uint64_t* p, size_t n, uint64_t h, uint32_t d) {
  for (size_t j = 0; j < n; ++j) {
    if (static_cast<uint32_t>(std::popcount(h ^ p[j])) <= d) return j;
  }
  return kNone;
}

#ifdef TERSIFY_X86_KERNELS

__attribute__((target("popcnt"))) size_t scan_popcnt(const uint64_t* p, size_t n, uint64_t h,
                                                     uint32_t d) {
  size_t j = 0;
  // Four tests are combined with a bitwise or, so each group of four takes one branch; the ternary
  // then picks the lowest match, giving the same answer as a one-by-one scan.
  for (; j + 4 <= n; j += 4) {
    const bool a = static_cast<uint32_t>(__builtin_popcountll(h ^ p[j])) <= d;
    const bool b = static_cast<uint32_t>(__builtin_popcountll(h ^ p[j + 1])) <= d;
    const bool c = static_cast<uint32_t>(__builtin_popcountll(h ^ p[j + 2])) <= d;
    const bool e = static_cast<uint32_t>(__builtin_popcountll(h ^ p[j + 3])) <= d;
    if (a | b | c | e) return a ? j : b ? j + 1 : c ? j + 2 : j + 3;
  }
  for (; j < n; ++j) {
    if (static_cast<uint32_t>(__builtin_popcountll(h ^ p[j])) <= d) return j;
  }
  return kNone;
}

// Four counts per vector: bytes counted by nibble table lookups, then summed per lane.
__attribute__((target("avx2"))) inline __m256i lane_counts(__m256i x) {
  // Maps each nibble value 0..15 to its bit count. The table is repeated in both 128-bit halves
  // because _mm256_shuffle_epi8 looks up within each half. _mm256_sad_epu8 against zero then sums
  // the eight byte counts of each 64-bit lane.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                         1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_and_si256(x, low);
  // The shift works on 16-bit units and pulls bits from the neighbouring byte into the top nibble;
  // the 0x0f mask removes them.
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), low);
  const __m256i bytes =
      _mm256_add_epi8(_mm256_shuffle_epi8(table, lo), _mm256_shuffle_epi8(table, hi));
  return _mm256_sad_epu8(bytes, _mm256_setzero_si256());
}

__attribute__((target("avx2,popcnt"))) size_t scan_avx2(const uint64_t* p, size_t n, uint64_t h,
                                                        uint32_t d) {
  const __m256i q = _mm256_set1_epi64x(static_cast<long long>(h));
  // Only a greater-than compare exists, so count <= d is tested as d + 1 > count. run keeps d
  // below 64, so the limit is at most 64.
  const __m256i limit = _mm256_set1_epi64x(static_cast<long long>(d) + 1);
  size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i a = lane_counts(
        _mm256_xor_si256(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j))));
    const __m256i b = lane_counts(
        _mm256_xor_si256(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j + 4))));
    // movemask takes the sign bit of each 64-bit lane, one bit per hash, and mb is shifted so bit
    // i stands for hash j + i. For example, matches at j + 2 and j + 5 give mask 0b100100, and ctz
    // gives 2.
    const int ma = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(limit, a)));
    const int mb = _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpgt_epi64(limit, b)));
    const unsigned mask = static_cast<unsigned>(ma) | (static_cast<unsigned>(mb) << 4);
    if (mask) return j + static_cast<size_t>(__builtin_ctz(mask));
  }
  // Fewer than eight hashes remain here. The tail's index is relative to p + j, so j is added
  // back.
  const size_t rest = scan_popcnt(p + j, n - j, h, d);
  return rest == kNone ? kNone : j + rest;
}

__attribute__((target("avx512f,avx512vpopcntdq,popcnt"))) size_t scan_avx512(const uint64_t* p,
                                                                             size_t n, uint64_t h,
                                                                             uint32_t d) {
  const __m512i q = _mm512_set1_epi64(static_cast<long long>(h));
  const __m512i limit = _mm512_set1_epi64(static_cast<long long>(d) + 1);
  size_t j = 0;
  for (; j + 16 <= n; j += 16) {
    const __m512i a = _mm512_popcnt_epi64(_mm512_xor_si512(q, _mm512_loadu_si512(p + j)));
    const __m512i b = _mm512_popcnt_epi64(_mm512_xor_si512(q, _mm512_loadu_si512(p + j + 8)));
    const unsigned mask = static_cast<unsigned>(_mm512_cmplt_epu64_mask(a, limit)) |
                          (static_cast<unsigned>(_mm512_cmplt_epu64_mask(b, limit)) << 8);
    if (mask) return j + static_cast<size_t>(__builtin_ctz(mask));
  }
  const size_t rest = scan_popcnt(p + j, n - j, h, d);
  return rest == kNone ? kNone : j + rest;
}

#endif

using ScanFn = size_t (*)(const uint64_t*, size_t, uint64_t, uint32_t);

// On other platforms, every kernel except Portable falls to the default and gets the portable
// scan.
ScanFn kernel_fn(HammingKernel kernel) {
  switch (kernel) {
    case HammingKernel::Portable:
      return scan_portable;
#ifdef TERSIFY_X86_KERNELS
    case HammingKernel::Popcnt:
      return scan_popcnt;
    case HammingKernel::Avx2:
      return scan_avx2;
    case HammingKernel::Avx512:
      return scan_avx512;
#else
    default:
      break;
#endif
  }
  return scan_portable;
}

ScanFn best_kernel() {
  static std::once_flag once;
  static ScanFn chosen = scan_portable;
  // call_once runs the processor probe once, even when the first calls are concurrent, and makes
  // the write to chosen visible to every caller. Kernels are tried from widest to narrowest.
  std::call_once(once, [] {
    for (HammingKernel k : {HammingKernel::Avx512, HammingKernel::Avx2, HammingKernel::Popcnt}) {
      if (hamming_kernel_supported(k)) {
        chosen = kernel_fn(k);
        return;
      }
    }
  });
  return chosen;
}

std::optional<size_t> run(ScanFn fn, std::span<const uint64_t> hashes, uint64_t h,
                          uint32_t max_distance) {
  if (hashes.empty()) return std::nullopt;
  // Any two 64-bit values differ in at most 64 bits, so the first hash matches. The empty check
  // comes first, so an empty row still gives no position.
  if (max_distance >= 64) return 0;
  const size_t at = fn(hashes.data(), hashes.size(), h, max_distance);
  if (at == kNone) return std::nullopt;
  return at;
}

}  // namespace

bool hamming_kernel_supported(HammingKernel kernel) {
#ifdef TERSIFY_X86_KERNELS
  __builtin_cpu_init();
  switch (kernel) {
    case HammingKernel::Portable:
      return true;
    case HammingKernel::Popcnt:
      return __builtin_cpu_supports("popcnt");
    case HammingKernel::Avx2:
      // The AVX2 and AVX-512 kernels finish their tails with scan_popcnt, so they need POPCNT too.
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case HammingKernel::Avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq") &&
             __builtin_cpu_supports("popcnt");
  }
  return false;
#else
  return kernel == HammingKernel::Portable;
#endif
}

std::optional<size_t> first_within(std::span<const uint64_t> hashes, uint64_t h,
                                   uint32_t max_distance) {
  return run(best_kernel(), hashes, h, max_distance);
}

std::optional<size_t> first_within(HammingKernel kernel, std::span<const uint64_t> hashes,
                                   uint64_t h, uint32_t max_distance) {
  // Support is not checked here; the caller asks hamming_kernel_supported first.
  return run(kernel_fn(kernel), hashes, h, max_distance);
}

}  // namespace tersify
