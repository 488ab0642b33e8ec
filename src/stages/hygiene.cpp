#include "stages/hygiene.h"

namespace tersify {

HygieneStage::HygieneStage(const DenseConfig&) {}

Status HygieneStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
