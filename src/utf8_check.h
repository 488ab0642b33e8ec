// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tersify {

// Byte offset of the first invalid sequence, or nullopt when `text` is valid UTF-8.
std::optional<size_t> utf8_error_offset(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return !utf8_error_offset(text); }

}  // namespace tersify
