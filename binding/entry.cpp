// The exported entry points bound to the real pipeline.
#include "call.h"
#include "compress.h"
#include "tersify/tersify.h"
#include "tersify/tersify.hpp"

// The C symbol for hosts hands everything to call_compress bound to the real run_pipeline, so
// call_compress's status code rules apply unchanged.
extern "C" TERSIFY_EXPORT RustBuffer uniffi_tersify_fn_func_compress(RustBuffer input, RustBuffer provider,
                                                                    RustBuffer preset, RustCallStatus* status) {
  return tersify::call_compress(input, provider, preset, status, &tersify::run_pipeline);
}

namespace tersify::api {

// The public provider enum is mapped to the engine one only when present; an absent provider stays
// absent.
CompressResult compress(std::string_view input, std::optional<Provider> provider,
                        std::optional<std::string_view> preset) noexcept {
  std::optional<tersify::Provider> engine_provider;
  if (provider) engine_provider = to_engine_provider(*provider);
  return compress_with(input, engine_provider, preset, &tersify::run_pipeline);
}

}  // namespace tersify::api
