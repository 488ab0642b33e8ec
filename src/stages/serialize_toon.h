#pragma once

#include "config.h"
#include "stage.h"

namespace tersify {

class SerializeToonStage : public Stage {
 public:
  explicit SerializeToonStage(const DenseConfig& config);
  std::string_view name() const override { return "serialize-toon"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;
};

}  // namespace tersify
