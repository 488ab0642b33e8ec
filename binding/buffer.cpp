/*
 * Creates, checks and frees the RustBuffers and call statuses exchanged with the host. Allocation
 * uses malloc so that release_buffer can free any buffer the library made, and check_buffer must
 * pass before a host buffer is read or released.
 */
#include "buffer.h"

#include <cstdlib>
#include <cstring>

namespace tersify {

Status check_buffer(const RustBuffer& buf) {
  if (buf.data == nullptr) {
    if (buf.capacity != 0) return EngineError("null RustBuffer had non-zero capacity");
    if (buf.len != 0) return EngineError("null RustBuffer had non-zero length");
    return std::nullopt;
  }
  if (buf.len > buf.capacity) return EngineError("RustBuffer length exceeds capacity");
  return std::nullopt;
}

Result<RustBuffer> allocate_buffer(uint64_t capacity) {
  // Zero capacity never calls malloc, so an empty buffer always has null data.
  if (capacity == 0) return kEmptyBuffer;
  // This is reachable only where size_t is narrower than 64 bits; without it the cast below would
  // truncate.
  if (capacity > SIZE_MAX) return EngineError("out of memory");
  void* p = std::malloc(static_cast<size_t>(capacity));
  if (p == nullptr) return EngineError("out of memory");
  return RustBuffer{capacity, 0, static_cast<uint8_t*>(p)};
}

Result<RustBuffer> buffer_from(std::string_view bytes) {
  auto buf = allocate_buffer(bytes.size());
  if (!buf) return buf;
  if (!bytes.empty()) std::memcpy(buf->data, bytes.data(), bytes.size());
  buf->len = bytes.size();
  return buf;
}

void release_buffer(RustBuffer buf) { std::free(buf.data); }

void set_status_ok(RustCallStatus* status) {
  if (status == nullptr) return;
  status->code = 0;
  status->error_buf = kEmptyBuffer;
}

void set_status_unexpected(RustCallStatus* status, std::string_view message) {
  if (status == nullptr) return;
  status->code = 2;
  auto buf = buffer_from(message);
  status->error_buf = buf ? *buf : kEmptyBuffer;
}

}  // namespace tersify
