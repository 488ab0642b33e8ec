#include "quality_gate.h"

#include <algorithm>
#include <bitset>
#include <deque>
#include <memory>
#include <cstdint>
#include <functional>

#include "ascii_words.h"
#include "pointer_cursor.h"
#include "unicode_words.h"
#include "words.h"

namespace tersify {

namespace {

// Unicode scalar values of a UTF-8 text: every byte that does not continue a sequence.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

bool in_query_turn(const std::optional<uint64_t>& query_turn, std::string_view pointer) {
  std::optional<uint64_t> t = turn_index(pointer);
  if (query_turn && t) return *query_turn == *t;
  return !query_turn && !t;
}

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

// The raw words (before lowercasing) of texts joined with one space between
// neighbours, fed to `f` without building the joined text. A text whose first byte is
// ASCII other than a space starts after a word break that nothing before it can undo,
// so it is segmented on its own; any other text (empty, leading space, leading non-ASCII
// character that may attach to the space) is joined to what precedes it, as in the
// joined text. Every word view stays valid until the function returns.
template <class F>
void for_each_joined_raw_word(const std::vector<std::string_view>& texts, F&& f) {
  std::deque<std::string> joined;  // never moves its strings: word views stay valid
  std::string_view piece;
  std::unique_ptr<icu::BreakIterator> bi;
  bool owned = false;
  auto flush = [&] { for_each_word_inline(owned ? std::string_view(joined.back()) : piece, bi, f); };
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
      joined.emplace_back(piece);
      owned = true;
    }
    joined.back() += ' ';
    joined.back() += t;
  }
  if (!texts.empty()) flush();
}

// The lowercase form of for_each_lowercase_word.
void lowercase_into(std::string_view w, std::string& out) {
  if (is_all_ascii(w)) {
    out.assign(w);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  } else {
    out = to_lower_full(w);
  }
}

// Walks the raw words of a context and lowercases only those the coverage reads: query
// words and the neighbours of one. Most words of a long context are neither, and an
// ASCII word's lowercase first byte and length already tell.
class QueryWordWalk {
 public:
  explicit QueryWordWalk(const std::vector<std::string>& q_words) : q_(q_words.begin(), q_words.end()) {
    for (std::string_view w : q_words) {
      if (w.empty()) continue;
      first_.set(static_cast<unsigned char>(w[0]));
      shortest_ = std::min(shortest_, w.size());
      longest_ = std::max(longest_, w.size());
    }
  }

  void restart() {
    any_word_ = false;
    prev_in_q_ = false;
  }
  bool any_word() const { return any_word_; }

  // Calls on_word(w) when the word is a query word and on_pair(prev, w) when it or the
  // word before it is one; both lowercased.
  template <class OnWord, class OnPair>
  void step(std::string_view raw, OnWord&& on_word, OnPair&& on_pair) {
    bool lowered = false;
    bool here;
    if (is_all_ascii(raw)) {
      const char c0 = raw.empty() ? '\0' : raw[0];
      const auto first = static_cast<unsigned char>(c0 >= 'A' && c0 <= 'Z' ? c0 + ('a' - 'A') : c0);
      here = !raw.empty() && raw.size() >= shortest_ && raw.size() <= longest_ && first_.test(first);
      if (here) {
        lowercase_into(raw, cur_);
        lowered = true;
        here = q_.count(cur_) > 0;
      }
    } else {
      lowercase_into(raw, cur_);
      lowered = true;
      here = in_q(cur_);
    }
    if (here) on_word(std::string_view(cur_));
    if (any_word_ && (prev_in_q_ || here)) {
      if (!lowered) {
        lowercase_into(raw, cur_);
        lowered = true;
      }
      if (!prev_lowered_) {
        lowercase_into(prev_raw_, prev_);
        prev_lowered_ = true;
      }
      on_pair(std::string_view(prev_), std::string_view(cur_));
    }
    if (lowered) {
      std::swap(prev_, cur_);
      prev_lowered_ = true;
    } else {
      prev_raw_ = raw;
      prev_lowered_ = false;
    }
    prev_in_q_ = here;
    any_word_ = true;
  }

 private:
  bool in_q(std::string_view w) const {
    return !w.empty() && w.size() >= shortest_ && w.size() <= longest_ &&
           first_.test(static_cast<unsigned char>(w[0])) && q_.count(w) > 0;
  }

  std::unordered_set<std::string_view> q_;
  std::bitset<256> first_;
  size_t shortest_ = SIZE_MAX, longest_ = 0;
  std::string cur_, prev_;
  std::string_view prev_raw_;
  bool prev_lowered_ = false;
  bool prev_in_q_ = false;
  bool any_word_ = false;
};

// `before` and `after` call their argument with every raw word of their context, views
// valid until they return.
template <class Before, class After>
double coverage_of(Before&& before, After&& after, const std::vector<std::string>& query) {
  std::vector<std::string> q_words;
  for (const std::string& w : query) {
    for (std::string& part : lowercase_words(w)) q_words.push_back(std::move(part));
  }
  QueryWordWalk walk(q_words);

  // The contexts are the whole conversation: their words are looked at one at a time
  // and only the query-related ones are kept. A pair holding one always has a word in q.
  std::unordered_set<std::string> owned;  // node-based: the views below stay valid
  auto own = [&owned](std::string_view w) { return std::string_view(*owned.emplace(w).first); };
  std::unordered_set<std::string_view> t;
  WordPairSet p;
  before([&](std::string_view raw) {
    walk.step(
        raw, [&](std::string_view w) { t.insert(own(w)); },
        [&](std::string_view a, std::string_view b) { p.emplace(own(a), own(b)); });
  });
  if (!walk.any_word()) return 1.0;
  if (t.empty() && p.empty()) return 1.0;

  std::unordered_set<std::string_view> t_kept;
  WordPairSet p_kept;
  walk.restart();
  after([&](std::string_view raw) {
    walk.step(
        raw,
        [&](std::string_view w) {
          if (auto it = t.find(w); it != t.end()) t_kept.insert(*it);
        },
        [&](std::string_view a, std::string_view b) {
          if (auto it = p.find(WordPair(a, b)); it != p.end()) p_kept.insert(*it);
        });
  });
  const double kept = static_cast<double>(t_kept.size() + p_kept.size());
  return kept / static_cast<double>(t.size() + p.size());
}

}  // namespace

double query_coverage(std::string_view before, std::string_view after,
                      const std::vector<std::string>& query) {
  std::unique_ptr<icu::BreakIterator> bi;
  return coverage_of([&](auto&& f) { for_each_word_inline(before, bi, f); },
                     [&](auto&& f) { for_each_word_inline(after, bi, f); }, query);
}

double query_coverage(const std::vector<std::string_view>& before,
                      const std::vector<std::string_view>& after,
                      const std::vector<std::string>& query) {
  return coverage_of([&](auto&& f) { for_each_joined_raw_word(before, f); },
                     [&](auto&& f) { for_each_joined_raw_word(after, f); }, query);
}

WordPairSet word_bigrams(const std::vector<std::string>& words) {
  WordPairSet out;
  for (size_t i = 0; i + 1 < words.size(); ++i) out.emplace(words[i], words[i + 1]);
  return out;
}

}  // namespace tersify
