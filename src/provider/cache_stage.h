#pragma once

#include "config.h"
#include "stage.h"

namespace tersify {

class CacheStage : public Stage {
 public:
  explicit CacheStage(const DenseConfig& config);
  std::string_view name() const override { return "cache"; }
  StageKind kind() const override { return StageKind::Unmeasured; }
  TokenScope token_scope() const override { return TokenScope::Tools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;
};

}  // namespace tersify
