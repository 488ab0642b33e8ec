// Buffer management exported to hosts. Hosts allocate argument buffers here and the
// library releases them, so both sides use the same allocator.
#include <cstdint>
#include <string_view>

#include "buffer.h"
#include "tersify/tersify.h"

using tersify::kEmptyBuffer;

extern "C" TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_alloc(uint64_t size, RustCallStatus* status) {
  auto buf = tersify::allocate_buffer(size);
  if (!buf) {
    tersify::set_status_unexpected(status, buf.error().message());
    return kEmptyBuffer;
  }
  tersify::set_status_ok(status);
  return *buf;
}

extern "C" TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_from_bytes(ForeignBytes bytes,
                                                                      RustCallStatus* status) {
  // ForeignBytes carries a signed length; a negative one is refused before the size_t cast could
  // turn it into a huge size.
  if (bytes.len < 0) {
    tersify::set_status_unexpected(status, "ForeignBytes had a negative length");
    return kEmptyBuffer;
  }
  // A null pointer is accepted only with length zero, which gives an empty view; null with a
  // length of 5 would be read from.
  if (bytes.data == nullptr && bytes.len != 0) {
    tersify::set_status_unexpected(status, "null ForeignBytes had non-zero length");
    return kEmptyBuffer;
  }
  auto buf = tersify::buffer_from(std::string_view(reinterpret_cast<const char*>(bytes.data),
                                                   static_cast<size_t>(bytes.len)));
  if (!buf) {
    tersify::set_status_unexpected(status, buf.error().message());
    return kEmptyBuffer;
  }
  tersify::set_status_ok(status);
  return *buf;
}

extern "C" TERSIFY_EXPORT void ffi_tersify_rustbuffer_free(RustBuffer buf, RustCallStatus* status) {
  if (auto bad = tersify::check_buffer(buf)) {
    // Not ours to release: freeing a pointer of unknown origin would corrupt the heap.
    tersify::set_status_unexpected(status, bad->message());
    return;
  }
  tersify::release_buffer(buf);
  tersify::set_status_ok(status);
}

extern "C" TERSIFY_EXPORT RustBuffer ffi_tersify_rustbuffer_reserve(RustBuffer buf, uint64_t additional,
                                                                   RustCallStatus* status) {
  if (auto bad = tersify::check_buffer(buf)) {
    tersify::set_status_unexpected(status, bad->message());
    return kEmptyBuffer;
  }
  // Both guards run before the addition. The first stops buf.len + additional from wrapping in
  // uint64_t, and the second stops a size that realloc cannot take where size_t is narrower. On
  // overflow the buffer is released, because ownership came with the call.
  if (additional > UINT64_MAX - buf.len || buf.len + additional > SIZE_MAX) {
    tersify::release_buffer(buf);
    tersify::set_status_unexpected(status, "RustBuffer reserve overflowed");
    return kEmptyBuffer;
  }
  const uint64_t wanted = buf.len + additional;
  // With len 10, capacity 16 and additional 4, wanted is 14, which fits, so the same buffer comes
  // back untouched; len never changes in this function.
  if (wanted <= buf.capacity) {
    tersify::set_status_ok(status);
    return buf;
  }
  void* p = std::realloc(buf.data, static_cast<size_t>(wanted));
  if (p == nullptr) {
    // The buffer was handed over with the call; it is released rather than leaked.
    tersify::release_buffer(buf);
    tersify::set_status_unexpected(status, "out of memory");
    return kEmptyBuffer;
  }
  buf.data = static_cast<uint8_t*>(p);
  // Capacity grows to exactly len + additional with no slack, so a series of small reserves
  // reallocates each time.
  buf.capacity = wanted;
  tersify::set_status_ok(status);
  return buf;
}
