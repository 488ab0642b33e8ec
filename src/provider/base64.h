// Strict base64 with the standard alphabet (RFC 4648 section 4).
//
// Decoding accepts only what an encoder writes: length a multiple of four, "="
// padding exactly where it belongs, zero trailing bits, no whitespace anywhere and
// no URL-safe characters. Anything else is rejected rather than guessed at, so a
// text that decodes here re-encodes to the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tersify {

// The bytes of `text`, or nullopt when it is not canonical padded base64.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

// Padded base64 of `bytes`, without line breaks.
std::string base64_encode(std::span<const uint8_t> bytes);

}  // namespace tersify
