#include "digit_bpe.h"

#include "bpe.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace tersify {

namespace {

constexpr uint32_t kNoRank = RankTable::kNoRank;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Trie symbol of a byte of a digit run.
constexpr int kSpace = 10;
inline int symbol(char c) { return c == ' ' ? kSpace : c - '0'; }

// Spelled like a token of a digit run: digits, or a space then digits, or a space.
bool digit_token_bytes(std::string_view t) {
  if (t.empty() || t.size() > 255) return false;
  if (t[0] != ' ' && !is_digit(t[0])) return false;
  for (size_t i = 1; i < t.size(); ++i)
    if (!is_digit(t[i])) return false;
  return true;
}

}  // namespace

bool DigitRunMerger::applies(std::string_view chunk) {
  size_t i = !chunk.empty() && chunk[0] == ' ' ? 1 : 0;
  if (i == chunk.size()) return false;
  for (; i < chunk.size(); ++i)
    if (!is_digit(chunk[i])) return false;
  return true;
}

std::unique_ptr<DigitRunMerger> DigitRunMerger::build(const RankTable& ranks) {
  for (char c : std::string_view("0123456789 "))
    if (ranks.rank(&c, 1) == kNoRank) return nullptr;
  std::unique_ptr<DigitRunMerger> m(new DigitRunMerger());
  Node empty;
  for (int32_t& c : empty.child) c = -1;
  empty.token = -1;
  m->nodes_.push_back(empty);

  // Merges t's own bytes as a chunk of them would; on_step(rank, starts) after each
  // merge. True when they merge back into t.
  std::vector<uint32_t> starts;
  auto merge_alone = [&](std::string_view t, auto&& on_step) {
    starts.clear();
    for (uint32_t i = 0; i <= t.size(); ++i) starts.push_back(i);
    for (;;) {
      uint32_t best = kNoRank;
      size_t at = 0;
      for (size_t i = 0; i + 2 < starts.size(); ++i) {
        const uint32_t pr = ranks.rank(t.data() + starts[i], starts[i + 2] - starts[i]);
        if (pr < best) {
          best = pr;
          at = i;
        }
      }
      if (best == kNoRank) break;
      starts.erase(starts.begin() + static_cast<std::ptrdiff_t>(at) + 1);
      on_step(best);
    }
    return starts.size() == 2;
  };

  // The sound tokens, shortest first, in the trie. Tokens that never merge back into
  // themselves cannot be a part of a run.
  std::vector<uint32_t> shaped, sound;
  for (uint32_t r = 0; r < ranks.end_rank(); ++r) {
    const std::string_view t = ranks.token(r);
    if (!digit_token_bytes(t)) continue;
    shaped.push_back(r);
    if (merge_alone(t, [](uint32_t) {})) sound.push_back(r);
  }
  std::stable_sort(sound.begin(), sound.end(), [&](uint32_t x, uint32_t y) {
    return ranks.token(x).size() < ranks.token(y).size();
  });
  for (uint32_t r : sound) {
    const std::string_view t = ranks.token(r);
    const int32_t id = static_cast<int32_t>(m->tokens_.size());
    Token tok{};
    tok.rank = r;
    tok.len = static_cast<uint8_t>(t.size());
    tok.first_byte = static_cast<uint8_t>(symbol(t.front()));
    tok.last_byte = static_cast<uint8_t>(symbol(t.back()));
    tok.shorter = -1;
    m->tokens_.push_back(tok);
    if (tok.len <= 2) m->short_ = static_cast<size_t>(id) + 1;
    size_t node = 0;
    for (char c : std::string(t.rbegin(), t.rend())) {
      if (m->nodes_[node].child[symbol(c)] < 0) {
        m->nodes_[node].child[symbol(c)] = static_cast<int32_t>(m->nodes_.size());
        m->nodes_.push_back(empty);
      }
      node = static_cast<size_t>(m->nodes_[node].child[symbol(c)]);
    }
    m->nodes_[node].token = id;
  }
  if (m->tokens_.size() >= 0xFFFF) return nullptr;
  for (char c : std::string_view("0123456789 ")) {
    m->single_[symbol(c)] = m->find(std::string_view(&c, 1));
    if (m->single_[symbol(c)] < 0) return nullptr;
  }

  // Histories, as the merges that grow each end. Every part of a sound token's
  // history is itself sound (its bytes merged alone, untouched by their neighbours).
  // Merges in rank order make only these matter when two tokens meet; all published
  // vocabularies have them, and a table without them keeps pair-by-pair merging.
  bool usable = true;
  std::vector<Edge> heads;
  for (Token& tok : m->tokens_) {
    const std::string_view t = ranks.token(tok.rank);
    heads.clear();
    tok.tail = static_cast<uint32_t>(m->edges_.size());
    size_t first_len = 1, last_len = 1;
    uint32_t previous = 0;
    merge_alone(t, [&](uint32_t rank) {
      if (rank < previous) usable = false;
      previous = rank;
      if (starts[1] != first_len) {
        first_len = starts[1];
        heads.push_back({rank, m->find(t.substr(0, first_len))});
        if (heads.back().part < 0) usable = false;
      }
      if (t.size() - starts[starts.size() - 2] != last_len) {
        last_len = t.size() - starts[starts.size() - 2];
        m->edges_.push_back({rank, m->find(t.substr(t.size() - last_len))});
        if (m->edges_.back().part < 0) usable = false;
      }
    });
    tok.tail_count = static_cast<uint8_t>(m->edges_.size() - tok.tail);
    tok.head = static_cast<uint32_t>(m->edges_.size());
    tok.head_count = static_cast<uint8_t>(heads.size());
    m->edges_.insert(m->edges_.end(), heads.begin(), heads.end());
    size_t node = 0;
    for (size_t i = t.size() - 1; i > 0; --i) {
      node = static_cast<size_t>(m->nodes_[node].child[symbol(t[i])]);
      if (m->nodes_[node].token >= 0) tok.shorter = m->nodes_[node].token;
    }
  }
  if (!usable) return nullptr;

  // Every token two sound tokens spell together.
  std::vector<std::pair<uint64_t, uint32_t>> pairs;
  for (uint32_t r : shaped) {
    const std::string_view t = ranks.token(r);
    for (size_t k = 1; k < t.size(); ++k) {
      const int32_t x = m->find(t.substr(0, k)), y = m->find(t.substr(k));
      if (x >= 0 && y >= 0)
        pairs.push_back({uint64_t{static_cast<uint32_t>(x)} << 16 | static_cast<uint32_t>(y), r});
    }
  }
  m->dense_.assign(m->short_ * m->short_, kNoRank);
  size_t cap = 16;
  m->shift_ = 60;
  while (cap < pairs.size() * 3) {
    cap *= 2;
    --m->shift_;
  }
  m->mask_ = cap - 1;
  m->joined_.assign(cap, ~uint64_t{0});
  for (const auto& [key, r] : pairs) {
    const size_t x = key >> 16, y = key & 0xFFFF;
    Token& left = m->tokens_[x];
    left.follows |= static_cast<uint16_t>(1u << m->tokens_[y].first_byte);
    left.reach = std::max<uint8_t>(left.reach, static_cast<uint8_t>(ranks.token(r).size()));
    if (x < m->short_ && y < m->short_) {
      m->dense_[x * m->short_ + y] = r;
      continue;
    }
    size_t i = (key * 0x9E3779B97F4A7C15ull) >> m->shift_;
    while (m->joined_[i] != ~uint64_t{0}) i = (i + 1) & m->mask_;
    m->joined_[i] = key << 32 | r;
  }

  m->small_ = 0;
  while (m->small_ < m->tokens_.size() && m->tokens_[m->small_].len <= 3) ++m->small_;
  m->row_words_ = (m->small_ + 63) / 64;
  m->rows_.assign(m->small_ * m->row_words_, 0);
  m->row_ready_.reset(new std::atomic<bool>[m->small_]);
  for (size_t a = 0; a < m->small_; ++a) m->row_ready_[a].store(false, std::memory_order_relaxed);
  m->row_once_.reset(new std::once_flag[m->small_]);

  // The longest sound token that four digits end with, straight from their value, and
  // whether a longer one may end with them (then the trie decides).
  m->by_four_.assign(10000, -1);
  for (size_t k = 0; k < 10000; ++k) {
    const char four[4] = {static_cast<char>('0' + k / 1000), static_cast<char>('0' + k / 100 % 10),
                          static_cast<char>('0' + k / 10 % 10), static_cast<char>('0' + k % 10)};
    int32_t best = -1;
    size_t node = 0;
    bool deeper = false;
    for (size_t i = 0; i < 4; ++i) {
      const int32_t next = m->nodes_[node].child[symbol(four[3 - i])];
      if (next < 0) break;
      node = static_cast<size_t>(next);
      if (m->nodes_[node].token >= 0) best = m->nodes_[node].token;
      if (i == 3)
        for (int32_t child : m->nodes_[node].child) deeper = deeper || child >= 0;
    }
    m->by_four_[k] = deeper ? kDeeper : best;
  }
  return m;
}

