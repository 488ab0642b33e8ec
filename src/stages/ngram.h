// NgramStage ("ngram"): replaces phrases that repeat across the editable prose by short
// aliases and explains them in a glossary appended to the system prompt.
//
// Phrases are runs of 2 to 32 words (maximal runs of non-White_Space characters) that
// occur at least twice without overlapping, found over all prose texts at once (texts
// that look structured are left out; no phrase crosses a text boundary). Only words
// joined by exactly one space form a phrase, as that is how a phrase is searched for
// when replaced: a line break, a tab or two spaces part them. Fenced code
// blocks are no prose: their words join no phrase and no match inside one is replaced. Entries are
// chosen greedily by tokens saved, counted with the request's own token counter: a
// phrase is worth an entry only when (phrase tokens - alias tokens) x uses exceeds the
// tokens of its glossary entry. An alias is a marker that occurs in no editable text
// followed by the entry number; when every marker occurs somewhere the stage does
// nothing. Whether the glossary pays for itself overall is left to the token gate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config.h"
#include "stage.h"

namespace tersify {

// Alias markers, tried in this order.
inline constexpr std::array<std::string_view, 4> kAliasMarkers = {"\u00a7", "\u27e6", "@@",
                                                                  "\u2021"};
// "{terms}" is replaced by the entries joined with "; ".
inline constexpr std::string_view kGlossaryTemplate = "Glossary (expand when reading): {terms}";
// One entry: alias, "=", phrase.
inline constexpr std::string_view kGlossaryEntrySeparator = "; ";

// "<alias>=<phrase>".
std::string glossary_entry(std::string_view alias, std::string_view phrase);
// "<alias>=<phrase>; ": the text charged for one entry while phrases are weighed.
std::string glossary_entry_cost_text(std::string_view alias, std::string_view phrase);
// The glossary for (alias, phrase) entries in order.
std::string glossary_text(const std::vector<std::pair<std::string, std::string>>& entries);

// The first marker of kAliasMarkers that occurs in none of `texts`.
std::optional<std::string_view> choose_alias_marker(const std::vector<std::string>& texts);

// Iterator step: from `index` on, the next pointer whose value is a JSON string, with a
// copy of the string; `index` moves past it. None when the pointers run out.
std::optional<std::pair<ContentPointer, std::string>> next_string_text(
    const Json& body, const std::vector<ContentPointer>& pointers, size_t& index);

// Replaces each match of `phrase` in `text`, searched from the start, by `alias`, except
// a match that touches an alphanumeric character (Alphabetic or Numeric) just before
// or just after it; the search resumes one character after a skipped match and after
// the end of a replaced one. Linear in the text and the phrase.
std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view alias);
// The same in place; a text without the phrase is not touched, and an alias no longer
// than the phrase needs no new buffer.
void replace_phrase_in_place(std::string& text, std::string_view phrase, std::string_view alias);
// The same, leaving alone every match that overlaps a fenced code block of `text`.
void replace_phrase_outside_fences(std::string& text, std::string_view phrase,
                                   std::string_view alias);

class NgramStage : public Stage {
 public:
  explicit NgramStage(const DenseConfig& config);
  std::string_view name() const override { return "ngram"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  bool quality_gated() const override { return false; }
  // Every missing precondition leaves the request unchanged. Fails only when the
  // glossary cannot be added to the system prompt (the aliases are then undone).
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t max_entries_;
};

}  // namespace tersify
