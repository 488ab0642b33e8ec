#pragma once

#include "config.h"
#include "stage.h"

namespace tersify {

class ImageStage : public Stage {
 public:
  explicit ImageStage(const DenseConfig& config);
  std::string_view name() const override { return "image"; }
  StageKind kind() const override { return StageKind::Unmeasured; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;
};

}  // namespace tersify