int32_t DigitRunMerger::find(std::string_view t) const {
  size_t node = 0;
  for (size_t i = t.size(); i-- > 0;) {
    if (t[i] != ' ' && !is_digit(t[i])) return -1;
    const int32_t next = nodes_[node].child[symbol(t[i])];
    if (next < 0) return -1;
    node = static_cast<size_t>(next);
  }
  return nodes_[node].token;
}

[[gnu::always_inline]] inline int32_t DigitRunMerger::longest(const char* run, size_t end) const {
  if (end > 4 || (end == 4 && run[0] != ' ')) {
    const char* p = run + end - 4;
    const int32_t t = by_four_[static_cast<size_t>((p[0] - '0') * 1000 + (p[1] - '0') * 100 +
                                                   (p[2] - '0') * 10 + (p[3] - '0'))];
    if (t != kDeeper) return t;
  }
  int32_t best = -1;
  size_t node = 0;
  for (size_t i = end; i-- > 0;) {
    const int32_t next = nodes_[node].child[symbol(run[i])];
    if (next < 0) break;
    node = static_cast<size_t>(next);
    if (nodes_[node].token >= 0) best = nodes_[node].token;
  }
  return best;
}

[[gnu::always_inline]] inline bool DigitRunMerger::compatible(int32_t a, int32_t b) const {
  const size_t x = static_cast<size_t>(a), y = static_cast<size_t>(b);
  if (x < small_ && y < small_ && tokens_[x].first_byte != kSpace) {
    if (!row_ready_[x].load(std::memory_order_acquire)) fill_row(x);
    return rows_[x * row_words_ + (y >> 6)] >> (y & 63) & 1;
  }
  return replay(a, b);
}

