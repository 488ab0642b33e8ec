// The pipeline's stage table: every stage in its fixed order, with the setting that
// enables it and the factory that builds its object from the effective configuration.
//
// A row without a factory names a stage whose code is not part of the library yet;
// build_stages leaves it out whatever its setting.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"
#include "stages/parse_ledger.h"

namespace tersify {

// What the stages of one call share: the parse accounts of its fenced code.
struct StageShared {
  std::shared_ptr<ParseLedger> parses = std::make_shared<ParseLedger>();
};

struct StageTableRow {
  std::string_view name;
  StageKind kind;
  TokenScope scope;
  bool (*enabled)(const DenseConfig&);
  std::unique_ptr<Stage> (*make)(const DenseConfig&, const StageShared&);
};

// All thirteen stages, in pipeline order.
std::span<const StageTableRow> stage_table();

// The objects of the enabled stages, in pipeline order, sharing one StageShared: a list
// serves one call.
std::vector<std::unique_ptr<Stage>> build_stages(const DenseConfig& config);

}  // namespace tersify
