#pragma once

#include "config.h"
#include "stage.h"

namespace tersify {

class HygieneStage : public Stage {
 public:
  explicit HygieneStage(const DenseConfig& config);
  std::string_view name() const override { return "hygiene"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;
};

}  // namespace tersify
