#include "provider/output_control_stage.h"

namespace tersify {

OutputControlStage::OutputControlStage(const DenseConfig&) {}

Status OutputControlStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
