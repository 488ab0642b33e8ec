/*
 * Turns one compress call into an api::CompressResult. compress_with picks the configuration (the
 * named preset, or the resolved one when no preset is given) and runs the supplied pipeline
 * function. It then maps an unknown preset to UnknownPreset, an engine error to Compress and any
 * exception to Internal. A successful PipelineOutput is moved field by field into the exported
 * api::CompressOutput, with the provider turned into its name. The pipeline is a function pointer,
 * so each caller chooses what actually runs.
 */
#include "compress.h"

#include <exception>
#include <utility>

#include "resolve.h"

namespace tersify {

namespace {

// Building the message may itself run out of memory; the short fallback does not allocate.
api::TersifyError internal_error(const char* what) noexcept {
  // If copying `what` into the error text throws, the catch falls back to the fixed message, so
  // this function itself never throws.
  try {
    return api::TersifyError{api::TersifyError::Kind::Internal, what};
  } catch (...) {
    return api::TersifyError{api::TersifyError::Kind::Internal, "Unknown panic!"};
  }
}

}  // namespace

// The strings are moved out of `out`, so the PipelineOutput is left with moved-from fields and
// should not be read afterwards.
api::CompressOutput to_compress_output(PipelineOutput&& out) {
  api::CompressOutput r;
  r.request_json = std::move(out.request_json);
  r.provider = std::string(provider_name(out.provider));
  r.model = std::move(out.model);
  r.tokenizer_label = std::move(out.tokenizer_label);
  r.tokenizer_exact = out.tokenizer_exact;
  r.input_tokens_before = out.input_tokens_before;
  r.input_tokens_after = out.input_tokens_after;
  r.frozen_input_tokens = out.frozen_input_tokens;
  r.output_shaped = out.output_shaped;
  // Reserving first lets the loop append without reallocating; each stage's name and note are
  // moved, and its counts and flag are copied.
  r.stages.reserve(out.stages.size());
  for (StageReport& s : out.stages) {
    r.stages.push_back(api::StageReport{std::move(s.name), s.applied, s.tokens_before, s.tokens_after,
                                        std::move(s.note)});
  }
  return r;
}

Provider to_engine_provider(api::Provider p) {
  switch (p) {
    case api::Provider::OpenAi: return Provider::OpenAi;
    case api::Provider::Anthropic: return Provider::Anthropic;
    case api::Provider::Google: return Provider::Google;
  }
  // Reached only for a value outside the three listed enumerators, which then falls back to
  // OpenAi.
  return Provider::OpenAi;
}

Result<PipelineOutput> resolve_config_and_compress(std::string_view input, std::optional<Provider> provider,
                                                   PipelineFn run) {
  return run(input, provider, resolve_config_with_warning());
}

api::CompressResult compress_with(std::string_view input, std::optional<Provider> provider,
                                  std::optional<std::string_view> preset, PipelineFn run) noexcept {
  try {
    // Holds the result of either branch, so the error check and the conversion below are written
    // once.
    std::optional<Result<PipelineOutput>> ran;
    if (preset) {
      auto config = preset_config(*preset);
      if (!config) {
        return api::TersifyError{api::TersifyError::Kind::UnknownPreset, std::string(*preset)};
      }
      ran.emplace(run(input, provider, *config));
    } else {
      ran.emplace(resolve_config_and_compress(input, provider, run));
    }
    // The error is checked before value() is taken, so value() is only reached on success.
    if (!ran->ok()) return api::TersifyError{api::TersifyError::Kind::Compress, ran->error().full_text()};
    return to_compress_output(std::move(*ran).value());
  } catch (const std::exception& e) {
    return internal_error(e.what());
  } catch (...) {
    return internal_error("Unknown panic!");
  }
}

}  // namespace tersify
