// Stop-word lists (function words only) compiled in as constant data and keyed by
// two-letter language code ("en", "de", "zh"...).
#pragma once

#include <span>
#include <string_view>
#include <unordered_set>

namespace tersify {

using StopWordSet = std::unordered_set<std::string_view>;

// The list for `code` in its published order; empty for a code without a list.
std::span<const std::string_view> stop_word_list(std::string_view code);

// The list for `code` as a set, built once per process and then only read; English
// for a code without a list.
const StopWordSet& stop_word_set(std::string_view code);

}  // namespace tersify
