#include "provider/cache_stage.h"

namespace tersify {

CacheStage::CacheStage(const DenseConfig&) {}

Status CacheStage::apply(Request&, const ProviderAdapter&, std::vector<Json>&) { return std::nullopt; }

}  // namespace tersify
