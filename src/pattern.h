// Regex: a compiled PCRE2 pattern (UTF-8, Unicode properties, JIT).
//
// Patterns are always compiled with PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, so
// \b, \w and \d are Unicode-aware and subjects with invalid UTF-8 are safe and are not
// re-validated on every call of a match loop. A compiled Regex is immutable and may
// be shared by threads; each search needs its own RegexMatch (one per call or loop).
// Every match runs under a match and depth limit, so no subject can make a search
// hang; a search that hits a limit reports no match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;
struct pcre2_real_match_context_8;
struct pcre2_real_jit_stack_8;

namespace tersify {

class RegexMatch;

class Regex {
 public:
  enum Flag : uint32_t {
    kCaseless = 1u << 0,
    kMultiline = 1u << 1,
    kDotAll = 1u << 2,
    kDollarEndOnly = 1u << 3,
    kExtended = 1u << 4,
  };

  // Compile error text includes the offset in the pattern.
  static Result<Regex> compile(std::string_view pattern, uint32_t flags = 0);
  // For patterns that are part of the program: a bad one is a programming error.
  static Regex must_compile(std::string_view pattern, uint32_t flags = 0);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Searches from byte offset `start`; fills `m` on success.
  bool search(std::string_view subject, size_t start, RegexMatch& m) const;
  // True when the pattern matches anywhere in `subject`.
  bool contains(std::string_view subject) const;
  uint32_t capture_count() const { return captures_; }

  // Calls f(const RegexMatch&) for every non-overlapping match, left to right. An empty
  // match advances by one character.
  template <class F>
  void for_each_match(std::string_view subject, F&& f) const;

  // Replaces every match by what `f(const RegexMatch&)` returns (a std::string).
  template <class F>
  std::string replace_all(std::string_view subject, F&& f) const;

 private:
  friend class RegexMatch;
  Regex() = default;
  pcre2_real_code_8* code_ = nullptr;
  uint32_t captures_ = 0;
};

// Match data of one search: group spans as byte offsets into the subject.
class RegexMatch {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  RegexMatch();
  ~RegexMatch();
  RegexMatch(const RegexMatch&) = delete;
  RegexMatch& operator=(const RegexMatch&) = delete;

  // Group 0 is the whole match. An unset group has start() == npos.
  size_t start(size_t group = 0) const;
  size_t end(size_t group = 0) const;
  bool matched(size_t group) const { return start(group) != npos; }
  std::string_view group(size_t group = 0) const;
  std::string_view subject() const { return subject_; }

 private:
  friend class Regex;
  bool ensure(const Regex& re);
  bool grow_jit_stack();
  pcre2_real_match_data_8* data_ = nullptr;
  pcre2_real_match_context_8* context_ = nullptr;
  pcre2_real_jit_stack_8* jit_stack_ = nullptr;
  uint32_t pairs_ = 0;
  bool ok_ = false;
  std::string_view subject_;
};

// Length in bytes of the UTF-8 sequence starting at s[i] (1 for invalid bytes).
size_t utf8_char_len(std::string_view s, size_t i);

template <class F>
void Regex::for_each_match(std::string_view subject, F&& f) const {
  RegexMatch m;
  size_t pos = 0;
  while (pos <= subject.size() && search(subject, pos, m)) {
    f(static_cast<const RegexMatch&>(m));
    size_t e = m.end();
    pos = e > m.start() ? e : (e < subject.size() ? e + utf8_char_len(subject, e) : e + 1);
  }
}

template <class F>
std::string Regex::replace_all(std::string_view subject, F&& f) const {
  std::string out;
  out.reserve(subject.size());
  size_t last = 0;
  for_each_match(subject, [&](const RegexMatch& m) {
    out.append(subject.substr(last, m.start() - last));
    out += f(m);
    last = m.end();
  });
  out.append(subject.substr(last));
  return out;
}

}  // namespace tersify
