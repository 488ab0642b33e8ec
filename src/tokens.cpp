/*
 * Picks a token counter per provider and model. OpenAI model names map to a byte-pair encoding
 * through an exact table and then a prefix table, and other providers get the character heuristic.
 * Content counting resolves JSON pointers through a PointerCursor and memoises each distinct text.
 * The heuristic cuts text into runs of alphanumerics, runs of white space and single other
 * characters, sums their costs and scales the sum by 0.72.
 */
#include "tokens.h"

#include <unicode/uchar.h>

#include <cmath>
#include <limits>

#include "pointer_cursor.h"

namespace tersify {

namespace {

struct ModelName {
  std::string_view name;
  Encoding encoding;
};

// Whole names, checked before kModelPrefixes.
constexpr ModelName kExactModels[] = {
    {"o1", Encoding::O200kBase},
    {"o3", Encoding::O200kBase},
    {"o4-mini", Encoding::O200kBase},
    {"gpt-5", Encoding::O200kBase},
    {"gpt-4.1", Encoding::O200kBase},
    {"gpt-4o", Encoding::O200kBase},
    {"gpt-4", Encoding::Cl100kBase},
    {"gpt-3.5-turbo", Encoding::Cl100kBase},
    {"gpt-3.5", Encoding::Cl100kBase},
    {"gpt-35-turbo", Encoding::Cl100kBase},
    {"davinci-002", Encoding::Cl100kBase},
    {"babbage-002", Encoding::Cl100kBase},
    {"text-embedding-ada-002", Encoding::Cl100kBase},
    {"text-embedding-3-small", Encoding::Cl100kBase},
    {"text-embedding-3-large", Encoding::Cl100kBase},
    {"text-davinci-003", Encoding::P50kBase},
    {"text-davinci-002", Encoding::P50kBase},
    {"code-davinci-002", Encoding::P50kBase},
    {"code-davinci-001", Encoding::P50kBase},
    {"code-cushman-002", Encoding::P50kBase},
    {"code-cushman-001", Encoding::P50kBase},
    {"davinci-codex", Encoding::P50kBase},
    {"cushman-codex", Encoding::P50kBase},
    {"text-davinci-001", Encoding::R50kBase},
    {"text-curie-001", Encoding::R50kBase},
    {"text-babbage-001", Encoding::R50kBase},
    {"text-ada-001", Encoding::R50kBase},
    {"davinci", Encoding::R50kBase},
    {"curie", Encoding::R50kBase},
    {"babbage", Encoding::R50kBase},
    {"ada", Encoding::R50kBase},
    {"text-similarity-davinci-001", Encoding::R50kBase},
    {"text-similarity-curie-001", Encoding::R50kBase},
    {"text-similarity-babbage-001", Encoding::R50kBase},
    {"text-similarity-ada-001", Encoding::R50kBase},
    {"text-search-davinci-doc-001", Encoding::R50kBase},
    {"text-search-curie-doc-001", Encoding::R50kBase},
    {"text-search-babbage-doc-001", Encoding::R50kBase},
    {"text-search-ada-doc-001", Encoding::R50kBase},
    {"code-search-babbage-code-001", Encoding::R50kBase},
    {"code-search-ada-code-001", Encoding::R50kBase},
    {"text-davinci-edit-001", Encoding::P50kEdit},
    {"code-davinci-edit-001", Encoding::P50kEdit},
    {"gpt2", Encoding::Gpt2},
    {"gpt-2", Encoding::Gpt2},
};

// Tried in order; the first prefix the name starts with wins.
constexpr ModelName kModelPrefixes[] = {
    {"o1-", Encoding::O200kBase},
    {"o3-", Encoding::O200kBase},
    {"o4-mini-", Encoding::O200kBase},
    {"gpt-5-", Encoding::O200kBase},
    {"gpt-4.5-", Encoding::O200kBase},
    {"gpt-4.1-", Encoding::O200kBase},
    {"chatgpt-4o-", Encoding::O200kBase},
    {"gpt-4o-", Encoding::O200kBase},
    {"gpt-4-", Encoding::Cl100kBase},
    {"gpt-3.5-turbo-", Encoding::Cl100kBase},
    {"gpt-35-turbo-", Encoding::Cl100kBase},
    {"gpt-oss-", Encoding::O200kHarmony},
    {"gpt-5.", Encoding::O200kBase},
    {"codex-mini", Encoding::O200kBase},
};

// Decodes one UTF-8 scalar at s[i], advancing i; an invalid byte decodes as U+FFFD
// and advances by one.
char32_t next_char(std::string_view s, size_t& i) {
  // n comes from utf8_char_len and picks how many bytes to combine. Any other length yields the
  // byte itself when it is ASCII, and U+FFFD otherwise.
  size_t n = utf8_char_len(s, i);
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  char32_t c;
  switch (n) {
    case 2: c = (b(0) & 0x1Fu) << 6 | (b(1) & 0x3Fu); break;
    case 3: c = (b(0) & 0x0Fu) << 12 | (b(1) & 0x3Fu) << 6 | (b(2) & 0x3Fu); break;
    case 4:
      c = (b(0) & 0x07u) << 18 | (b(1) & 0x3Fu) << 12 | (b(2) & 0x3Fu) << 6 | (b(3) & 0x3Fu);
      break;
    default: c = b(0) < 0x80 ? b(0) : 0xFFFD; break;
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  if ((n == 2 && c < 0x80) || (n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
      (n == 4 && (c < 0x10000 || c > 0x10FFFF))) {
    // n drops to 1 so only the lead byte is consumed, and the next call resynchronises on the
    // following byte.
    c = 0xFFFD;
    n = 1;
  }
  i += n;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  // No code point from U+0080 to U+00A9 is Alphabetic or a number, so these skip the ICU lookups.
  if (c < 0xAA) return false;
  UChar32 u = static_cast<UChar32>(c);
  if (u_isUAlphabetic(u)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

uint64_t HeuristicTokenCounter::count(std::string_view text) const {
  return estimate_tokens(text);
}

std::optional<Encoding> encoding_for_model(std::string_view model) {
  // Each "ft:" layer keeps only the text up to the next ':'. "ft:gpt-4o-mini:org::id" becomes
  // "gpt-4o-mini", which matches no exact name but does match the prefix "gpt-4o-".
  while (model.substr(0, 3) == "ft:") {
    model.remove_prefix(3);
    model = model.substr(0, model.find(':'));
  }
  for (const auto& m : kExactModels)
    if (m.name == model) return m.encoding;
  for (const auto& m : kModelPrefixes)
    if (model.substr(0, m.name.size()) == m.name) return m.encoding;
  return std::nullopt;
}

std::unique_ptr<TokenCounter> choose_token_counter(Provider provider,
                                                   const std::optional<std::string>& model) {
  switch (provider) {
    case Provider::Anthropic: return std::make_unique<HeuristicTokenCounter>("approx(anthropic)");
    case Provider::Google: return std::make_unique<HeuristicTokenCounter>("approx(google)");
    case Provider::OpenAi: break;
  }
  // Exact counting only for a name encoding_for_model knows; otherwise the o200k estimate below.
  if (model) {
    if (auto e = encoding_for_model(*model))
      return std::make_unique<BpeTokenCounter>(bpe_for(*e), "tiktoken", true);
  }
  return std::make_unique<BpeTokenCounter>(bpe_for(Encoding::O200kBase), "o200k-approx", false);
}

uint64_t count_content_tokens(const Json& body, const std::vector<ContentPointer>& pointers,
                              const TokenCounter& counter, TokenMemo& memo) {
  uint64_t total = 0;
  PointerCursor cursor(body);
  for (const auto& p : pointers) {
    const Json* v = cursor.resolve(p);
    // Pointers that resolve to nothing or to a non-string add nothing.
    if (!v || !v->is_string()) continue;
    const std::string& text = v->as_string();
    // One hash of the text, however long, whether it is new or not.
    auto [it, inserted] = memo.try_emplace(text, 0);
    if (inserted) {
      try {
        it->second = counter.count(text);
      } catch (...) {
        memo.erase(it);  // never a placeholder count for a text
        throw;
      }
    }
    // A text found at several pointers is counted by the counter once but added to the total each
    // time.
    total += it->second;
  }
  return total;
}

uint64_t count_tool_tokens(const Json& body, const TokenCounter& counter) {
  if (!body.is_object()) return 0;
  const Json* tools = body.get("tools");
  return tools ? counter.count(tools->dump()) : 0;
}

uint64_t estimate_token_units(std::string_view text) {
  // Each character either extends the open run of its kind, or closes it and costs 1 on its own.
  // "hello world!" gives 2 for hello, 0 for the single space, 2 for world and 1 for '!', so 5
  // units.
  enum class Run { None, Alnum, Space };
  uint64_t raw = 0, len = 0;
  Run run = Run::None;
  auto close = [&] {
    if (run == Run::Alnum) raw += (len + 3) / 4;
    if (run == Run::Space) raw += (len + 2) / 4;  // ceil((len - 1) / 4)
    run = Run::None;
    len = 0;
  };
  for (size_t i = 0; i < text.size();) {
    char32_t c = next_char(text, i);
    Run kind = is_alphanumeric(c) ? Run::Alnum : is_white_space(c) ? Run::Space : Run::None;
    if (kind != run) close();
    if (kind == Run::None) {
      ++raw;
    } else {
      run = kind;
      ++len;
    }
  }
  close();
  return raw;
}

uint64_t scale_token_units(uint64_t units) {
  // 5 units scale to 3.6 and round to 4, with halves rounded away from zero. Zero units give 0.
  double scaled = std::round(static_cast<double>(units) * 0.72);
  if (!(scaled > 0)) return 0;
  // This constant is 2^64. A result at or beyond it does not fit uint64_t, so it saturates to the
  // maximum instead of being converted.
  if (scaled >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(scaled);
}

uint64_t estimate_tokens(std::string_view text) { return scale_token_units(estimate_token_units(text)); }

}  // namespace tersify
