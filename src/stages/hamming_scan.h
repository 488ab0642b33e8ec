// first_within: the first of a row of 64-bit hashes within a Hamming distance of a query.
//
// The row is read in order and the scan stops at the first hash in reach, so the answer
// is the lowest position, whatever the kernel. The kernel is chosen once per process
// from what the processor offers: AVX-512 population counts (eight hashes at a time),
// AVX2 nibble tables (four at a time), the POPCNT instruction, or portable code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tersify {

enum class HammingKernel { Portable, Popcnt, Avx2, Avx512 };

// Position of the first hash within `max_distance` bits of `h`.
std::optional<size_t> first_within(std::span<const uint64_t> hashes, uint64_t h,
                                   uint32_t max_distance);

// The same with a given kernel; only kernels the processor supports may be asked for.
bool hamming_kernel_supported(HammingKernel kernel);
std::optional<size_t> first_within(HammingKernel kernel, std::span<const uint64_t> hashes,
                                   uint64_t h, uint32_t max_distance);

}  // namespace tersify
