/*
 * Encodes and decodes the values that cross the C boundary. WireReader walks an argument buffer
 * with a cursor, and each read fails with a host-facing message when too few bytes remain.
 * lift_provider and lift_preset use it to decode the two optional arguments, then require the
 * buffer to be used up exactly. WireWriter appends big-endian integers and length-prefixed texts
 * to a string. lower_output and write_error_buffer build the success and error records with it,
 * stopping at the first text or list too long to encode.
 */
#include "wire.h"

#include "utf8_check.h"

namespace tersify {

namespace {

EngineError short_buffer(size_t have, size_t need) {
  return EngineError("not enough bytes remaining in buffer (" + std::to_string(have) + " < " +
                     std::to_string(need) + ")");
}

}  // namespace

Result<std::string_view> WireReader::raw(size_t n) {
  // Comparing the remaining count with n, rather than adding n to pos_, means a huge n cannot
  // wrap; on failure pos_ is left unchanged.
  if (remaining() < n) return short_buffer(remaining(), n);
  std::string_view v = bytes_.substr(pos_, n);
  pos_ += n;
  return v;
}

Result<uint8_t> WireReader::u8() {
  auto b = raw(1);
  if (!b) return std::move(b).error();
  return static_cast<uint8_t>((*b)[0]);
}

Result<int32_t> WireReader::i32() {
  auto b = raw(4);
  if (!b) return std::move(b).error();
  uint32_t v = 0;
  // Big-endian assembly: bytes 00 00 01 02 give 258. The final cast reinterprets the bits, so FF
  // FF FF FF gives -1.
  for (char c : *b) v = (v << 8) | static_cast<uint8_t>(c);
  return static_cast<int32_t>(v);
}

Result<bool> WireReader::option_tag() {
  auto tag = u8();
  if (!tag) return std::move(tag).error();
  if (*tag == 0) return false;
  if (*tag == 1) return true;
  // Any other tag, such as 2, is an error rather than being read as present.
  return EngineError("unexpected tag byte for Option");
}

Status WireReader::finish() const {
  if (remaining() == 0) return std::nullopt;
  return EngineError("junk data left in buffer after lifting (count: " + std::to_string(remaining()) + ")");
}

void WireWriter::i32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // Most significant byte first: 258 is written as 00 00 01 02 and -1 as FF FF FF FF.
  for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<uint8_t>(u >> shift));
}

void WireWriter::u64(uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) u8(static_cast<uint8_t>(v >> shift));
}

Status WireWriter::text(std::string_view s) {
  // The check runs before anything is written, so a refused text leaves no length prefix behind.
  // With the default limit the int32 cast below cannot go negative.
  if (s.size() > max_text_) {
    return EngineError("text of " + std::to_string(s.size()) + " bytes is too long to encode");
  }
  i32(static_cast<int32_t>(s.size()));
  out_.append(s);
  return std::nullopt;
}

Status WireWriter::optional_text(const std::optional<std::string>& s) {
  if (!s) {
    u8(0);
    return std::nullopt;
  }
  u8(1);
  return text(*s);
}

Status WireWriter::count(size_t n) {
  if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return EngineError("list of " + std::to_string(n) + " elements is too long to encode");
  }
  i32(static_cast<int32_t>(n));
  return std::nullopt;
}

Result<std::optional<Provider>> lift_provider(std::string_view bytes) {
  WireReader r(bytes);
  auto present = r.option_tag();
  if (!present) return std::move(present).error();
  std::optional<Provider> provider;
  if (*present) {
    auto variant = r.i32();
    if (!variant) return std::move(variant).error();
    // Variant numbers are 1-based, so 0 and anything above 3 are refused.
    switch (*variant) {
      case 1: provider = Provider::OpenAi; break;
      case 2: provider = Provider::Anthropic; break;
      case 3: provider = Provider::Google; break;
      default: return EngineError("Invalid Provider enum value: " + std::to_string(*variant));
    }
  }
  // Trailing bytes fail the lift: the buffer 00 05 is refused even though its tag says absent.
  if (auto junk = r.finish()) return std::move(*junk);
  return provider;
}

Result<std::optional<std::string>> lift_preset(std::string_view bytes) {
  WireReader r(bytes);
  auto present = r.option_tag();
  if (!present) return std::move(present).error();
  std::optional<std::string> preset;
  if (*present) {
    auto len = r.i32();
    if (!len) return std::move(len).error();
    // Refused before the size_t cast, which would turn -1 into an enormous read request.
    if (*len < 0) return EngineError("negative text length " + std::to_string(*len));
    auto text = r.raw(static_cast<size_t>(*len));
    if (!text) return std::move(text).error();
    // The bytes are checked as UTF-8 before being copied; the message carries the offset that
    // utf8_error_offset reports.
    if (auto bad = utf8_error_offset(*text)) {
      return EngineError("invalid UTF-8 sequence at byte " + std::to_string(*bad));
    }
    preset = std::string(*text);
  }
  if (auto junk = r.finish()) return std::move(*junk);
  return preset;
}

Result<std::string> lower_output(const api::CompressOutput& out, size_t max_text) {
  WireWriter w(max_text);
  // A size estimate only: the request text, room for the fixed fields, and about 64 bytes per
  // stage. The string still grows if this is short.
  w.bytes().reserve(out.request_json.size() + 256 + 64 * out.stages.size());
  if (auto e = w.text(out.request_json)) return std::move(*e);
  if (auto e = w.text(out.provider)) return std::move(*e);
  if (auto e = w.optional_text(out.model)) return std::move(*e);
  if (auto e = w.text(out.tokenizer_label)) return std::move(*e);
  w.boolean(out.tokenizer_exact);
  w.u64(out.input_tokens_before);
  w.u64(out.input_tokens_after);
  w.u64(out.frozen_input_tokens);
  w.boolean(out.output_shaped);
  // The field order here is the wire layout the host decodes, and the count must come before the
  // stages it counts.
  if (auto e = w.count(out.stages.size())) return std::move(*e);
  for (const api::StageReport& s : out.stages) {
    if (auto e = w.text(s.name)) return std::move(*e);
    w.boolean(s.applied);
    w.u64(s.tokens_before);
    w.u64(s.tokens_after);
    if (auto e = w.optional_text(s.note)) return std::move(*e);
  }
  return std::move(w.bytes());
}

Result<std::string> write_error_buffer(const api::TersifyError& error) {
  WireWriter w;
  switch (error.kind) {
    case api::TersifyError::Kind::Compress: w.i32(1); break;
    case api::TersifyError::Kind::UnknownPreset: w.i32(2); break;
    case api::TersifyError::Kind::Internal:
      return EngineError("an internal failure has no error encoding");
  }
  if (auto e = w.text(error.text)) return std::move(*e);
  return std::move(w.bytes());
}

}  // namespace tersify
