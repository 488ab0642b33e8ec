#pragma once

#include "config.h"
#include "stage.h"

namespace tersify {

class OutputControlStage : public Stage {
 public:
  explicit OutputControlStage(const DenseConfig& config);
  std::string_view name() const override { return "output-control"; }
  StageKind kind() const override { return StageKind::OutputShaping; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;
};

}  // namespace tersify
