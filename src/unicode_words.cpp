#include "unicode_words.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <cstdint>
#include <string>

#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include "ascii_words.h"

namespace tersify {
namespace {

// Replaces the statement defining `var` (from "$var=" up to its ";") by `statement`.
bool replace_definition(std::string& rules, std::string_view var, std::string_view statement) {
  std::string key = "$" + std::string(var) + "=";
  for (size_t at = rules.find(key); at != std::string::npos; at = rules.find(key, at + 1)) {
    // A definition starts a statement: nothing but white space since the previous ';'.
    size_t before = at;
    while (before > 0 && (rules[before - 1] == ' ' || rules[before - 1] == '\n' || rules[before - 1] == '\t' ||
                          rules[before - 1] == '\r')) {
      --before;
    }
    if (before > 0 && rules[before - 1] != ';') continue;
    size_t end = rules.find(';', at);
    if (end == std::string::npos) return false;
    rules.replace(at, end + 1 - at, statement);
    return true;
  }
  return false;
}

bool remove_statement(std::string& rules, std::string_view statement) {
  size_t at = rules.find(statement);
  if (at == std::string::npos) return false;
  rules.erase(at, statement.size());
  return true;
}

// The root rules with ICU's tailorings undone: "@" is no letter, ":" (and its
// compatibility forms) joins letters, no dictionary for CJK and Thai, and every UAX #29
// letter (Hangul syllables included) joins letters.
std::unique_ptr<icu::BreakIterator> build_prototype() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> root(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !root) return nullptr;
  auto* rbbi = dynamic_cast<icu::RuleBasedBreakIterator*>(root.get());
  if (!rbbi) return root;
  std::string rules;
  rbbi->getRules().toUTF8String(rules);
  bool ok = replace_definition(rules, "ALetter", "$ALetter=[\\p{Word_Break=ALetter}];") &&
            replace_definition(rules, "MidLetter", "$MidLetter=[\\p{Word_Break=MidLetter}];") &&
            replace_definition(rules, "dictionary", "$dictionary=[\\uFDD0];") &&
            replace_definition(rules, "ALetterPlus", "$ALetterPlus=[$ALetter];") &&
            remove_statement(rules, "$KanaKanji$KanaKanji{400};");
  if (!ok) return root;
  UParseError parse_error;
  status = U_ZERO_ERROR;
  auto plain = std::make_unique<icu::RuleBasedBreakIterator>(icu::UnicodeString::fromUTF8(rules), parse_error, status);
  if (U_FAILURE(status)) return root;
  return plain;
}

const icu::BreakIterator* prototype() {
  static const std::unique_ptr<icu::BreakIterator> proto = build_prototype();
  return proto.get();
}

bool is_word_char(UChar32 c) {
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

bool has_word_char(std::string_view seg) {
  const auto* p = reinterpret_cast<const uint8_t*>(seg.data());
  const int32_t len = static_cast<int32_t>(seg.size());
  for (int32_t i = 0; i < len;) {
    if (p[i] < 0x80) {
      uint8_t b = p[i++];
      if ((b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z')) return true;
      continue;
    }
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c >= 0 && is_word_char(c)) return true;
  }
  return false;
}

// Receives the words found.
struct Sink {
  void (*fn)(void*, std::string_view);
  void* ctx;
  void operator()(std::string_view w) const { fn(ctx, w); }
};

Sink vector_sink(std::vector<std::string_view>& out) {
  return {[](void* ctx, std::string_view w) { static_cast<std::vector<std::string_view>*>(ctx)->push_back(w); },
          &out};
}

// Without ICU data (never expected): runs of letters and digits.
void fallback_spans(std::string_view text, const Sink& out) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t len = static_cast<int32_t>(text.size());
  int32_t start = -1;
  for (int32_t i = 0; i < len;) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    bool word = c >= 0 && (is_word_char(c) || c == '_');
    if (word && start < 0) start = at;
    if (!word && start >= 0) {
      out(text.substr(start, at - start));
      start = -1;
    }
  }
  if (start >= 0) out(text.substr(start));
}

// ICU takes 32-bit lengths: longer stretches (without a single safe cut) are fed in
// pieces cut at a character boundary.
constexpr size_t kMaxIcuChunk = size_t{1} << 30;

void icu_spans(icu::BreakIterator* bi, std::string_view text, const Sink& out) {
  while (!text.empty()) {
    size_t take = text.size();
    if (take > kMaxIcuChunk) {
      take = kMaxIcuChunk;
      while (take > 1 && (static_cast<uint8_t>(text[take]) & 0xC0) == 0x80) --take;
    }
    std::string_view piece = text.substr(0, take);
    text.remove_prefix(take);
    if (!bi) {
      fallback_spans(piece, out);
      continue;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, piece.data(), static_cast<int64_t>(piece.size()), &status);
    if (U_FAILURE(status)) {
      fallback_spans(piece, out);
      continue;
    }
    bi->setText(&ut, status);
    if (U_FAILURE(status)) {
      utext_close(&ut);
      fallback_spans(piece, out);
      continue;
    }
    int32_t start = bi->first();
    for (int32_t end = bi->next(); end != icu::BreakIterator::DONE; start = end, end = bi->next()) {
      std::string_view seg = piece.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
      if (has_word_char(seg)) out(seg);
    }
    // The iterator keeps its own shallow copy of `ut`; it is reset before any further use.
    utext_close(&ut);
  }
}

inline bool is_ascii_space(uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); }

