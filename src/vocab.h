// The tiktoken encodings embedded in the library.
//
// Six vocabularies ship inside the library as compact rank blobs (gpt2 shares
// r50k_base's ranks, p50k_edit p50k_base's, o200k_harmony o200k_base's). Each rank
// table and each encoding is built on its first use, once per process (safe when
// several threads ask first at the same moment), and is then shared read-only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bpe.h"

namespace tersify {

enum class Encoding : uint8_t {
  O200kHarmony,
  O200kBase,
  Cl100kBase,
  P50kBase,
  R50kBase,
  P50kEdit,
  Gpt2,
};

inline constexpr Encoding kAllEncodings[] = {
    Encoding::O200kHarmony, Encoding::O200kBase, Encoding::Cl100kBase, Encoding::P50kBase,
    Encoding::R50kBase,     Encoding::P50kEdit,  Encoding::Gpt2,
};

// "o200k_harmony", "o200k_base", "cl100k_base", "p50k_base", "r50k_base",
// "p50k_edit", "gpt2".
std::string_view encoding_name(Encoding e);
std::optional<Encoding> encoding_from_name(std::string_view name);

// The encoding, built on first use.
const BytePairEncoding& bpe_for(Encoding e);

// What a first use does, uncached, for benchmarks and tools: the embedded rank blob of
// an encoding (RankTable::from_blob reads it), and a fresh encoding over `ranks`.
std::string_view embedded_rank_blob(Encoding e);
Result<BytePairEncoding> build_encoding(Encoding e, const RankTable& ranks);

}  // namespace tersify
