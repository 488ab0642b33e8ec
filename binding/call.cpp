/*
 * Implements the exported compress call across the host boundary. call_compress runs call inside a
 * catch-all so no exception escapes. call checks the three argument buffers, decodes provider and
 * preset, runs the pipeline through compress_with, and encodes either the output or the error into
 * a new buffer. Status code 0 means success with the output returned, 1 means an encoded error in
 * error_buf, and 2 carries a raw message. Well-formed argument buffers are owned by the call and
 * freed on every exit.
 */
#include "call.h"

#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "buffer.h"
#include "wire.h"

namespace tersify {

namespace {

// Releases the well-formed argument buffers whatever way the call ends.
class ArgumentBuffers {
 public:
  // Each buffer is checked on its own; only the ones that pass are released later, and the first
  // failure's error is kept.
  ArgumentBuffers(RustBuffer input, RustBuffer provider, RustBuffer preset) : bufs_{input, provider, preset} {
    for (int i = 0; i < 3; ++i) {
      Status bad = check_buffer(bufs_[i]);
      ok_[i] = !bad;
      if (bad && !fault_) fault_ = std::move(bad);
    }
  }
  // This also runs during unwinding, so the buffers are freed before call_compress sets status 2.
  ~ArgumentBuffers() {
    for (int i = 0; i < 3; ++i) {
      if (ok_[i]) release_buffer(bufs_[i]);
    }
  }
  ArgumentBuffers(const ArgumentBuffers&) = delete;
  ArgumentBuffers& operator=(const ArgumentBuffers&) = delete;

  const Status& fault() const { return fault_; }
  std::string_view bytes(int i) const { return buffer_bytes(bufs_[i]); }

 private:
  RustBuffer bufs_[3];
  bool ok_[3] = {false, false, false};
  Status fault_;
};

std::string conversion_failure(std::string_view arg, const EngineError& e) {
  std::string msg = "Failed to convert arg '";
  msg += arg;
  msg += "':\n";
  msg += e.message();
  return msg;
}

// A new buffer holding the encoded bytes; an encoding or allocation failure is
// reported as status 2.
std::optional<RustBuffer> into_buffer(const Result<std::string>& encoded, RustCallStatus* status) {
  if (!encoded) {
    set_status_unexpected(status, encoded.error().message());
    return std::nullopt;
  }
  auto buf = buffer_from(*encoded);
  if (!buf) {
    set_status_unexpected(status, buf.error().message());
    return std::nullopt;
  }
  return *buf;
}

RustBuffer call(RustBuffer input, RustBuffer provider, RustBuffer preset, RustCallStatus* status,
                PipelineFn run) {
  ArgumentBuffers args(input, provider, preset);
  if (args.fault()) {
    set_status_unexpected(status, args.fault()->message());
    return kEmptyBuffer;
  }
  auto lifted_provider = lift_provider(args.bytes(1));
  if (!lifted_provider) {
    set_status_unexpected(status, conversion_failure("provider", lifted_provider.error()));
    return kEmptyBuffer;
  }
  auto lifted_preset = lift_preset(args.bytes(2));
  if (!lifted_preset) {
    set_status_unexpected(status, conversion_failure("preset", lifted_preset.error()));
    return kEmptyBuffer;
  }
  std::optional<std::string_view> preset_name;
  // A present preset decodes to a name; an absent one leaves preset_name empty.
  if (*lifted_preset) preset_name = **lifted_preset;

  api::CompressResult result = compress_with(args.bytes(0), *lifted_provider, preset_name, run);

  if (auto* error = std::get_if<api::TersifyError>(&result)) {
    // Internal errors skip the error encoding and go back as status 2 with their text.
    if (error->kind == api::TersifyError::Kind::Internal) {
      set_status_unexpected(status, error->text);
      return kEmptyBuffer;
    }
    std::optional<RustBuffer> buf = into_buffer(write_error_buffer(*error), status);
    if (!buf) return kEmptyBuffer;
    // With no status to carry it, the encoded error is freed instead of leaking.
    if (status != nullptr) {
      status->code = 1;
      status->error_buf = *buf;
    } else {
      release_buffer(*buf);
    }
    return kEmptyBuffer;
  }

  // The output is encoded before status is set to 0, so an encoding failure leaves status 2.
  std::optional<RustBuffer> buf = into_buffer(lower_output(std::get<api::CompressOutput>(result)), status);
  if (!buf) return kEmptyBuffer;
  set_status_ok(status);
  return *buf;
}

}  // namespace

RustBuffer call_compress(RustBuffer input, RustBuffer provider, RustBuffer preset, RustCallStatus* status,
                         PipelineFn run) noexcept {
  try {
    return call(input, provider, preset, status, run);
  } catch (const std::exception& e) {
    set_status_unexpected(status, e.what());
  } catch (...) {
    set_status_unexpected(status, "Unknown panic!");
  }
  return kEmptyBuffer;
}

}  // namespace tersify
