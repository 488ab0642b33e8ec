/*
 * Sets the configured detail level first, when there is one, then has the adapter recompress
 * images. The artifacts list is not used.
 */
#include "provider/image_stage.h"

namespace tersify {

ImageStage::ImageStage(const DenseConfig& config) : image_detail_(config.image_detail) {}

Status ImageStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  if (image_detail_) adapter.set_image_detail(request.body, *image_detail_);
  adapter.compress_images(request.body);
  return std::nullopt;
}

}  // namespace tersify
