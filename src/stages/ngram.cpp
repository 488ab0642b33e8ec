#include "stages/ngram.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_map>

#include "code_fence.h"
#include "stages/ngram_choose.h"
#include "stages/ngram_costs.h"
#include "stages/ngram_sa.h"
#include "stages/structured.h"
#include "stages/unicode_chars.h"
#include "tokens.h"

namespace tersify {
namespace {

using namespace unicode;

// The character that ends at s[end] (U+FFFD when the bytes before are no whole one).
char32_t char_before(std::string_view s, size_t end) {
  for (size_t back = 1; back <= 4 && back <= end; ++back) {
    const size_t start = end - back;
    if ((static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) continue;
    size_t i = start;
    const char32_t c = next_char(s, i);
    return i == end ? c : U'\uFFFD';
  }
  return U'\uFFFD';
}

// Words of a text: maximal runs of non-White_Space characters.
template <class F>
void for_each_word(std::string_view text, F&& f) {
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const char32_t c = next_char(text, i);
    if (is_white_space(c)) {
      if (start != std::string_view::npos) f(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) f(text.substr(start));
}

// The fenced code blocks of a text as whole lines (code_fence.h), in order and without
// overlap.
struct Fences {
  std::vector<FenceSpan> spans;

  bool empty() const { return spans.empty(); }
  // Whether [start, end) overlaps a block.
  bool overlap(size_t start, size_t end) const {
    const auto k = std::lower_bound(spans.begin(), spans.end(), end,
                                    [](const FenceSpan& f, size_t at) { return f.start < at; });
    return k != spans.begin() && std::prev(k)->end > start;
  }
};

Fences fences_of(std::string_view text) { return {fence_spans(text)}; }

struct Corpus {
  std::vector<std::string_view> words;  // by id
  std::vector<uint32_t> sequence;       // word ids, each text closed by its own separator
  std::vector<size_t> offsets;          // per position: where its word starts in its text
  std::vector<uint32_t> text_begins;    // per text: its first position
};

Corpus build_corpus(const std::vector<std::string_view>& texts) {
  Corpus corpus;
  std::unordered_map<std::string_view, uint32_t> ids;
  std::vector<size_t> separators;
  auto separate = [&](size_t at) {
    separators.push_back(corpus.sequence.size());
    corpus.sequence.push_back(0);
    corpus.offsets.push_back(at);
  };
  for (std::string_view text : texts) {
    corpus.text_begins.push_back(static_cast<uint32_t>(corpus.sequence.size()));
    const Fences fences = fences_of(text);
    size_t word_end = std::string_view::npos;  // end of the word just added, if it was one
    for_each_word(text, [&](std::string_view word) {
      // A word of code stands for itself alone, like a separator: no phrase holds it.
      const auto at = static_cast<size_t>(word.data() - text.data());
      if (!fences.empty() && fences.overlap(at, at + word.size())) {
        separate(at);
        word_end = std::string_view::npos;
        return;
      }
      // A phrase is searched with its words joined by one space, so only words joined
      // that way may share a gram: any other white space between them parts them.
      if (word_end != std::string_view::npos && (at != word_end + 1 || text[word_end] != ' ')) {
        separate(word_end);
      }
      word_end = at + word.size();
      const auto [it, added] = ids.try_emplace(word, static_cast<uint32_t>(corpus.words.size()));
      if (added) corpus.words.push_back(word);
      corpus.sequence.push_back(it->second);
      corpus.offsets.push_back(at);
    });
    separate(text.size());
  }
  // Separator ids follow the vocabulary, each one used once.
  const auto vocabulary_size = static_cast<uint32_t>(corpus.words.size());
  for (size_t k = 0; k < separators.size(); ++k) {
    corpus.sequence[separators[k]] = vocabulary_size + static_cast<uint32_t>(k);
  }
  return corpus;
}

}  // namespace

std::string glossary_entry(std::string_view alias, std::string_view phrase) {
  std::string out;
  out.reserve(alias.size() + 1 + phrase.size());
  out.append(alias).append("=").append(phrase);
  return out;
}

std::string glossary_entry_cost_text(std::string_view alias, std::string_view phrase) {
  return glossary_entry(alias, phrase).append("; ");
}

std::string glossary_text(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string terms;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) terms += kGlossaryEntrySeparator;
    terms += glossary_entry(entries[i].first, entries[i].second);
  }
  std::string out(kGlossaryTemplate);
  const size_t at = out.find("{terms}");
  out.replace(at, 7, terms);
  return out;
}

std::optional<std::string_view> choose_alias_marker(const std::vector<std::string>& texts) {
  for (std::string_view marker : kAliasMarkers) {
    const bool present = std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(marker) != std::string::npos;
    });
    if (!present) return marker;
  }
  return std::nullopt;
}

