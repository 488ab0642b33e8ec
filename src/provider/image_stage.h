// ImageStage, "image": shrinks the inline base64 images of a request through its
// adapter, which knows where a provider puts images and which size target
// applies. Images are recompressed wherever they stand, frozen turns included
// (replacing an image's bytes does not disturb the cached text around it).
// Image bytes are invisible to the text token counter, so the stage is exempt
// from the token and quality gates.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "stage.h"

namespace tersify {

class ImageStage : public Stage {
 public:
  // Copies `image_detail`.
  explicit ImageStage(const DenseConfig& config);
  std::string_view name() const override { return "image"; }
  StageKind kind() const override { return StageKind::Unmeasured; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  // Sets the image detail level when configured (OpenAI only changes), then
  // recompresses the images. Never fails.
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  std::optional<std::string> image_detail_;
};

}  // namespace tersify
