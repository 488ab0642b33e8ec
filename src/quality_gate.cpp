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

std::vector<std::string_view> context_texts_outside_query(const Request& request,
                                                          const ProviderAdapter& adapter) {
  const Json& body = request.body;
  const std::vector<ContentPointer> pointers = adapter.content_pointers(body);
  const std::optional<uint64_t> turn = last_user_turn(body, pointers, adapter);
  std::vector<std::string_view> out;
  PointerCursor cursor(body);
  for (const ContentPointer& p : pointers) {
    if (in_query_turn(turn, p)) continue;
    const Json* v = cursor.resolve(p);
    if (v && v->is_string()) out.emplace_back(v->as_string());
  }
  return out;
}

std::string context_outside_query(const Request& request, const ProviderAdapter& adapter) {
  std::string out;
  bool first = true;
  for (std::string_view t : context_texts_outside_query(request, adapter)) {
    if (!first) out += ' ';
    first = false;
    out += t;
  }
  return out;
}

namespace {

// The words of texts joined with one space between neighbours, fed to `f` without building the
// joined text. A text whose first byte is ASCII other than a space starts after a word
// break that nothing before it can undo, so it is segmented on its own; any other text
// (empty, leading space, leading non-ASCII character that may attach to the space) is
// joined to what precedes it, as in the joined text.
template <class F>
void for_each_joined_word(const std::vector<std::string_view>& texts, F&& f) {
  std::string joined;
  std::string_view piece;
  bool owned = false;
  auto flush = [&] {
    for_each_lowercase_word(owned ? std::string_view(joined) : piece, f);
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string_view t = texts[i];
    const bool own_start = i == 0 || (!t.empty() && static_cast<unsigned char>(t[0]) < 0x80 && t[0] != ' ');
    if (own_start) {
      if (i > 0) flush();
      piece = t;
      owned = false;
      continue;
    }
    if (!owned) {
      joined.assign(piece);
      owned = true;
    }
    joined += ' ';
    joined += t;
  }
  if (!texts.empty()) flush();
}

template <class Before, class After>
double coverage_of(Before&& before, After&& after, const std::vector<std::string>& query) {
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
  before([&](std::string_view w) {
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
  after([&](std::string_view w) {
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

}  // namespace

double query_coverage(std::string_view before, std::string_view after,
                      const std::vector<std::string>& query) {
  return coverage_of([&](auto&& f) { for_each_lowercase_word(before, f); },
                     [&](auto&& f) { for_each_lowercase_word(after, f); }, query);
}

double query_coverage(const std::vector<std::string_view>& before,
                      const std::vector<std::string_view>& after,
                      const std::vector<std::string>& query) {
  return coverage_of([&](auto&& f) { for_each_joined_word(before, f); },
                     [&](auto&& f) { for_each_joined_word(after, f); }, query);
}

WordPairSet word_bigrams(const std::vector<std::string>& words) {
  WordPairSet out;
  for (size_t i = 0; i + 1 < words.size(); ++i) out.emplace(words[i], words[i + 1]);
  return out;
}

}  // namespace tersify
