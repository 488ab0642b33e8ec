// The binding layer's byte encoding: big-endian integers, int32 length-prefixed texts,
// optional values behind a tag byte (0 absent, 1 present), lists behind an int32 count,
// enums as 1-based int32 variant numbers.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "provider/request.h"
#include "tersify/tersify.hpp"

namespace tersify {

// Reads values from one argument buffer. Errors carry the host-facing messages.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : bytes_(bytes) {}

  Result<uint8_t> u8();
  Result<int32_t> i32();
  Result<std::string_view> raw(size_t n);
  // Tag byte of an optional: true when a value follows.
  Result<bool> option_tag();
  size_t remaining() const { return bytes_.size() - pos_; }
  // Fails when bytes are left after the value.
  Status finish() const;

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// Appends encoded values. A text longer than `max_text` bytes cannot be encoded.
class WireWriter {
 public:
  explicit WireWriter(size_t max_text = std::numeric_limits<int32_t>::max()) : max_text_(max_text) {}

  void u8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void i32(int32_t v);
  void u64(uint64_t v);
  Status text(std::string_view s);
  Status optional_text(const std::optional<std::string>& s);
  Status count(size_t n);

  std::string& bytes() { return out_; }

 private:
  std::string out_;
  size_t max_text_;
};

// Lifts the `provider` argument: an optional Provider.
Result<std::optional<Provider>> lift_provider(std::string_view bytes);

// Lifts the `preset` argument: an optional UTF-8 text.
Result<std::optional<std::string>> lift_preset(std::string_view bytes);

// Encodes the result of a successful call.
Result<std::string> lower_output(const api::CompressOutput& out,
                                 size_t max_text = std::numeric_limits<int32_t>::max());

// Encodes a TersifyError for status code 1: variant 1 Compress {detail} or
// 2 UnknownPreset {name}. An Internal error has no encoding and is refused.
Result<std::string> write_error_buffer(const api::TersifyError& error);

}  // namespace tersify
