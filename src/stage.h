// Stage: one step of the pipeline. Each stage object holds a copy of the settings it
// reads (taken from DenseConfig when the stage list is built) and rewrites the request
// in place through `apply`. The driver undoes a stage from a deep copy when it fails,
// does not lower the token count (Reducing stages) or fails the quality gate.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"
#include "json.h"
#include "provider/request.h"

namespace tersify {

enum class StageKind : uint8_t { Reducing = 0, OutputShaping = 1, Unmeasured = 2 };

// Which token counts are redone after a stage changed the body.
enum class TokenScope : uint8_t { Content = 0, Tools = 1, ContentAndTools = 2 };

class Stage {
 public:
  virtual ~Stage() = default;
  virtual std::string_view name() const = 0;
  virtual StageKind kind() const = 0;
  virtual TokenScope token_scope() const = 0;
  virtual bool quality_gated() const { return false; }
  // `artifacts` may be extended; it is cut back when the stage is undone.
  virtual Status apply(Request& request, const ProviderAdapter& adapter,
                       std::vector<Json>& artifacts) = 0;
};

}  // namespace tersify
