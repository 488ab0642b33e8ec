#include "stages/near_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "stages/simhash.h"

namespace tersify {
namespace {

// The first entry within the distance, by looking at every one.
std::optional<size_t> scan_first(const std::vector<uint64_t>& entries, uint64_t h,
                                 uint32_t distance) {
  for (size_t j = 0; j < entries.size(); ++j) {
    if (static_cast<uint32_t>(hamming_distance(h, entries[j])) <= distance) return j;
  }
  return std::nullopt;
}

// Feeds `hashes` to an index at distance `d`, adding each that finds nothing, and counts
// the answers that are out of reach or later than the first entry in reach among the
// `recent` most recent ones. Tells how many entries were added.
size_t bounded_lookup_faults(const std::vector<uint64_t>& hashes, uint32_t d, size_t recent,
                             size_t* added) {
  NearIndex index(d);
  std::vector<uint64_t> entries;
  size_t faults = 0;
  for (uint64_t h : hashes) {
    const std::optional<size_t> got = index.find_first(h);
    const size_t from = entries.size() > recent ? entries.size() - recent : 0;
    const std::vector<uint64_t> last(entries.begin() + static_cast<std::ptrdiff_t>(from), entries.end());
    std::optional<size_t> want = scan_first(last, h, d);
    if (want) *want += from;
    if (got && (*got >= entries.size() || static_cast<uint32_t>(hamming_distance(h, entries[*got])) > d)) {
      ++faults;  // out of reach
    } else if (want && (!got || *got > *want)) {
      ++faults;  // a recent entry in reach missed
    }
    if (!got) {
      index.add(h);
      entries.push_back(h);
    }
  }
  *added = entries.size();
  return faults;
}

// Hashes around a few centres, each a handful of bits away: most queries land near
// several entries, which is where the lowest one must win.
std::vector<uint64_t> clustered(size_t n, uint32_t seed, int centres, int max_flips) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> base(static_cast<size_t>(centres));
  for (uint64_t& b : base) b = rng();
  std::vector<uint64_t> out;
  for (size_t i = 0; i < n; ++i) {
    uint64_t h = base[rng() % base.size()];
    const int flips = static_cast<int>(rng() % static_cast<uint64_t>(max_flips + 1));
    for (int f = 0; f < flips; ++f) h ^= uint64_t{1} << (rng() % 64);
    out.push_back(h);
  }
  return out;
}

std::vector<uint64_t> uniform(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> out(n);
  for (uint64_t& h : out) h = rng();
  return out;
}

// Biased bits, as SimHash gives short texts (a tied vote leaves the bit clear).
std::vector<uint64_t> sparse(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> out(n);
  for (uint64_t& h : out) h = rng() & rng() & rng();
  return out;
}

TEST(NearIndexTest, FindsTheSameEntryAsAScanOfEveryEntry) {
  struct Case {
    const char* name;
    std::vector<uint64_t> hashes;
  };
  const Case cases[] = {
      {"uniform", uniform(3000, 1)},
      {"tight clusters", clustered(3000, 2, 8, 6)},
      {"loose clusters", clustered(3000, 3, 40, 14)},
      {"biased bits", sparse(3000, 4)},
      {"a few", clustered(40, 5, 3, 10)},
  };
  const uint32_t distances[] = {0, 1, 3, 7, 8, 9, 11, 12, 16, 20, 24, 31, 40, 63, 64, 200};
  for (const Case& c : cases) {
    for (uint32_t d : distances) {
      // As the dedup stage uses it: a hash with no entry in reach becomes an entry.
      NearIndex index(d);
      std::vector<uint64_t> entries;
      size_t mismatches = 0;
      for (uint64_t h : c.hashes) {
        const std::optional<size_t> want = scan_first(entries, h, d);
        if (index.find_first(h) != want) ++mismatches;
        if (!want) {
          index.add(h);
          entries.push_back(h);
        }
      }
      EXPECT_EQ(mismatches, 0u) << c.name << " at distance " << d;
    }
  }
}

TEST(NearIndexTest, EntriesWithinReachOfEachOtherStillResolveToTheFirst) {
  // Entries added without a lookup may lie close together; the lowest in reach wins.
  for (uint32_t d : {2u, 8u, 10u, 16u}) {
    const std::vector<uint64_t> hashes = clustered(2000, 7, 5, 12);
    NearIndex index(d);
    for (size_t i = 0; i < 1000; ++i) index.add(hashes[i]);
    const std::vector<uint64_t> entries(hashes.begin(), hashes.begin() + 1000);
    size_t mismatches = 0;
    for (size_t i = 1000; i < hashes.size(); ++i) {
      if (index.find_first(hashes[i]) != scan_first(entries, hashes[i], d)) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u) << "distance " << d;
  }
}

TEST(NearIndexTest, EveryDistanceAgreesWithAScanOnMixedRows) {
  // Crowded clusters and spread-out hashes in one row: lookups switch between reading
  // band buckets and scanning the row, and both must give the first entry in reach.
  std::mt19937_64 rng(21);
  for (uint32_t d = 0; d <= 64; ++d) {
    const size_t n = d < 8 ? 5000 : 700;
    const std::vector<uint64_t> crowded = clustered(n, 30 + d, 6, 9);
    const std::vector<uint64_t> spread = uniform(n, 60 + d);
    const std::vector<uint64_t> biased = sparse(n, 90 + d);
    NearIndex index(d);
    std::vector<uint64_t> entries;
    size_t mismatches = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t pick = rng() % 3;
      const uint64_t h = pick == 0 ? crowded[i] : pick == 1 ? spread[i] : biased[i];
      const std::optional<size_t> want = scan_first(entries, h, d);
      if (index.find_first(h) != want) ++mismatches;
      if (!want) {
        index.add(h);
        entries.push_back(h);
      }
    }
    EXPECT_EQ(mismatches, 0u) << "distance " << d;
  }
}

