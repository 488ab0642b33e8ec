#include "stages/hygiene.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "code_fence.h"
#include "json.h"
#include "json_scan.h"
#include "pattern.h"
#include "pointer_cursor.h"
#include "stages/code_lines.h"
#include "stages/diff_hunks.h"
#include "stages/unicode_chars.h"

namespace tersify {
namespace {

using namespace unicode;

const Regex& data_uri_base64_regex() {
  static const Regex re = Regex::must_compile("data:[A-Za-z0-9.+/-]+;base64,[A-Za-z0-9+/=]+");
  return re;
}

// A "```json" opening, any case, the tag read as a word: "json" then no letter, digit
// or "_".
bool json_opening(const CodeBlock& b) {
  if (b.mark != '`' || b.run != 3 || b.tag.size() < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if ((b.tag[i] | 0x20) != "json"[i]) return false;
  }
  const char next = b.tag.size() > 4 ? b.tag[4] : '\0';
  return !((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || (next >= '0' && next <= '9') ||
           next == '_');
}

bool is_base64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The pattern [A-Za-z0-9+/]{200,}={0,2} as a single linear pass: a regex engine
// retries every start inside a short run, which costs up to 200 steps per byte.
std::string elide_base64_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (!is_base64_char(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && is_base64_char(text[end])) ++end;
    if (end - i >= 200) {
      for (int pad = 0; pad < 2 && end < text.size() && text[end] == '='; ++pad) ++end;
      out += base64_elision_marker(end - i);
    } else {
      out.append(text.substr(i, end - i));
    }
    i = end;
  }
  return out;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool starts_candidate(std::string_view text, size_t pos) {
  const char open = text[pos];
  size_t j = pos + 1;
  while (j < text.size() && is_ascii_space(text[j])) ++j;
  if (j == text.size()) return false;
  const char c = text[j];
  // "[ ]" and "{ }" would save a blank and cost a Markdown task box its meaning.
  if (j > pos + 1 && (c == ']' || c == '}')) return false;
  if (open == '{') return c == '"' || c == '}';
  return c == '"' || c == '-' || c == '[' || c == ']' || c == '{' || c == 'f' || c == 'n' ||
         c == 't' || (c >= '0' && c <= '9');
}

struct BracketSpan {
  size_t length = 0;  // 0: no span ends within the limit
  // On one line with no object in it: as often another language's syntax as JSON data.
  // The shell test `[ "$FORCED" ]` reads as an array of one string, and without its
  // blanks it is another command; minifying it would save a few bytes.
  bool other_syntax = false;
};

// The bracketed span starting at `pos`, with no length when it does not close within
// `limit` bytes. Brackets of both kinds count alike; strings are skipped.
BracketSpan matching_span(std::string_view text, size_t pos, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  bool multiline_or_object = false;
  for (size_t j = pos; j < limit; ++j) {
    const char c = text[j];
    if (c == '\n' || c == '\r') multiline_or_object = true;
    if (in_string) {
      if (c == '\\') {
        ++j;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      multiline_or_object = multiline_or_object || c == '{';
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return {j + 1 - pos, !multiline_or_object};
    }
  }
  return {};
}

// A span over several lines that a string literal holds: a quotation mark or backtick
// right before it and the same right after it (C#'s @"...", Go's `...`, Rust's
// r#"..."#), or its first line preceded by a line that ends in one (Swift's and
// Python's """, C++'s R"( ), with only blanks between.
bool in_multiline_literal(std::string_view text, size_t start, size_t end) {
  if (text.substr(start, end - start).find('\n') == std::string_view::npos) return false;
  auto is_quote = [](char c) { return c == '"' || c == '\'' || c == '`'; };
  if (start > 0 && end < text.size() && is_quote(text[start - 1]) && text[end] == text[start - 1]) {
    return true;
  }
  size_t i = start;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i == 0 || text[i - 1] != '\n') return false;
  size_t k = i - 1;
  while (k > 0 && (text[k - 1] == ' ' || text[k - 1] == '\t' || text[k - 1] == '\r')) --k;
  if (k == 0) return false;
  const char before = text[k - 1];
  if (is_quote(before)) return true;
  // R"delimiter( ... )delimiter"
  if (before != '(') return false;
  const size_t line_break = text.rfind('\n', k - 1);
  const size_t line = line_break == std::string_view::npos ? 0 : line_break + 1;
  const std::string_view tail = text.substr(line, k - 1 - line);
  const size_t raw = tail.rfind("R\"");
  return raw != std::string_view::npos &&
         tail.find_first_of(" ()\\\"", raw + 2) == std::string_view::npos;
}

// The code of a "```json" block written compactly, with what stands around the JSON
// kept: the line break of the opening line, and the indentation of the opening run
// (for a mid-line opening such as "1. ```json", that of the closing run), written before
// the JSON and still before the closing run, so that a block in a list item stays in
// the item. None when the code does not parse or would not get shorter.
std::optional<std::string> compact_fence_code(std::string_view text, const CodeBlock& b) {
  const std::string_view code = b.code;
  // The closing run starts its line unless code stands before it ("}```").
  const size_t last_break = code.find_last_of('\n');
  const size_t closing_line = last_break == std::string_view::npos ? 0 : last_break + 1;
  const bool own_line = last_break != std::string_view::npos &&
                        code.find_first_not_of(" \t", closing_line) == std::string_view::npos;
  const std::string_view closing_indent = own_line ? code.substr(closing_line) : std::string_view();
  const std::string_view body = code.substr(0, own_line ? closing_line : code.size());
  auto parsed = parse_json_unique_keys(trim_white_space(body));
  if (!parsed.ok()) return std::nullopt;
  const std::string_view before_open = text.substr(b.line, b.open - b.line);
  const bool blank_before = before_open.find_first_not_of(" \t") == std::string_view::npos;
  std::string out(blank_before ? before_open : closing_indent);
  out += parsed->dump();
  if (own_line) {
    const bool crlf = b.code_start >= 2 && text.substr(b.code_start - 2, 2) == "\r\n";
    out += crlf ? "\r\n" : "\n";
    out += closing_indent;
  }
  if (out.size() >= code.size()) return std::nullopt;
  return out;
}

// Spans that hygiene copies as they are: fenced code blocks (code_fence.h) from their
// opening run to their closing run, and the hunks of unified diffs, merged where they
// overlap, in text order.
std::vector<FenceSpan> held_spans(std::string_view text) {
  // From the opening run to the closing run: what stands around them on their lines is
  // prose.
  std::vector<FenceSpan> spans;
  for (const CodeBlock& b : find_code_blocks(text)) spans.push_back({b.open, b.end});
  const std::vector<FenceSpan> hunks = find_diff_hunks(text);
  if (hunks.empty()) return spans;
  spans.insert(spans.end(), hunks.begin(), hunks.end());
  std::sort(spans.begin(), spans.end(),
            [](const FenceSpan& a, const FenceSpan& b) { return a.start < b.start; });
  std::vector<FenceSpan> merged;
  for (const FenceSpan& f : spans) {
    if (!merged.empty() && f.start <= merged.back().end) {
      merged.back().end = std::max(merged.back().end, f.end);
    } else {
      merged.push_back(f);
    }
  }
  return merged;
}

// One JSON span of the text and its compact form, kept in InlineJson::compact.
struct InlineRewrite {
  size_t start;
  size_t end;
  size_t compact_at;
  size_t compact_size;
};

// The JSON spans of the inline scan that minify, and every span the scan does not
// minify inside (held spans and JSON spans), in text order.
struct InlineJson {
  std::vector<InlineRewrite> rewrites;
  std::string compact;
  std::vector<FenceSpan> skipped;
};

InlineJson find_inline_json(std::string_view text) {
  InlineJson found;
  const std::vector<FenceSpan> held = held_spans(text);
  size_t budget = std::max(text.size(), INLINE_JSON_WINDOW);
  size_t pos = 0;
  size_t next = 0;
  while (pos < text.size()) {
    while (next < held.size() && held[next].end <= pos) ++next;
    if (next < held.size() && held[next].start <= pos) {
      found.skipped.push_back(held[next]);
      pos = held[next].end;
      continue;
    }
    const char c = text[pos];
    if ((c == '{' || c == '[') && budget > 0 && starts_candidate(text, pos)) {
      const size_t block = next < held.size() ? held[next].start : text.size();
      const size_t limit = std::min({text.size(), pos + INLINE_JSON_WINDOW, block});
      const BracketSpan found_span = matching_span(text, pos, limit);
      const size_t span = found_span.length;
      if (span > 0) {
        if (auto compact = found_span.other_syntax ? std::nullopt
                                                   : minify_json_text(text.substr(pos, span))) {
          found.rewrites.push_back({pos, pos + span, found.compact.size(), compact->size()});
          found.compact += *compact;
          found.skipped.push_back({pos, pos + span});
          pos += span;
          continue;
        }
        budget -= std::min(budget, span);
      } else {
        budget -= std::min(budget, limit - pos);
      }
    }
    ++pos;
  }
  return found;
}

// `text` with the spans of `found` written compactly, unless the text reads as code
// around them: JSON inside source code or configuration is part of it, lines an agent
// quotes back exactly, with line numbers after them.
std::string apply_inline_json(std::string_view text, const InlineJson& found) {
  if (found.rewrites.empty() || reads_as_code(text, found.skipped)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  for (const InlineRewrite& r : found.rewrites) {
    if (in_multiline_literal(text, r.start, r.end)) continue;
    out.append(text.substr(last, r.start - last));
    out.append(found.compact, r.compact_at, r.compact_size);
    last = r.end;
  }
  out.append(text.substr(last));
  return out;
}

// compiler-rt's __powidf2: the integer power by repeated squaring.
double powi(double a, int32_t b) {
  const bool recip = b < 0;
  double r = 1;
  while (true) {
    if (b & 1) r *= a;
    b /= 2;
    if (b == 0) break;
    a *= a;
  }
  return recip ? 1 / r : r;
}

int32_t saturate_i32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (x <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// Reads a JSON number text as a double. Out-of-range texts give infinity or zero with
// the number's sign, as a correctly rounding reader would.
double read_number(std::string_view text) {
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc()) return value;
  const bool negative = !text.empty() && text[0] == '-';
  // Decimal exponent of the first significant digit: overflow when positive.
  size_t i = negative ? 1 : 0;
  const size_t int_start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::string_view int_part = text.substr(int_start, i - int_start);
  std::string_view frac_part;
  if (i < text.size() && text[i] == '.') {
    const size_t frac_start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    frac_part = text.substr(frac_start, i - frac_start);
  }
  int64_t lead = 0;
  if (const size_t k = int_part.find_first_not_of('0'); k != std::string_view::npos) {
    lead = static_cast<int64_t>(int_part.size() - 1 - k);
  } else if (const size_t f = frac_part.find_first_not_of('0'); f != std::string_view::npos) {
    lead = -static_cast<int64_t>(f + 1);
  } else {
    return negative ? -0.0 : 0.0;
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exp_negative = text[i++] == '-';
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (exponent < (int64_t{1} << 40)) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const double magnitude = lead + exponent > 0 ? HUGE_VAL : 0.0;
  return negative ? -magnitude : magnitude;
}

// The double nearest to the decimal r × 10^exp10 (r integral): read back from its
// decimal text, so no inexact power of ten puts digits into the result that the
// rounding took away.
double nearest_double(double r, int64_t exp10) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf - 24, r, std::chars_format::fixed, 0);
  if (res.ec != std::errc()) return r * powi(10.0, static_cast<int32_t>(exp10));
  *res.ptr++ = 'e';
  res = std::to_chars(res.ptr, buf + sizeof buf, exp10);
  return read_number(std::string_view(buf, static_cast<size_t>(res.ptr - buf)));
}

// Shortest round-trip text in the layout of whole-JSON rounding.
std::string format_rounded(double f) {
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  std::from_chars(sci.data() + e_at + 1 + (sci[e_at + 1] == '+'), sci.data() + sci.size(), exp10);

  std::string out = f < 0 ? "-" : "";
  const int n = static_cast<int>(digits.size());
  if (exp10 >= -5 && exp10 <= 15) {
    if (exp10 < 0) {
      out += "0.";
      out.append(static_cast<size_t>(-exp10 - 1), '0');
      out += digits;
    } else if (n <= exp10 + 1) {
      out += digits;
      out.append(static_cast<size_t>(exp10 + 1 - n), '0');
      out += ".0";
    } else {
      out.append(digits, 0, static_cast<size_t>(exp10 + 1));
      out += '.';
      out.append(digits, static_cast<size_t>(exp10 + 1));
    }
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp10 < 0 ? "e-" : "e+";
    out += std::to_string(exp10 < 0 ? -exp10 : exp10);
  }
  return out;
}

// The rounded text of one number, or none when it stays as it is.
std::optional<std::string> rounded_number_text(std::string_view text, uint32_t sig) {
  if (text.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
  double f = read_number(text);
  if (!std::isfinite(f)) return std::nullopt;
  if (f != 0 && sig != 0) {
    const int32_t mag = saturate_i32(std::floor(std::log10(std::fabs(f))));
    // Saturating, not wrapping: a huge figure count must not turn into a negative
    // power (which would round every number to zero); it overflows the scale instead
    // and leaves the number as it was.
    const int64_t wide = static_cast<int64_t>(sig) - 1 - mag;
    const auto power = static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
    const double scale = powi(10.0, power);
    // 10^k is exact up to k = 22; its reciprocal is not, so divide by the exact power.
    const double x = power < 0 && power >= -22 ? f / powi(10.0, -power) : f * scale;
    if (!std::isfinite(x)) return std::nullopt;
    // Seventeen significant digits tell every double apart: rounding to as many or
    // more leads back to the same double.
    if (sig < 17) {
      const double r = std::trunc(x + std::copysign(0.49999999999999994, x));
      f = nearest_double(r, -static_cast<int64_t>(power));
    }
  }
  if (!std::isfinite(f)) return std::nullopt;
  return format_rounded(f);
}

template <class F>
void for_each_leaf(Json& value, F& f) {
  if (auto* arr = value.if_array()) {
    for (auto& item : *arr) for_each_leaf(item, f);
  } else if (auto* obj = value.if_object()) {
    for (auto& member : obj->members()) for_each_leaf(member.value, f);
  } else {
    f(value);
  }
}

}  // namespace

std::string base64_elision_marker(size_t length) {
  return "[base64 elided: " + std::to_string(length) + " chars]";
}

std::string elide_base64(std::string_view text) {
  const std::string uris = data_uri_base64_regex().replace_all(
      text, [](const RegexMatch& m) { return base64_elision_marker(m.end() - m.start()); });
  return elide_base64_runs(uris);
}

std::optional<std::string> minify_json_text(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  auto parsed = parse_json_unique_keys(trimmed);
  if (!parsed.ok()) return std::nullopt;
  std::string compact = parsed->dump();
  if (compact.size() >= text.size()) return std::nullopt;
  return compact;
}

std::string nfkc_normalize(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status) || text.size() > INT32_MAX) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (nfkc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
  nfkc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string minify_json_fences(std::string_view text) {
  // A json block inside a diff hunk is part of the patch.
  const std::vector<CodeBlock> blocks = find_code_blocks(text);
  if (blocks.empty()) return std::string(text);
  const std::vector<FenceSpan> hunks = find_diff_hunks(text);
  std::string out;
  out.reserve(text.size());
  size_t last = 0;
  size_t next = 0;
  for (const CodeBlock& b : blocks) {
    if (!b.closed || !json_opening(b)) continue;
    while (next < hunks.size() && hunks[next].end <= b.line) ++next;
    if (next < hunks.size() && hunks[next].start < b.line_end) continue;
    std::optional<std::string> code = compact_fence_code(text, b);
    if (!code) continue;
    out.append(text.substr(last, b.code_start - last));
    out.append(*code);
    last = b.close;
  }
  out.append(text.substr(last));
  return out;
}

std::string minify_inline_json(std::string_view text) {
  return apply_inline_json(text, find_inline_json(text));
}

void strip_base64_in_value(Json& value) {
  auto f = [](Json& leaf) {
    if (auto* s = leaf.if_string()) *s = elide_base64(*s);
  };
  for_each_leaf(value, f);
}

void normalize_unicode_in_value(Json& value) {
  auto f = [](Json& leaf) {
    if (auto* s = leaf.if_string()) *s = nfkc_normalize(*s);
  };
  for_each_leaf(value, f);
}

void round_numbers_in_value(Json& value, uint32_t sig_figs) {
  auto f = [sig_figs](Json& leaf) {
    if (!leaf.is_number()) return;
    if (auto text = rounded_number_text(leaf.as_number_text(), sig_figs)) {
      leaf = Json::number_text(std::move(*text));
    }
  };
  for_each_leaf(value, f);
}

HygieneStage::HygieneStage(const DenseConfig& config)
    : strip_base64_(config.strip_base64),
      numeric_sig_figs_(config.numeric_sig_figs),
      normalize_unicode_(config.normalize_unicode) {}

std::string HygieneStage::clean_text(std::string_view text) const {
  if (auto parsed = parse_json_unique_keys(text); parsed.ok()) {
    Json& doc = *parsed;
    if (strip_base64_) strip_base64_in_value(doc);
    if (normalize_unicode_) normalize_unicode_in_value(doc);
    if (numeric_sig_figs_) round_numbers_in_value(doc, *numeric_sig_figs_);
    std::string dumped = doc.dump();
    // A lone number or literal ("12.11\n" read from a file) has no layout to compact:
    // written again as it stands it would only lose the text's line break.
    if (!doc.is_object() && !doc.is_array() && dumped == trim_white_space(text)) return std::string(text);
    return dumped;
  }
  std::string out(text);
  if (strip_base64_) out = elide_base64(out);
  // A JSON document too deep for the parser keeps its characters: NFKC turns a
  // fullwidth quotation mark or reverse solidus inside a string into syntax.
  if (normalize_unicode_ && !is_json_container_text(trim_white_space(out))) {
    out = nfkc_normalize(out);
  }
  // In source code or configuration, fenced JSON (in a docstring, a help text) is part
  // of the file too.
  const InlineJson found = find_inline_json(out);
  if (reads_as_code(out, found.skipped)) return out;
  std::string fenced = minify_json_fences(out);
  // Rewritten blocks move the spans after them: the scan runs again.
  if (fenced != out) return minify_inline_json(fenced);
  return apply_inline_json(out, found);
}

Status HygieneStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  EditablePointerCursor cursor(request.body);
  for (const auto& pointer : editable_pointers(request, adapter)) {
    Json* value = cursor.resolve(pointer);
    std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    std::string cleaned = clean_text(*text);
    if (cleaned != *text) *text = std::move(cleaned);
  }
  return std::nullopt;
}

}  // namespace tersify