void DigitRunMerger::fill_row(size_t a) const {
  std::call_once(row_once_[a], [&] {
    uint64_t* row = rows_.data() + a * row_words_;
    for (size_t b = 0; b < small_; ++b)
      if (tokens_[b].first_byte != kSpace && replay(static_cast<int32_t>(a), static_cast<int32_t>(b)))
        row[b >> 6] |= uint64_t{1} << (b & 63);
    row_ready_[a].store(true, std::memory_order_release);
  });
}

// Replays merging the two tokens' bytes together. Each side merges in its own order,
// the two interleaved by rank (the left side first on a tie, being further left), and
// the pair across the edge joins once its rank is below the next merge of the left
// side and not above the next of the right side. Merges come in rank order, so only
// the moments just before one end grows need a look: the pair across is the same
// since the last such moment and the next merges' ranks have only grown.
bool DigitRunMerger::replay(int32_t a, int32_t b) const {
  const Token& ta = tokens_[static_cast<size_t>(a)];
  const Token& tb = tokens_[static_cast<size_t>(b)];
  const Edge* ea = edges_.data() + ta.tail;
  const Edge* eb = edges_.data() + tb.head;
  const Edge* const ea_end = ea + ta.tail_count;
  const Edge* const eb_end = eb + tb.head_count;
  int32_t left = single_[ta.last_byte], right = single_[tb.first_byte];
  for (;;) {
    const uint32_t across = joined(left, right);
    if (ea != ea_end && (eb == eb_end || ea->rank <= eb->rank)) {
      if (across < ea->rank) return false;
      left = ea->part;
      ++ea;
    } else if (eb != eb_end) {
      if (across <= eb->rank) return false;
      right = eb->part;
      ++eb;
    } else {
      return across == kNoRank;
    }
  }
}

bool DigitRunMerger::merge(std::string_view chunk, std::vector<uint8_t>& lengths) const {
  const char* p = chunk.data();
  const size_t n = chunk.size();
  const Token* tokens = tokens_.data();
  // Right to left (fewer dead ends on digits than left to right).
  // dead[pos]: no sequence goes on from pos (before the only sequence after it).
  std::vector<uint64_t> dead(n / 64 + 1);
  // The tokens so far, rightmost first, after a first slot that stands for none.
  std::unique_ptr<int32_t[]> path(new int32_t[n + 1]);
  int32_t* top = path.get();
  *top = -1;
  size_t pos = n;
  int32_t t = longest(p, n);
  for (;;) {
    while (t >= 0) {
      const size_t start = pos - tokens[t].len;
      if (!(dead[start >> 6] >> (start & 63) & 1) && (*top < 0 || compatible(t, *top))) break;
      t = tokens[t].shorter;
    }
    if (t >= 0) {
      *++top = t;
      pos -= tokens[t].len;
      if (pos == 0) break;
      t = longest(p, pos);
      continue;
    }
    if (top == path.get()) return false;
    dead[pos >> 6] |= uint64_t{1} << (pos & 63);
    t = *top--;
    pos += tokens[t].len;
    t = tokens[t].shorter;
  }
  for (const int32_t* id = top; id > path.get(); --id) lengths.push_back(tokens[*id].len);
  return true;
}

}  // namespace tersify
