// Drives the exported C entry the way a host does: three argument buffers made with the
// library's own allocator, the call, and the release of whatever comes back. Any crash,
// leak, hang or sanitizer report is a bug; so is a status code other than 0, 1 or 2, or
// a result that does not decode.
//
// Input layout: byte 0 chooses how the provider argument is made, byte 1 the preset
// argument, and the rest is split between raw argument bytes and the request body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tersify/tersify.h"

namespace {

RustBuffer make(const std::string& bytes) {
  RustCallStatus st{};
  RustBuffer b = ffi_tersify_rustbuffer_from_bytes(
      ForeignBytes{static_cast<int32_t>(bytes.size()), reinterpret_cast<const uint8_t*>(bytes.data())}, &st);
  if (st.code != 0) std::abort();
  return b;
}

void release(RustBuffer b) {
  RustCallStatus st{};
  ffi_tersify_rustbuffer_free(b, &st);
  if (st.code != 0) std::abort();
}

std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

const char* const kPresets[] = {"safe", "lossless", "auto", "cache", "reasoning",
                                "rag",  "code",     "agent", "aggressive"};

// Takes up to `n` bytes from the front of the rest.
std::string take(const uint8_t*& data, size_t& size, size_t n) {
  n = n < size ? n : size;
  std::string s(reinterpret_cast<const char*>(data), n);
  data += n;
  size -= n;
  return s;
}

// Walks a CompressOutput encoding; false when it does not decode exactly.
bool decodes(const uint8_t* p, uint64_t len) {
  uint64_t pos = 0;
  auto need = [&](uint64_t n) { return len - pos >= n; };
  auto i32 = [&](int32_t& v) {
    if (!need(4)) return false;
    v = static_cast<int32_t>((uint32_t(p[pos]) << 24) | (uint32_t(p[pos + 1]) << 16) | (uint32_t(p[pos + 2]) << 8) |
                             uint32_t(p[pos + 3]));
    pos += 4;
    return true;
  };
  auto text = [&] {
    int32_t n;
    if (!i32(n) || n < 0 || !need(uint64_t(n))) return false;
    pos += uint64_t(n);
    return true;
  };
  auto byte01 = [&] {
    if (!need(1) || p[pos] > 1) return false;
    ++pos;
    return true;
  };
  auto opt_text = [&] {
    if (!need(1) || p[pos] > 1) return false;
    return p[pos++] == 0 || text();
  };
  auto u64 = [&] {
    if (!need(8)) return false;
    pos += 8;
    return true;
  };
  if (!text() || !text() || !opt_text() || !text() || !byte01() || !u64() || !u64() || !u64() || !byte01()) {
    return false;
  }
  int32_t stages;
  if (!i32(stages) || stages < 0) return false;
  for (int32_t i = 0; i < stages; ++i) {
    if (!text() || !byte01() || !u64() || !u64() || !opt_text()) return false;
  }
  return pos == len;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // No configuration file or preset from the machine: every run sees the same defaults.
  setenv("TERSIFY_CONFIG", "", 1);
  unsetenv("TERSIFY_PRESET");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t pmode = data[0], smode = data[1];
  data += 2;
  size -= 2;

  std::string provider;
  switch (pmode & 3) {
    case 0: provider = std::string(1, '\0'); break;
    case 1: provider = std::string(1, '\1') + be32((pmode >> 2) % 5); break;  // 0 and 4 are invalid
    default: provider = take(data, size, (pmode >> 2) % 8); break;            // raw bytes
  }
  std::string preset;
  switch (smode & 3) {
    case 0: preset = std::string(1, '\0'); break;
    case 1: {
      std::string name = kPresets[(smode >> 2) % 9];
      if (smode & 0x80) name[0] = static_cast<char>(name[0] - 'a' + 'A');
      preset = std::string(1, '\1') + be32(uint32_t(name.size())) + name;
      break;
    }
    default: preset = take(data, size, (smode >> 2) % 16); break;
  }
  std::string input(reinterpret_cast<const char*>(data), size);

  RustCallStatus st{};
  RustBuffer out = uniffi_tersify_fn_func_compress(make(input), make(provider), make(preset), &st);
  switch (st.code) {
    case 0:
      if (!decodes(out.data, out.len) || st.error_buf.len != 0) std::abort();
      break;
    case 1:
    case 2:
      if (out.len != 0) std::abort();
      break;
    default:
      std::abort();
  }
  release(out);
  release(st.error_buf);
  return 0;
}