// Beyond distance 3 lookups are approximate on long rows, but what they return is always
// in reach and never later than the first entry in reach among the most recent 4096.
TEST(NearIndexTest, BeyondDistanceThreeAnswersAreInReachAndCoverTheRecentEntries) {
  struct Case {
    const char* name;
    std::vector<uint64_t> hashes;
  };
  const Case cases[] = {
      {"uniform", uniform(12000, 41)},
      {"tight clusters", clustered(12000, 42, 8, 10)},
      {"loose clusters", clustered(12000, 43, 200, 16)},
      {"biased bits", sparse(12000, 44)},
  };
  constexpr size_t kRecent = 4096;
  for (const Case& c : cases) {
    for (uint32_t d : {4u, 5u, 6u, 7u, 8u, 12u, 20u}) {
      size_t added = 0;
      const size_t faults = bounded_lookup_faults(c.hashes, d, kRecent, &added);
      EXPECT_EQ(faults, 0u) << c.name << " at distance " << d;
    }
  }
}

// Up to distance 3 a long row whose band values are crowded is searched with bounded work
// too: what a lookup returns is in reach, and no later than the first in reach among the
// most recent 4096 entries.
TEST(NearIndexTest, CrowdedLongRowsUpToDistanceThreeStayInReachAndCoverTheRecentEntries) {
  struct Case {
    const char* name;
    std::vector<uint64_t> hashes;
  };
  const Case cases[] = {
      {"biased bits", sparse(20000, 61)},
      {"tight clusters", clustered(20000, 62, 3, 12)},
  };
  constexpr size_t kRecent = 4096;
  for (const Case& c : cases) {
    for (uint32_t d : {1u, 2u, 3u}) {
      size_t added = 0;
      const size_t faults = bounded_lookup_faults(c.hashes, d, kRecent, &added);
      EXPECT_EQ(faults, 0u) << c.name << " at distance " << d;
      EXPECT_GT(added, 2 * kRecent) << c.name << " at distance " << d;
    }
  }
}

TEST(NearIndexTest, BeyondDistanceThreeOldEntriesSharingABandAreFound) {
  // Each query is an old entry with bits flipped in three of its four 16-bit quarters.
  const std::vector<uint64_t> hashes = uniform(20000, 51);
  std::mt19937_64 rng(52);
  for (uint32_t d : {4u, 5u, 6u, 8u, 12u}) {
    NearIndex index(d);
    for (uint64_t h : hashes) index.add(h);
    size_t missed = 0;
    for (size_t q = 0; q < 2000; ++q) {
      const size_t target = rng() % (hashes.size() - 8000);
      const uint32_t kept = static_cast<uint32_t>(rng() % 4);
      uint64_t h = hashes[target];
      uint64_t flipped = 0;
      while (static_cast<uint32_t>(std::popcount(flipped)) < d) {
        const uint32_t bit = static_cast<uint32_t>(rng() % 64);
        if (bit / 16 != kept) flipped |= uint64_t{1} << bit;
      }
      h ^= flipped;
      // The target, or an earlier entry that happens to be in reach too.
      const std::optional<size_t> got = index.find_first(h);
      if (!got || *got > target || static_cast<uint32_t>(hamming_distance(h, hashes[*got])) > d) {
        ++missed;
      }
    }
    EXPECT_EQ(missed, 0u) << "distance " << d;
  }
}

}  // namespace
}  // namespace tersify