std::optional<std::pair<ContentPointer, std::string>> next_string_text(
    const Json& body, const std::vector<ContentPointer>& pointers, size_t& index) {
  while (index < pointers.size()) {
    const ContentPointer& pointer = pointers[index++];
    const Json* value = body.at_pointer(pointer);
    if (const std::string* s = value ? value->if_string() : nullptr) {
      return std::make_pair(pointer, *s);
    }
  }
  return std::nullopt;
}

namespace {

std::vector<size_t> phrase_replacements(std::string_view text, std::string_view phrase,
                                        std::string_view alias,
                                        const Fences& fences) {
  std::vector<size_t> starts;
  if (phrase.empty() || phrase.size() > text.size()) return starts;
  // Knuth-Morris-Pratt: every match, overlapping ones included, in order of start.
  std::vector<size_t> fail(phrase.size(), 0);
  for (size_t i = 1, k = 0; i < phrase.size(); ++i) {
    while (k > 0 && phrase[i] != phrase[k]) k = fail[k - 1];
    if (phrase[i] == phrase[k]) ++k;
    fail[i] = k;
  }
  // The rewritten text before a match is the original, except right after a
  // replaced match, where it ends with the alias.
  const bool alias_ends_alphanumeric = !alias.empty() && is_alphanumeric(char_before(alias, alias.size()));
  size_t replaced_end = std::string_view::npos;
  size_t resume = 0;  // matches starting before this are passed over
  for (size_t i = 0, k = 0; i < text.size(); ++i) {
    while (k > 0 && text[i] != phrase[k]) k = fail[k - 1];
    if (text[i] == phrase[k]) ++k;
    if (k < phrase.size()) continue;
    k = fail[k - 1];
    const size_t end = i + 1;
    const size_t start = end - phrase.size();
    if (start < resume) continue;
    bool touches = false;
    if (start == replaced_end) {
      touches = alias_ends_alphanumeric;
    } else if (start > 0) {
      touches = is_alphanumeric(char_before(text, start));
    }
    if (!touches && end < text.size()) {
      size_t at = end;
      touches = is_alphanumeric(next_char(text, at));
    }
    if (!touches && !fences.empty()) touches = fences.overlap(start, end);
    if (touches) {
      size_t at = start;
      next_char(text, at);
      resume = at;
      continue;
    }
    starts.push_back(start);
    replaced_end = resume = end;
  }
  return starts;
}

void replace_matches(std::string& text, std::string_view phrase, std::string_view alias,
                     const Fences& fences) {
  const std::vector<size_t> starts = phrase_replacements(text, phrase, alias, fences);
  if (starts.empty()) return;
  if (alias.size() > phrase.size()) {
    std::string out;
    out.reserve(text.size() + starts.size() * (alias.size() - phrase.size()));
    size_t copied = 0;
    for (size_t start : starts) {
      out.append(text, copied, start - copied).append(alias);
      copied = start + phrase.size();
    }
    out.append(text, copied);
    text = std::move(out);
    return;
  }
  // Shrinking: write behind the read position, never past it.
  char* data = text.data();
  size_t write = starts.front(), copied = starts.front();
  for (size_t start : starts) {
    std::memmove(data + write, data + copied, start - copied);
    write += start - copied;
    std::memcpy(data + write, alias.data(), alias.size());
    write += alias.size();
    copied = start + phrase.size();
  }
  const size_t tail = text.size() - copied;
  std::memmove(data + write, data + copied, tail);
  text.resize(write + tail);
}

}  // namespace

void replace_phrase_in_place(std::string& text, std::string_view phrase, std::string_view alias) {
  replace_matches(text, phrase, alias, {});
}

