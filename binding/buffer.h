// RustBuffer ownership on the library side. Every non-empty buffer the library hands out
// is one malloc block; a buffer with no data must have length 0 and capacity 0.
#pragma once

#include <cstdint>
#include <string_view>

#include "error.h"
#include "tersify/tersify.h"

namespace tersify {

constexpr RustBuffer kEmptyBuffer{0, 0, nullptr};

// Checks the invariants a buffer from a host must hold before its bytes are read or
// released; the error names the fault.
Status check_buffer(const RustBuffer& buf);

// Copies `bytes` into a new buffer (empty when `bytes` is). Fails only when out of memory.
Result<RustBuffer> buffer_from(std::string_view bytes);

// A buffer of `capacity` bytes and length 0.
Result<RustBuffer> allocate_buffer(uint64_t capacity);

// Releases a buffer that passed check_buffer.
void release_buffer(RustBuffer buf);

inline std::string_view buffer_bytes(const RustBuffer& buf) {
  return buf.data == nullptr ? std::string_view()
                             : std::string_view(reinterpret_cast<const char*>(buf.data), buf.len);
}

// Sets status to success; tolerates a null status.
void set_status_ok(RustCallStatus* status);

// Sets status code 2 with `message` as raw UTF-8 in the error buffer (left empty when
// even that allocation fails).
void set_status_unexpected(RustCallStatus* status, std::string_view message);

}  // namespace tersify
