/*
 * Looks up compiled-in stop-word lists by language code with a binary search, which needs kLists
 * sorted by code. A list becomes a hash set only when first requested. Each set has its own
 * once_flag, so concurrent first calls build it once and later calls only read it.
 */
#include "stopwords.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

#include "stopword_data.h"

namespace tersify {
namespace {

constexpr size_t kListCount = std::size(stopword_data::kLists);

const stopword_data::List* find_list(std::string_view code) {
  const auto* begin = std::begin(stopword_data::kLists);
  const auto* end = std::end(stopword_data::kLists);
  const auto* it = std::lower_bound(begin, end, code, [](const stopword_data::List& l, std::string_view c) {
    return l.code < c;
  });
  return it != end && it->code == code ? it : nullptr;
}

// Sets are built on first request of each language only: most processes need two or three.
struct SetTable {
  std::array<std::once_flag, kListCount> once;
  std::array<StopWordSet, kListCount> sets;
};

SetTable& set_table() {
  static SetTable table;
  return table;
}

}  // namespace

std::span<const std::string_view> stop_word_list(std::string_view code) {
  const auto* list = find_list(code);
  if (!list) return {};
  return {list->words, list->count};
}

const StopWordSet& stop_word_set(std::string_view code) {
  const auto* list = find_list(code);
  if (!list) list = find_list("en");
  // The list's position in kLists indexes both its flag and its set.
  size_t index = static_cast<size_t>(list - std::begin(stopword_data::kLists));
  SetTable& table = set_table();
  std::call_once(table.once[index], [&] {
    table.sets[index] = StopWordSet(list->words, list->words + list->count);
  });
  return table.sets[index];
}

}  // namespace tersify
