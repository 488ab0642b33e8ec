#include "stages/hamming_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "stages/simhash.h"

namespace tersify {
namespace {

std::optional<size_t> reference_first(const std::vector<uint64_t>& hashes, uint64_t h, uint32_t d) {
  for (size_t j = 0; j < hashes.size(); ++j) {
    if (static_cast<uint32_t>(hamming_distance(h, hashes[j])) <= d) return j;
  }
  return std::nullopt;
}

const HammingKernel kKernels[] = {HammingKernel::Portable, HammingKernel::Popcnt,
                                  HammingKernel::Avx2, HammingKernel::Avx512};

const char* kernel_name(HammingKernel k) {
  switch (k) {
    case HammingKernel::Portable:
      return "portable";
    case HammingKernel::Popcnt:
      return "popcnt";
    case HammingKernel::Avx2:
      return "avx2";
    case HammingKernel::Avx512:
      return "avx512";
  }
  return "?";
}

// A row far from the query except for the hashes at `near`, which lie `bits` away:
// the answer falls on each position of a vector block and of the tail after the blocks.
TEST(HammingScanTest, StopsAtTheFirstHashInReachWhereverItLies) {
  const uint64_t query = 0x0123456789abcdefULL;
  struct Case {
    size_t length;
    std::vector<size_t> near;
    uint32_t bits;
    uint32_t distance;
    std::optional<size_t> want;
  };
  const Case cases[] = {
      {0, {}, 0, 64, std::nullopt}, {1, {0}, 0, 0, 0},          {3, {2}, 5, 5, 2},
      {3, {2}, 6, 5, std::nullopt}, {8, {7}, 3, 3, 7},          {9, {8}, 3, 4, 8},
      {16, {15}, 1, 1, 15},         {17, {16}, 1, 1, 16},       {31, {30, 3}, 2, 2, 3},
      {40, {33, 34}, 12, 12, 33},   {40, {20, 36}, 40, 40, 20}, {64, {63}, 63, 62, std::nullopt},
      {64, {63}, 63, 63, 63},       {100, {5, 99}, 64, 200, 0},  // every hash within any distance
                                                                 // of 64 or more
  };
  for (const Case& c : cases) {
    // Far hashes: the complement of the query, 64 bits away.
    std::vector<uint64_t> row(c.length, ~query);
    for (size_t at : c.near)
      row[at] = query ^ ((c.bits >= 64) ? ~uint64_t{0} : ((uint64_t{1} << c.bits) - 1));
    for (HammingKernel k : kKernels) {
      if (!hamming_kernel_supported(k)) continue;
      EXPECT_EQ(first_within(k, row, query, c.distance), c.want)
          << kernel_name(k) << ", length " << c.length << ", distance " << c.distance;
    }
    EXPECT_EQ(first_within(row, query, c.distance), c.want) << "length " << c.length;
  }
}

TEST(HammingScanTest, EveryKernelAgreesWithAPlainLoopOnRandomRows) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 3000; ++round) {
    const size_t length = round % 3 == 0 ? rng() % 300 : rng() % 40;
    const uint32_t distance = static_cast<uint32_t>(rng() % 65);
    const uint64_t query = rng();
    std::vector<uint64_t> row(length);
    for (uint64_t& h : row) {
      // Mostly hashes a random number of bits away, so answers spread over the row.
      h = query;
      const int flips = static_cast<int>(rng() % 64);
      for (int f = 0; f < flips; ++f) h ^= uint64_t{1} << (rng() % 64);
    }
    const std::optional<size_t> want = reference_first(row, query, distance);
    for (HammingKernel k : kKernels) {
      if (!hamming_kernel_supported(k)) continue;
      ASSERT_EQ(first_within(k, row, query, distance), want)
          << kernel_name(k) << ", round " << round << ", length " << length << ", distance "
          << distance;
    }
  }
}

}  // namespace
}  // namespace tersify