void replace_phrase_outside_fences(std::string& text, std::string_view phrase,
                                   std::string_view alias) {
  if (text.find(phrase) == std::string::npos) return;
  replace_matches(text, phrase, alias, fences_of(text));
}

std::string replace_phrase(std::string_view text, std::string_view phrase, std::string_view alias) {
  std::string out(text);
  replace_phrase_in_place(out, phrase, alias);
  return out;
}

NgramStage::NgramStage(const DenseConfig& config) : max_entries_(config.ngram_max_entries) {}

Status NgramStage::apply(Request& request, const ProviderAdapter& adapter, std::vector<Json>&) {
  const std::vector<ContentPointer> pointers = editable_pointers(request, adapter);
  std::vector<ContentPointer> text_pointers;
  std::vector<std::string> texts;
  size_t index = 0;
  while (auto next = next_string_text(request.body, pointers, index)) {
    text_pointers.push_back(std::move(next->first));
    texts.push_back(std::move(next->second));
  }

  // Structured texts are not analysed, but an alias must not collide with them either.
  const std::optional<std::string_view> marker = choose_alias_marker(texts);
  if (!marker) return std::nullopt;

  std::vector<size_t> analysed;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!looks_structured(texts[i])) analysed.push_back(i);
  }
  if (analysed.empty() || max_entries_ == 0) return std::nullopt;

  std::optional<std::string> model;
  if (const Json* m = request.body.get("model"); m && m->is_string()) model = m->as_string();
  const std::unique_ptr<TokenCounter> counter = choose_token_counter(request.provider, model);

  std::vector<std::pair<std::string, std::string>> entries;
  // Per analysed text: (byte offset, entry) of each use an entry was counted for.
  std::vector<std::vector<std::pair<size_t, uint32_t>>> uses(analysed.size());
  {
    std::vector<std::string_view> analysed_texts;
    for (size_t i : analysed) analysed_texts.push_back(texts[i]);
    const Corpus corpus = build_corpus(analysed_texts);
    if (corpus.sequence.size() < 3) return std::nullopt;
    GramIndex grams = build_gram_index(corpus.sequence);
    if (grams.nodes.empty()) return std::nullopt;
    const GramCosts costs(*counter, corpus.words, corpus.sequence);
    std::vector<std::vector<uint32_t>> starts;
    entries = choose_entries(grams, costs, *marker, max_entries_, &starts);
    for (uint32_t e = 0; e < starts.size(); ++e) {
      for (uint32_t p : starts[e]) {
        const auto text = static_cast<size_t>(
            std::upper_bound(corpus.text_begins.begin(), corpus.text_begins.end(), p) -
            corpus.text_begins.begin() - 1);
        uses[text].emplace_back(corpus.offsets[p], e);
      }
    }
  }
  if (entries.empty()) return std::nullopt;

  // The corpus that viewed the texts is gone: rewrite them in place. The counted uses
  // go first, so that no other match of an earlier phrase (one that starts or ends
  // inside a word, next to punctuation) can take their words; then each phrase is
  // replaced wherever else it stands.
  std::vector<std::string> rewritten;
  for (size_t j = 0; j < analysed.size(); ++j) {
    std::string& text = texts[analysed[j]];
    if (uses[j].empty()) {
      rewritten.push_back(std::move(text));
      continue;
    }
    std::sort(uses[j].begin(), uses[j].end());
    std::string out;
    size_t copied = 0;
    for (const auto& [at, e] : uses[j]) {
      out.append(text, copied, at - copied).append(entries[e].first);
      copied = at + entries[e].second.size();
    }
    out.append(text, copied);
    rewritten.push_back(std::move(out));
  }
  for (const auto& [alias, phrase] : entries) {
    for (std::string& text : rewritten) {
      replace_phrase_outside_fences(text, phrase, alias);
    }
  }
  for (size_t j = 0; j < analysed.size(); ++j) {
    if (Json* value = request.body.at_pointer(text_pointers[analysed[j]])) {
      *value = Json::string(std::move(rewritten[j]));
    }
  }
  // Aliases without their glossary would lose the phrases.
  return adapter.append_system_text(request.body, glossary_text(entries));
}

}  // namespace tersify
