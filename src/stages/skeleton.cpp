/*
 * Shortens the fenced code of a request's editable texts, keeping whole the functions whose
 * identifiers best match the question. apply first builds query terms with skeleton_query_terms;
 * with none, or with no functions found, it falls back to skeletonize_all. Otherwise pass 1 parses
 * each known-language closed fence into FenceFunctions, and every function becomes a
 * FunctionCandidate scored by its matching identifiers plus an import bonus. The top
 * keep_full_top_k_ stay whole, and long unmatched ones may be dropped. Pass 2 hands the per-fence
 * decisions to rewrite_checked through rewrite_fences. Both passes parse on one ParseLedger, which
 * is shared when one was given and otherwise local to the call, and each pass opens with
 * begin_pass.
 */
#include "stages/skeleton.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>

#include "code_fence.h"
#include "pointer_cursor.h"

namespace tersify {

namespace {

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "é" (C3 A9) counts 1, "ab"
// counts 2.
uint64_t char_count(std::string_view s) {
  uint64_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Returns true on an empty string. ASCII space and 0x09 to 0x0D are matched byte by byte, and each
// listed non-ASCII white-space character is matched as a whole byte sequence at the current
// offset; any other byte ends the scan with false.
bool is_unicode_space_only(std::string_view s) {
  // The query is made of JSON strings (valid UTF-8); trimming only needs to know
  // whether anything but white space is there.
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) { ++i; continue; }
    const std::string_view rest = s.substr(i);
    static constexpr std::string_view kSpaces[] = {
        "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
        "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
        "\u202F", "\u205F", "\u3000"};
    bool found = false;
    for (std::string_view sp : kSpaces) {
      if (rest.starts_with(sp)) {
        i += sp.size();
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

using FenceKey = std::pair<uint64_t, uint64_t>;  // text index, fence index

// One entry per closed, known-language fence that yielded at least one function; text_index
// indexes editable_pointers and fence_index counts closed fences within that text.
struct FenceFunctions {
  uint64_t text_index = 0;
  uint64_t fence_index = 0;
  std::vector<FunctionNode> functions;
  WordSet import_names;
  uint64_t syntax_errors = 0;  // of the code as it came
  std::vector<uint64_t> cuts;  // where big code was cut to be parsed in pieces
};

// Built in fence order and then function order, so a fence's candidates appear consecutively and
// in the order of its functions, which the per-fence decision vectors rely on.
struct FunctionCandidate {
  uint64_t text_index = 0, fence_index = 0, function_index = 0;
  uint64_t score = 0;
  uint64_t line_count = 0;
  bool import_hit = false;
  bool matched = false;
};

// Walks the smaller set and looks each word up in the larger, so the cost follows the smaller
// size; an empty set on either side gives false.
bool meets(const WordSet& a, const WordSet& b) {
  const WordSet& small = a.size() <= b.size() ? a : b;
  const WordSet& large = a.size() <= b.size() ? b : a;
  return std::any_of(small.begin(), small.end(), [&](const std::string& w) { return large.count(w) > 0; });
}

// Replaces every fence of every editable string text by what `rewrite` returns for it
// (text index, fence index, the fence, its language record: never null); unknown tags stay as they
// are. Writes back only changed texts.
template <class F>
void rewrite_fences(Request& request, const ProviderAdapter& adapter, F&& rewrite) {
  const std::vector<ContentPointer> pointers = editable_pointers(request, adapter);
  EditablePointerCursor cursor(request.body);
  // t is the same index into editable_pointers that pass 1 stores as text_index, so (t, f) keys
  // match those of fence_at.
  for (uint64_t t = 0; t < pointers.size(); ++t) {
    Json* value = cursor.resolve(pointers[t]);
    const std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    uint64_t fence_index = 0;
    std::string rebuilt = replace_code_blocks(*text, [&](const CodeBlock& fence) {
      const uint64_t f = fence_index++;
      const LangSpec* spec = plain_opening(fence) ? lang_spec_for_tag(fence.tag) : nullptr;
      // A fence with an unknown tag, or without a plain opening, is copied back byte for byte from
      // open to close.
      if (!spec) return std::string(text->substr(fence.open, fence.close - fence.open));
      return rebuild_fence(fence, rewrite(t, f, fence, *spec));
    });
    // Unchanged texts are not reassigned, so their Json values stay as they were.
    if (rebuilt != *text) *value = Json::string(std::move(rebuilt));
  }
}

}  // namespace

SkeletonStage::SkeletonStage(const DenseConfig& config, const PieceLimits& limits)
    : keep_full_top_k_(config.skeleton_keep_full_top_k),
      drop_unmatched_(config.skeleton_drop_unmatched),
      drop_min_body_lines_(config.skeleton_drop_min_body_lines),
      limits_(limits) {}

// Delegates with the default piece limits; only the shared ledger differs from the first
// constructor.
SkeletonStage::SkeletonStage(const DenseConfig& config, std::shared_ptr<ParseLedger> parses)
    : SkeletonStage(config) {
  parses_ = std::move(parses);
}

// Returns nothing for a missing prefix, an empty segment, a non-digit or a value past UINT64_MAX.
// Example: "/messages/12/content/0" gives 12, "/messages/+3" gives 3, "/messages/x" gives nothing.
std::optional<uint64_t> message_index_of_pointer(std::string_view pointer) {
  constexpr std::string_view kPrefix = "/messages/";
  if (!pointer.starts_with(kPrefix)) return std::nullopt;
  std::string_view segment = pointer.substr(kPrefix.size());
  segment = segment.substr(0, segment.find('/'));
  if (segment.starts_with('+')) segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checks before multiplying that n * 10 + digit stays within uint64_t.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool is_user_message(const Json& body, uint64_t index) {
  const Json* role = body.at_pointer("/messages/" + std::to_string(index) + "/role");
  const std::string* s = role ? role->if_string() : nullptr;
  return s && *s == "user";
}

void add_query_terms(const StopWordSet& stop_words, WordSet& terms, const WordSet& words) {
  for (const std::string& w : words) {
    // Lengths are counted in code points, so one-character words are skipped whatever their byte
    // length.
    if (char_count(w) >= 2 && !stop_words.count(w)) terms.insert(w);
  }
}

// The first loop finds the highest message index among content pointers whose role is "user"; the
// second loop concatenates the texts that form the question.
WordSet skeleton_query_terms(const Json& body, const ProviderAdapter& adapter) {
  const std::vector<ContentPointer> pointers = adapter.content_pointers(body);
  std::optional<uint64_t> last_user;
  for (const ContentPointer& p : pointers) {
    const std::optional<uint64_t> i = message_index_of_pointer(p);
    if (i && (!last_user || *i > *last_user) && is_user_message(body, *i)) last_user = i;
  }
  std::string query;
  PointerCursor cursor(body);
  for (const ContentPointer& p : pointers) {
    const Json* value = cursor.resolve(p);
    const std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    // Pointers outside /messages give nothing, which never equals a set last_user, so they join
    // only as short texts.
    const bool in_last_user = last_user && message_index_of_pointer(p) == last_user;
    // Texts of other turns join only while shorter than kSkeletonShortTextChars code points.
    if (!in_last_user && char_count(*text) >= kSkeletonShortTextChars) continue;
    // The code of a closed block counts for nothing, its fence lines for a blank.
    size_t last = 0;
    // Each closed block is cut from its opening to its end and replaced by one space; unclosed
    // blocks stay as prose. Example: "see ```py\nx\n``` now" contributes "see " + " " + " now".
    for (const CodeBlock& b : find_code_blocks(*text)) {
      if (!b.closed) continue;
      query.append(*text, last, b.open - last);
      query.push_back(' ');
      last = b.end;
    }
    query.append(*text, last);
    query.push_back(' ');
  }
  WordSet terms;
  // A query of white space alone yields no terms, which sends apply to skeletonize_all.
  if (is_unicode_space_only(query)) return terms;
  // One stop-word list is chosen for the whole query rather than per word.
  const StopWordSet& stop_words = stop_words_for(query);
  for (const std::string& w : lowercase_words(query)) {
    // Each word goes in together with its identifier subwords, and the whole group is then
    // filtered by length and stop words.
    WordSet words{w};
    identifier_subwords(w, words);
    add_query_terms(stop_words, terms, words);
  }
  return terms;
}

void skeletonize_all(Request& request, const ProviderAdapter& adapter, const PieceLimits& limits,
                     ParseLedger* parses) {
  if (parses) parses->begin_pass();
  rewrite_fences(request, adapter, [&](uint64_t, uint64_t, const CodeBlock& fence, const LangSpec& spec) {
    // No decisions are passed, so every function of the fence is reduced to its skeleton.
    if (!parses) return rewrite_functions(fence.code, spec, nullptr, limits);
    std::string out = rewrite_functions(fence.code, spec, nullptr, limits, &parses->account(spec, fence.code));
    // Records the rewritten code against the same spec and input on the ledger.
    parses->carry(spec, fence.code, out);
    return out;
  });
}

// Returns std::nullopt on every path.
Status SkeletonStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  ParseLedger own;
  // Without a shared ledger, parses are accounted on a ledger that lives only for this call.
  ParseLedger& parses = parses_ ? *parses_ : own;
  const WordSet terms = skeleton_query_terms(request.body, adapter);
  if (terms.empty()) {
    skeletonize_all(request, adapter, limits_, &parses);
    return std::nullopt;
  }

  // Pass 1: the functions of every known fence of the editable texts.
  parses.begin_pass();
  std::vector<FenceFunctions> fences;
  const std::vector<ContentPointer> pointers = editable_pointers(request, adapter);
  PointerCursor cursor(request.body);
  for (uint64_t t = 0; t < pointers.size(); ++t) {
    const Json* value = cursor.resolve(pointers[t]);
    const std::string* text = value ? value->if_string() : nullptr;
    if (!text) continue;
    uint64_t fence_index = 0;
    for (const CodeBlock& fence : find_code_blocks(*text)) {
      // Unclosed fences are neither counted nor parsed.
      if (!fence.closed) continue;
      const uint64_t f = fence_index++;
      const LangSpec* spec = plain_opening(fence) ? lang_spec_for_tag(fence.tag) : nullptr;
      if (!spec) continue;
      // Only the words that can match are kept per function.
      std::optional<CodeFunctions> found =
          find_functions(fence.code, *spec, &terms, true, limits_, &parses.account(*spec, fence.code));
      // Fences that failed to parse or have no functions are missing from fences, and so from
      // fence_at, and pass 2 returns their code unchanged.
      if (!found || found->functions.empty()) continue;
      fences.push_back({t, f, std::move(found->functions), std::move(found->import_names), found->syntax_errors,
                        std::move(found->cuts)});
    }
  }
  // With no functions anywhere nothing can be ranked, so every fence is skeletonized instead.
  if (fences.empty()) {
    skeletonize_all(request, adapter, limits_, &parses);
    return std::nullopt;
  }

  // Import names related to the question, directly or through a fence that is.
  WordSet related;
  // related collects all import names of every fence whose imports meet the terms. A fence that
  // only shares an import with such a fence also gets import_hit below.
  for (const FenceFunctions& f : fences) {
    if (meets(f.import_names, terms)) related.insert(f.import_names.begin(), f.import_names.end());
  }
  std::vector<FunctionCandidate> candidates;
  for (const FenceFunctions& f : fences) {
    const bool import_hit = !related.empty() && meets(f.import_names, related);
    for (uint64_t j = 0; j < f.functions.size(); ++j) {
      const FunctionNode& fn = f.functions[j];
      uint64_t count = 0;
      // Each identifier word that is a query term adds one.
      for (const std::string& w : fn.identifiers) count += terms.count(w);
      FunctionCandidate c;
      c.text_index = f.text_index;
      c.fence_index = f.fence_index;
      c.function_index = j;
      c.matched = count > 0;
      // The import bonus applies only to matched functions: a count of 3 with import_hit scores 4,
      // while a count of 0 scores 0 and stays unmatched.
      c.score = count + (import_hit && count > 0 ? 1 : 0);
      c.line_count = fn.line_count;
      c.import_hit = import_hit;
      candidates.push_back(c);
    }
  }

  std::vector<const FunctionCandidate*> ranked;
  for (const FunctionCandidate& c : candidates) {
    if (c.matched) ranked.push_back(&c);
  }
  // Orders by higher score, then import_hit before none, then earlier text, fence and function.
  // The a/b swap in the first two tuple slots makes those fields descend.
  std::stable_sort(ranked.begin(), ranked.end(), [](const FunctionCandidate* a, const FunctionCandidate* b) {
    return std::make_tuple(b->score, b->import_hit, a->text_index, a->fence_index, a->function_index) <
           std::make_tuple(a->score, a->import_hit, b->text_index, b->fence_index, b->function_index);
  });
  // At most the number of matched functions; a setting of 0 keeps none whole.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(keep_full_top_k_, ranked.size()));
  // Holds pointers into candidates, which is not resized after this point, so they stay valid.
  std::unordered_set<const FunctionCandidate*> keep_set(ranked.begin(), ranked.begin() + keep);

  // Decisions per fence, in function order.
  std::map<FenceKey, size_t> fence_at;
  for (size_t i = 0; i < fences.size(); ++i) fence_at[{fences[i].text_index, fences[i].fence_index}] = i;
  std::vector<std::vector<FunctionAction>> decisions(fences.size());
  // Because candidates run in fence then function order, each decisions vector gets exactly one
  // action per function, at the function's index.
  for (const FunctionCandidate& c : candidates) {
    FunctionAction action = FunctionAction::Skeleton;
    if (keep_set.count(&c)) {
      action = FunctionAction::KeepWhole;
    } else if (!c.matched && drop_unmatched_ && c.line_count >= drop_min_body_lines_) {
      action = FunctionAction::Drop;
    }
    decisions[fence_at[{c.text_index, c.fence_index}]].push_back(action);
  }

  // Pass 2: nothing was written since pass 1, so the same fences hold the same functions.
  parses.begin_pass();
  rewrite_fences(request, adapter, [&](uint64_t t, uint64_t f, const CodeBlock& fence, const LangSpec& spec) {
    const auto it = fence_at.find({t, f});
    // A fence that yielded no functions in pass 1 is returned unchanged.
    if (it == fence_at.end()) return std::string(fence.code);
    const FenceFunctions& ff = fences[it->second];
    // The function list, syntax error count and cuts come from pass 1, so rewrite_checked applies
    // the decisions to the same parse it ranked.
    std::string out = rewrite_checked(fence.code, spec, ff.functions, &decisions[it->second], ff.syntax_errors,
                                      ff.cuts, &parses.account(spec, fence.code));
    parses.carry(spec, fence.code, out);
    return out;
  });
  return std::nullopt;
}

}  // namespace tersify
