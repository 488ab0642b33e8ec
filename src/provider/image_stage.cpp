#include "provider/image_stage.h"

namespace tersify {

ImageStage::ImageStage(const DenseConfig&) {}

Status ImageStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
