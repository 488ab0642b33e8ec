/*
 * Holds the fixed, ordered table of pipeline stages and builds the enabled ones for one
 * configuration. Each row pairs a name, kind and token scope with a captureless test of the
 * configuration and a factory instantiated from make. build_stages walks the rows in order, calls
 * the factory of each enabled row, and hands every factory the same StageShared. The stages of one
 * list thus see one parse ledger, while a new list gets a new one.
 */
#include "stage_table.h"

#include <type_traits>

#include "provider/cache_stage.h"
#include "provider/image_stage.h"
#include "provider/output_control_stage.h"
#include "stages/dedup.h"
#include "stages/hygiene.h"
#include "stages/jsoncrush.h"
#include "stages/minify_code.h"
#include "stages/ngram.h"
#include "stages/retrieve.h"
#include "stages/serialize_toon.h"
#include "stages/skeleton.h"
#include "stages/toolout/toolout.h"
#include "stages/tools.h"

namespace tersify {

namespace {

template <class S>
std::unique_ptr<Stage> make(const DenseConfig& config, const StageShared& shared) {
  // Chosen at compile time: a stage whose constructor accepts the configuration and a ledger
  // pointer gets the shared ledger; any other is built from the configuration alone.
  if constexpr (std::is_constructible_v<S, const DenseConfig&, std::shared_ptr<ParseLedger>>) {
    return std::make_unique<S>(config, shared.parses);
  } else {
    return std::make_unique<S>(config);
  }
}

using K = StageKind;
using T = TokenScope;

// clang-format off
constexpr StageTableRow kStageTable[] = {
  {"toolout",        K::Reducing,      T::Content,
   [](const DenseConfig& c) { return c.toolout; },            make<ToolOutputStage>},
  {"retrieve",       K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.retrieve; },           make<RetrieveStage>},
  {"skeleton",       K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.skeletonize; },        make<SkeletonStage>},
  {"minify-code",    K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.minify_code; },        make<MinifyCodeStage>},
  {"image",          K::Unmeasured,    T::ContentAndTools,
   [](const DenseConfig& c) { return c.multimodal; },         make<ImageStage>},
  {"hygiene",        K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.hygiene; },            make<HygieneStage>},
  {"json-crush",     K::Reducing,      T::Content,
   [](const DenseConfig& c) { return c.json_crush; },         make<JsonCrushStage>},
  {"serialize-toon", K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.serialize; },          make<SerializeToonStage>},
  {"dedup",          K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.dedup; },              make<DedupStage>},
  {"ngram",          K::Reducing,      T::ContentAndTools,
   [](const DenseConfig& c) { return c.ngram; },              make<NgramStage>},
  // Reported as "tool_trim" while tool_trim_desc is set.
  {"tools",          K::Reducing,      T::Tools,
   [](const DenseConfig& c) { return c.tool_select || c.tool_trim_desc || c.tool_minify_schema; },
   make<ToolsStage>},
  {"output-control", K::OutputShaping, T::ContentAndTools,
   [](const DenseConfig& c) { return c.output_control || c.output_compact_code; },
   make<OutputControlStage>},
  {"cache",          K::Unmeasured,    T::Tools,
   [](const DenseConfig& c) { return c.cache; },              make<CacheStage>},
};
// clang-format on

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const StageTableRow> stage_table() { return kStageTable; }

std::vector<std::unique_ptr<Stage>> build_stages(const DenseConfig& config) {
  std::vector<std::unique_ptr<Stage>> stages;
  // One per list: stages built here share its ledger, and nothing carries over to the next list.
  const StageShared shared;
  for (const StageTableRow& row : kStageTable) {
    // Rows are visited in table order, so the list keeps pipeline order whichever settings are on.
    if (row.enabled(config)) stages.push_back(row.make(config, shared));
  }
  return stages;
}

}  // namespace tersify
