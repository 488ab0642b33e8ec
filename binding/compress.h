// compress: the one exported operation, as C++ values. The C entry point and the C++ API
// both run through compress_with; tests pass their own pipeline.
#pragma once

#include <optional>
#include <string_view>

#include "config.h"
#include "error.h"
#include "pipeline.h"
#include "provider/request.h"
#include "tersify/tersify.hpp"

namespace tersify {

using PipelineFn = Result<PipelineOutput> (*)(std::string_view input, std::optional<Provider> provider,
                                              const DenseConfig& config);

// The exported record of a pipeline run; the artifacts are dropped.
api::CompressOutput to_compress_output(PipelineOutput&& out);

Provider to_engine_provider(api::Provider p);

// Configuration resolution for a call without a preset (environment, file, defaults; a
// problem is one warning line on standard error), then the pipeline.
Result<PipelineOutput> resolve_config_and_compress(std::string_view input, std::optional<Provider> provider,
                                                   PipelineFn run = &run_pipeline);

// With a preset: that preset, or UnknownPreset with the name as passed. Without one:
// resolve_config_and_compress. An engine error becomes Compress with its full text; any
// unexpected failure (an exception, out of memory) becomes Internal and never escapes.
api::CompressResult compress_with(std::string_view input, std::optional<Provider> provider,
                                  std::optional<std::string_view> preset, PipelineFn run) noexcept;

}  // namespace tersify