// A cut between text[p - 1] and text[p] is safe when both are ASCII and one is white
// space: UAX #29 breaks on both sides of such a character (CR LF only forms a segment
// without letters), and no rule looks across it. The exception is inside a run of
// spaces: the run is one segment, and a combining mark after it joins it, making a
// segment that may count as a word (U+064B is Alphabetic).
inline bool safe_cut(const uint8_t* p, size_t at) {
  uint8_t a = p[at - 1], b = p[at];
  if (a == ' ' && b == ' ') return false;
  return a < 0x80 && b < 0x80 && (is_ascii_space(a) || is_ascii_space(b));
}

// The length of the character at `at` when it stands between ASCII characters (or the
// text's ends) and has Word_Break=Other without being Extended_Pictographic, Alphabetic
// or Numeric (an em dash, an ellipsis, a multiplication sign); else 0. Such a character
// is a segment of its own that holds no word, and no rule joins across it (the rules
// that look past a character need it to be a letter, a digit or a middle character,
// and only Extend, Format or ZWJ, none of them ASCII, attach to one before them), so
// the ASCII on either side is segmented as if the text ended there.
size_t lone_separator_length(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), at + 4));
  int32_t i = static_cast<int32_t>(at);
  UChar32 c;
  U8_NEXT(p, i, n, c);
  const size_t next = static_cast<size_t>(i);
  if (c < 0 || (next < text.size() && p[next] >= 0x80)) return 0;
  if (u_getIntPropertyValue(c, UCHAR_WORD_BREAK) != U_WB_OTHER) return 0;
  if (u_hasBinaryProperty(c, UCHAR_EXTENDED_PICTOGRAPHIC) || is_word_char(c)) return 0;
  return next - at;
}

// An ICU stretch ends only before this much ASCII: switching iterators per word of
// mixed text costs more than it saves.
constexpr size_t kMinAsciiStretch = 32;

void ascii_spans(std::string_view text, const Sink& out);

}  // namespace

