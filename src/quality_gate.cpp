#include "quality_gate.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <functional>

#include "pointer_cursor.h"
#include "words.h"

namespace tersify {

namespace {

// Unicode scalar values of a UTF-8 text: every byte that does not continue a sequence.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

bool in_query_turn(const std::optional<uint64_t>& query_turn, std::string_view pointer) {
  std::optional<uint64_t> t = turn_index(pointer);
  if (query_turn && t) return *query_turn == *t;
  return !query_turn && !t;
}

}  // namespace

size_t WordPairHash::operator()(const WordPair& p) const noexcept {
  size_t a = std::hash<std::string_view>{}(p.first);
  size_t b = std::hash<std::string_view>{}(p.second);
  return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

std::optional<uint64_t> last_user_turn(const Json& body,
                                       const std::vector<ContentPointer>& pointers,
                                       const ProviderAdapter& adapter) {
  std::optional<uint64_t> last;
  for (const ContentPointer& p : pointers) {
    std::optional<uint64_t> t = turn_index(p);
    if (!t) continue;
    if (adapter.role_at(body, p) != Role::User) continue;
    if (!last || *t > *last) last = t;
  }
  return last;
}

std::vector<std::string> query_words(const Json& body, const ProviderAdapter& adapter) {
  const std::vector<ContentPointer> pointers = adapter.content_pointers(body);
  const std::optional<uint64_t> turn = last_user_turn(body, pointers, adapter);
  std::string buffer;
  PointerCursor cursor(body);
  for (const ContentPointer& p : pointers) {
    if (!in_query_turn(turn, p)) continue;
    const Json* v = cursor.resolve(p);
    if (!v || !v->is_string()) continue;
    const std::string& s = v->as_string();
    if (char_count(s) > kMaxQueryTextChars) continue;
    buffer += s;
    buffer += ' ';
  }
  if (buffer.empty()) return {};
  return lowercase_words(buffer);
}

std::string context_outside_query(const Request& request, const ProviderAdapter& adapter) {
  const Json& body = request.body;
  const std::vector<ContentPointer> pointers = adapter.content_pointers(body);
  const std::optional<uint64_t> turn = last_user_turn(body, pointers, adapter);
  std::string out;
  bool first = true;
  PointerCursor cursor(body);
  for (const ContentPointer& p : pointers) {
    if (in_query_turn(turn, p)) continue;
    const Json* v = cursor.resolve(p);
    if (!v || !v->is_string()) continue;
    if (!first) out += ' ';
    first = false;
    out += v->as_string();
  }
  return out;
}

double query_coverage(std::string_view before, std::string_view after,
                      const std::vector<std::string>& query) {
  std::vector<std::string> q_words;
  for (const std::string& w : query) {
    for (std::string& part : lowercase_words(w)) q_words.push_back(std::move(part));
  }
  const std::unordered_set<std::string_view> q(q_words.begin(), q_words.end());
  // Most words of a long context are not query words; their first byte and length
  // already say so without hashing them.
  std::bitset<256> q_first;
  size_t q_shortest = SIZE_MAX, q_longest = 0;
  for (std::string_view w : q_words) {
    if (w.empty()) continue;
    q_first.set(static_cast<unsigned char>(w[0]));
    q_shortest = std::min(q_shortest, w.size());
    q_longest = std::max(q_longest, w.size());
  }
  auto in_q = [&](std::string_view w) {
    return !w.empty() && w.size() >= q_shortest && w.size() <= q_longest &&
           q_first.test(static_cast<unsigned char>(w[0])) && q.count(w) > 0;
  };

  // The contexts are the whole conversation: their words are looked at one at a time
  // and only the query-related ones are kept. A pair holding one always has a word in q.
  std::unordered_set<std::string> owned;  // node-based: the views below stay valid
  auto own = [&owned](std::string_view w) { return std::string_view(*owned.emplace(w).first); };
  std::unordered_set<std::string_view> t;
  WordPairSet p;
  bool any_word = false;
  std::string prev;
  bool prev_in_q = false;
  for_each_lowercase_word(before, [&](std::string_view w) {
    const bool here = in_q(w);
    if (here) t.insert(own(w));
    if (any_word && (prev_in_q || here)) p.emplace(own(prev), own(w));
    prev.assign(w);
    prev_in_q = here;
    any_word = true;
  });
  if (!any_word) return 1.0;
  if (t.empty() && p.empty()) return 1.0;

  std::unordered_set<std::string_view> t_kept;
  WordPairSet p_kept;
  any_word = false;
  prev_in_q = false;
  for_each_lowercase_word(after, [&](std::string_view w) {
    const bool here = in_q(w);
    if (here) {
      if (auto it = t.find(w); it != t.end()) t_kept.insert(*it);
    }
    if (any_word && (prev_in_q || here)) {
      if (auto it = p.find(WordPair(prev, w)); it != p.end()) p_kept.insert(*it);
    }
    prev.assign(w);
    prev_in_q = here;
    any_word = true;
  });
  const double kept = static_cast<double>(t_kept.size() + p_kept.size());
  return kept / static_cast<double>(t.size() + p.size());
}

WordPairSet word_bigrams(const std::vector<std::string>& words) {
  WordPairSet out;
  for (size_t i = 0; i + 1 < words.size(); ++i) out.emplace(words[i], words[i + 1]);
  return out;
}

}  // namespace tersify
