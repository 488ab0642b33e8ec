// Wraps PCRE2 for UTF-8 patterns and subjects. Regex owns one compiled pcre2_code and JIT-compiles
// it where it can. RegexMatch owns match data that is reused across searches. Only after a search
// has hit the JIT stack limit does it also get its own match context and a larger JIT stack.
// search resets the match, sizes the match data for the pattern's captures, runs pcre2_match under
// the shared limits and retries once on stack exhaustion. start, end and group then read the
// ovector of the last successful search on the subject that was stored.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "pattern.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace tersify {

// Generous limits: enough for every legitimate pattern on multi-megabyte subjects,
// while a catastrophic backtrack ends in well under a second.
static constexpr uint32_t kMatchLimit = 10'000'000;
static constexpr uint32_t kDepthLimit = 100'000;
// The upper bound for the JIT stack that grow_jit_stack creates; it starts at 32 KiB.
static constexpr size_t kJitStackMax = 1 << 20;

Result<Regex> Regex::compile(std::string_view pattern, uint32_t flags) {
  // PCRE2_MATCH_INVALID_UTF lets subjects hold invalid UTF-8 without the match returning a UTF
  // error. PCRE2_UCP makes \w, \d and similar classes follow Unicode properties.
  uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (flags & kCaseless) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kDollarEndOnly) options |= PCRE2_DOLLAR_ENDONLY;
  if (flags & kExtended) options |= PCRE2_EXTENDED;
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   options, &err, &err_offset, nullptr);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    // err_offset is the byte position in the pattern where compilation stopped.
    return EngineError("invalid pattern at offset " + std::to_string(err_offset) + ": " +
                       reinterpret_cast<const char*>(buf));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter on failure
  Regex re;
  re.code_ = code;
  // The capture count later sizes the match data: one pair per group, plus one for the whole
  // match.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &re.captures_);
  return re;
}

// A built-in pattern that fails to compile ends the process with a message instead of returning an
// error.
Regex Regex::must_compile(std::string_view pattern, uint32_t flags) {
  auto r = compile(pattern, flags);
  if (!r.ok()) {
    std::fprintf(stderr, "tersify: built-in pattern failed to compile: %s\n",
                 r.error().full_text().c_str());
    std::abort();
  }
  return std::move(r).value();
}

// The moved-from object keeps a null code_, which pcre2_code_free ignores when that object is
// destroyed.
Regex::Regex(Regex&& o) noexcept : code_(o.code_), captures_(o.captures_) { o.code_ = nullptr; }

Regex& Regex::operator=(Regex&& o) noexcept {
  if (this != &o) {
    pcre2_code_free(code_);
    code_ = o.code_;
    captures_ = o.captures_;
    o.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() { pcre2_code_free(code_); }

RegexMatch::RegexMatch() = default;

RegexMatch::~RegexMatch() {
  pcre2_match_data_free(data_);
  pcre2_match_context_free(context_);
  pcre2_jit_stack_free(jit_stack_);
}

// Limits shared by every search. A match context is only read while matching, so one
// process-wide instance serves all threads.
static pcre2_match_context* shared_context() {
  // The context is created once. If creation fails it stays null, and pcre2_match then runs with
  // PCRE2's default limits.
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c) {
      pcre2_set_match_limit(c, kMatchLimit);
      pcre2_set_depth_limit(c, kDepthLimit);
    }
    return c;
  }();
  return ctx;
}

bool RegexMatch::ensure(const Regex& re) {
  // Match data is reallocated only when a pattern needs more pairs than are held, so one
  // RegexMatch can serve several patterns.
  uint32_t need = re.captures_ + 1;
  if (!data_ || pairs_ < need) {
    pcre2_match_data_free(data_);
    data_ = pcre2_match_data_create(need, nullptr);
    pairs_ = need;
  }
  return data_ != nullptr;
}

// The default JIT stack (32 KiB on the machine stack) serves nearly every search; a
// larger one is made only for the search that ran out of it.
bool RegexMatch::grow_jit_stack() {
  // The stack grows at most once per RegexMatch; a second stack-limit failure is reported as no
  // match.
  if (jit_stack_) return false;
  // Copying the shared context carries its match and depth limits over to the larger stack.
  context_ = pcre2_match_context_copy(shared_context());
  jit_stack_ = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
  if (!context_ || !jit_stack_) return false;
  pcre2_jit_stack_assign(context_, nullptr, jit_stack_);
  return true;
}

bool Regex::search(std::string_view subject, size_t start, RegexMatch& m) const {
  // These fields are reset before any early return, so the accessors report no match after a
  // failed call.
  m.ok_ = false;
  m.subject_ = subject;
  if (!code_ || start > subject.size() || !m.ensure(*this)) return false;
  auto run = [&] {
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                       0, m.data_, m.context_ ? m.context_ : shared_context());
  };
  int rc = run();
  // Only the JIT stack error leads to a retry. Any other negative code, including reaching the
  // match limit, ends as no match.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT && m.grow_jit_stack()) rc = run();
  m.ok_ = rc > 0;
  return m.ok_;
}

bool Regex::contains(std::string_view subject) const {
  RegexMatch m;
  return search(subject, 0, m);
}

size_t RegexMatch::start(size_t group) const {
  // A group index beyond the allocated pairs, or a group that did not take part in the match,
  // gives npos; group() turns that into an empty view.
  if (!ok_ || group >= pairs_) return npos;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
  return ov[2 * group] == PCRE2_UNSET ? npos : ov[2 * group];
}

size_t RegexMatch::end(size_t group) const {
  if (!ok_ || group >= pairs_) return npos;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
  return ov[2 * group] == PCRE2_UNSET ? npos : ov[2 * group + 1];
}

std::string_view RegexMatch::group(size_t g) const {
  size_t s = start(g);
  if (s == npos) return {};
  return subject_.substr(s, end(g) - s);
}

size_t utf8_char_len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  // Lead bytes 110xxxxx, 1110xxxx and 11110xxx give 2, 3 and 4; any other byte gives 1. Example:
  // 0xE2 followed by two continuation bytes gives 3. The index i must lie within s.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  // A truncated or broken sequence counts as one byte, so a caller stepping through text always
  // moves forward.
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

}  // namespace tersify