std::unique_ptr<icu::BreakIterator> new_word_iterator() {
  const icu::BreakIterator* proto = prototype();
  if (proto) {
    std::unique_ptr<icu::BreakIterator> copy(proto->clone());
    if (copy) return copy;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> root(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  return U_SUCCESS(status) ? std::move(root) : nullptr;
}

namespace {

std::string icu_lower(std::string_view text) {
  if (text.size() > static_cast<size_t>(INT32_MAX / 2)) return std::string(text);
  // Lowercasing grows a text by at most half again (U+0130 takes three bytes for two).
  std::string out(text.size() + text.size() / 2 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                        static_cast<int32_t>(out.size()), nullptr, status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    status = U_ZERO_ERROR;
    n = icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                  static_cast<int32_t>(out.size()), nullptr, status);
  }
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  std::string out(text);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  for (; i < n && p[i] < 0x80; ++i) {
    if (p[i] >= 'A' && p[i] <= 'Z') out[i] = static_cast<char>(p[i] + ('a' - 'A'));
  }
  if (i == n) return out;
  // With the root locale the full mapping is the simple one except for U+0130 (two code
  // points) and the capital sigma (context-dependent); those words go through ICU whole.
  out.resize(i);
  if (n > static_cast<size_t>(INT32_MAX)) return icu_lower(text);
  const int32_t len = static_cast<int32_t>(n);
  for (int32_t k = static_cast<int32_t>(i); k < len;) {
    if (p[k] < 0x80) {
      uint8_t b = p[k++];
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b));
      continue;
    }
    const int32_t at = k;
    UChar32 c;
    U8_NEXT(p, k, len, c);
    if (c < 0) {
      out.append(text.substr(static_cast<size_t>(at), static_cast<size_t>(k - at)));
      continue;
    }
    if (c == 0x130 || c == 0x3A3) return icu_lower(text);
    UChar32 lower = u_tolower(c);
    char buf[4];
    int32_t m = 0;
    U8_APPEND_UNSAFE(buf, m, lower);
    out.append(buf, static_cast<size_t>(m));
  }
  return out;
}

void icu_word_spans(std::string_view text, std::vector<std::string_view>& out) {
  std::unique_ptr<icu::BreakIterator> bi = new_word_iterator();
  icu_spans(bi.get(), text, vector_sink(out));
}

void ascii_word_spans(std::string_view text, std::vector<std::string_view>& out) {
  ascii_spans(text, vector_sink(out));
}

namespace {

void ascii_spans(std::string_view text, const Sink& out) { for_each_ascii_word(text, out); }

}  // namespace

void word_spans_into(std::string_view text, std::vector<std::string_view>& out) {
  for_each_word(text, vector_sink(out).fn, &out);
}

WordStretch next_word_stretch(std::string_view text, size_t pos) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t k = pos;
  // Eight bytes at a time while none has its high bit set.
  for (uint64_t chunk; k + 8 <= n; k += 8) {
    std::memcpy(&chunk, p + k, 8);
    if (chunk & 0x8080808080808080ULL) break;
  }
  while (k < n && p[k] < 0x80) ++k;
  if (k == n) return {n, n, false};
  if (const size_t len = lone_separator_length(text, k)) return {k, k + len, true};
  // The ASCII part up to the last safe cut before the non-ASCII byte takes the fast path.
  size_t start = pos;
  for (size_t c = k - 1; k > pos + 1 && c > pos; --c) {
    if (safe_cut(p, c)) {
      start = c;
      break;
    }
  }
  size_t end = k + 1;
  while (end < n) {
    if (!safe_cut(p, end)) {
      ++end;
      continue;
    }
    size_t ascii_end = end;
    const size_t limit = std::min(n, end + kMinAsciiStretch);
    while (ascii_end < limit && p[ascii_end] < 0x80) ++ascii_end;
    if (ascii_end == limit) break;
    end = ascii_end + 1;
  }
  return {start, std::min(end, n), false};
}

void icu_stretch_words(std::string_view stretch, std::unique_ptr<icu::BreakIterator>& bi,
                       void (*fn)(void* ctx, std::string_view word), void* ctx) {
  if (!bi) bi = new_word_iterator();
  icu_spans(bi.get(), stretch, Sink{fn, ctx});
}

void for_each_word(std::string_view text, void (*fn)(void* ctx, std::string_view word), void* ctx) {
  const Sink out{fn, ctx};
  for_each_word_inline(text, out);
}

}  // namespace tersify
