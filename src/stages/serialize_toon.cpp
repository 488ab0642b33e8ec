#include "stages/serialize_toon.h"

namespace tersify {

SerializeToonStage::SerializeToonStage(const DenseConfig&) {}

Status SerializeToonStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
