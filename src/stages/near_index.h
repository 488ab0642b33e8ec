// NearIndex: the first earlier 64-bit SimHash within a Hamming distance.
//
// Entries are added in order and searched for the lowest-numbered one within the
// distance of a hash. All entry hashes sit in one contiguous row that a vector scan
// (hamming_scan.h) reads in order, stopping at the first one in reach.
//
// Up to distance 3 the 64 bits are cut into distance + 1 bands: two hashes within the
// distance agree exactly on at least one band (pigeonhole), so only the entries sharing
// a band value with the query need a look. A bucket chains its entries oldest first; a
// lookup walks the chains when they are short next to the whole row, and scans the row
// otherwise (hashes of short texts crowd a few band values, and the row scan is far
// cheaper per entry than a chain step). Short rows are only scanned. Such a lookup is
// exact while the cheaper of the two costs at most a scan of 4096 entries; past that
// (a long row whose buckets of the query are crowded) it takes the bounded lookup below,
// which keeps the work per lookup flat.
//
// From distance 4 on the bands would be too narrow to tell entries apart, and a lookup
// is always bounded. A bounded lookup scans the 4096 most recent entries in full and,
// among older ones, only the first 32 entries of each band bucket the query falls in
// (four 16-bit bands from distance 3 on). It returns the lowest entry in reach among
// those, so an older entry that shares no band with the query, or sits deep in a crowded
// bucket, is missed. Rows of up to 4096 entries are always searched in full. Answers
// depend only on the entries added, never on timing or the machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tersify {

class NearIndex {
 public:
  explicit NearIndex(uint32_t max_distance);

  // The lowest entry number within max_distance of `h`.
  std::optional<size_t> find_first(uint64_t h) const;

  void add(uint64_t h);

  size_t size() const { return hashes_.size(); }

 private:
  struct Bucket {
    uint32_t first;
    uint32_t last;
    uint32_t count;
  };
  struct Band {
    uint32_t start;
    uint32_t width;
    std::vector<Bucket> buckets;
    // Bucket number + 1 by band value (0: none): a table when the band is narrow
    // enough, a map otherwise.
    std::vector<uint32_t> table;
    std::unordered_map<uint64_t, uint32_t> map;
    std::vector<uint32_t> next;  // per entry: the next newer entry of its bucket
  };

  // The recent entries and the first of each older bucket.
  std::optional<size_t> find_bounded(uint64_t h) const;

  static uint64_t band_value(const Band& band, uint64_t h);
  // The bucket of `value`, or null when no entry has it.
  static const Bucket* find_bucket(const Band& band, uint64_t value);
  void file(Band& band, uint32_t id);

  uint32_t max_distance_;
  std::vector<uint64_t> hashes_;
  std::vector<Band> bands_;
  bool filed_ = false;  // bands are filled once the row is long enough to pay for them
};

}  // namespace tersify
