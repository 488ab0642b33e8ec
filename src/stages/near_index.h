// NearIndex: the first earlier 64-bit SimHash within a Hamming distance.
//
// Entries are added in order and searched for the lowest-numbered one within the
// distance of a hash. The 64 bits are cut into bands; two hashes within distance d
// differ in at most floor(d / bands) bits of at least one band (pigeonhole), so only
// entries whose band value lies that close to the query's are compared. For distances
// below 8 the bands are distance + 1 and must match exactly; for larger distances the
// band count is chosen from the number of entries so that a lookup stays well below a
// scan of every entry, and is chosen again as the index grows.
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
  struct Band {
    uint32_t start;
    uint32_t width;
    std::unordered_map<uint64_t, std::vector<size_t>> buckets;
    // Planned bands: one bucket per band value, by value.
    std::vector<std::vector<uint32_t>> table;
  };

  static uint64_t band_value(const Band& band, uint64_t h);
  bool within(uint64_t h, size_t j) const;
  void file(Band& band, size_t j);
  // Lowers `best` to the first entry within reach in the bucket of `value`.
  void search_bucket(const Band& band, uint64_t value, uint64_t h,
                     std::optional<size_t>& best) const;
  void search_ball(const Band& band, uint64_t value, uint32_t from_bit, uint32_t flips_left,
                   uint64_t h, std::optional<size_t>& best) const;
  // Cuts the bits into `count` bands and files every entry again.
  void rebuild(uint32_t count);
  // Bands (0: scan every entry) for the current number of entries.
  uint32_t planned_bands() const;

  uint32_t max_distance_;
  uint32_t radius_ = 0;  // bits a band may differ in
  size_t next_plan_ = 0;  // entry count at which the band count is chosen again
  std::vector<uint64_t> hashes_;
  std::vector<Band> bands_;
};

}  // namespace tersify
