// Quality gate: keeps a reducing stage from cutting away what the user's last message
// is about.
//
// The query is the word list of the last user turn's short texts, built once per call
// before any stage. After a gated stage the driver compares the context outside that
// turn before and after the stage: query_coverage is the share of the query-related
// words and neighbouring-word pairs of the old context that the new one still holds.
// The driver reverts the stage below 0.5.
//
// The query turn: the turn of last_user_turn; without any user turn, the texts that
// lie in no numbered turn (system prompts, instructions) take its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "provider/request.h"

namespace tersify {

// Texts longer than this (in Unicode scalar values) never feed the query.
inline constexpr size_t kMaxQueryTextChars = 599;

// Below this coverage a gated stage is reverted.
inline constexpr double kMinQueryCoverage = 0.5;

// The largest turn index among the pointers whose role is User; pointers without a
// turn index are passed over. None when there is no such pointer.
std::optional<uint64_t> last_user_turn(const Json& body,
                                       const std::vector<ContentPointer>& pointers,
                                       const ProviderAdapter& adapter);

// Whether a pointer lies in the query turn, `query_turn` being last_user_turn: the
// texts of that turn, or without one the texts that lie in no numbered turn.
bool in_query_turn(const std::optional<uint64_t>& query_turn, std::string_view pointer);

// lowercase_words of the query turn's strings of at most kMaxQueryTextChars
// characters, each followed by one space. Empty when there is none.
std::vector<std::string> query_words(const Json& body, const ProviderAdapter& adapter);

// The strings outside the query turn (frozen ones included), in pointer order, joined
// with one space. Every text of the query turn is left out, short or long.
std::string context_outside_query(const Request& request, const ProviderAdapter& adapter);

// The same strings as views into the request's body, unjoined.
std::vector<std::string_view> context_texts_outside_query(const Request& request,
                                                          const ProviderAdapter& adapter);

// Share, in [0, 1], of the distinct words of `before` that are query words, and of the
// distinct neighbouring pairs of `before` that contain one, which `after` still holds
// (a word anywhere, a pair as neighbours). 1.0 when `before` holds no word or no
// query-related word or pair. `query` is expected to be non-empty.
double query_coverage(std::string_view before, std::string_view after,
                      const std::vector<std::string>& query);

// query_coverage of the texts joined with one space between neighbours, without
// joining them.
double query_coverage(const std::vector<std::string_view>& before,
                      const std::vector<std::string_view>& after,
                      const std::vector<std::string>& query);

using WordPair = std::pair<std::string_view, std::string_view>;

struct WordPairHash {
  size_t operator()(const WordPair& p) const noexcept;
};

using WordPairSet = std::unordered_set<WordPair, WordPairHash>;

// The distinct pairs of neighbouring words (positions i and i + 1); empty for fewer
// than two words. The pairs view the strings of `words`, which must outlive the set.
WordPairSet word_bigrams(const std::vector<std::string>& words);

}  // namespace tersify
