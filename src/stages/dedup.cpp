#include "stages/dedup.h"

namespace tersify {

DedupStage::DedupStage(const DenseConfig&) {}

Status DedupStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
