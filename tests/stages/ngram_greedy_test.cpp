// The ngram stage's glossary against a plain greedy choice that weighs every candidate
// phrase in every pass, counting whole texts with the request's own counter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "config.h"
#include "pipeline.h"
#include "provider/request.h"
#include "stages/ngram.h"
#include "stages/ngram_choose.h"
#include "stages/ngram_costs.h"
#include "stages/ngram_sa.h"
#include "stages/structured.h"
#include "stages/toolout/template.h"
#include "tokens.h"

namespace tersify {
namespace {

// A missing fixture fails the test but still returns an empty string, so the caller carries on.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/ngram/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies the views into strings, because the views point into `text`.
std::vector<std::string> split_words(const std::string& text) {
  const std::vector<std::string_view> words = whitespace_words(text);
  return {words.begin(), words.end()};
}

// Word ids in order of first use, each run of words joined by single spaces closed by a
// separator id of its own (separators follow the vocabulary). A phrase is replaced only
// where its words stand joined by one space, so other white space parts two words.
struct WordSequence {
  std::vector<std::string> vocabulary;
  std::vector<uint32_t> sequence;
};

// Ids are given in order of first use. At each break a placeholder 0 is pushed and its index
// recorded; it is rewritten only at the end, because separator ids must follow the whole
// vocabulary. For {"a b  c"}: a=0 and b=1 share a single space, the double space breaks before
// c=2, and the text's end breaks again. That gives [0,1,3,2,4].
WordSequence word_sequence(const std::vector<std::string>& texts) {
  WordSequence out;
  std::map<std::string, uint32_t> ids;
  std::vector<size_t> ends;
  for (const std::string& text : texts) {
    size_t end = std::string::npos;
    for (std::string_view w : whitespace_words(text)) {
      const auto at = static_cast<size_t>(w.data() - text.data());
      // The comparison is zero only when the gap is exactly one space, so a newline or two spaces
      // add a separator. The first word of a text has no earlier end, so nothing goes before it.
      if (end != std::string::npos && text.compare(end, at - end, " ") != 0) {
        ends.push_back(out.sequence.size());
        out.sequence.push_back(0);
      }
      end = at + w.size();
      auto [it, added] =
          ids.try_emplace(std::string(w), static_cast<uint32_t>(out.vocabulary.size()));
      if (added) out.vocabulary.emplace_back(w);
      out.sequence.push_back(it->second);
    }
    // Each text ends with its own separator, so no gram spans two texts.
    ends.push_back(out.sequence.size());
    out.sequence.push_back(0);
  }
  for (size_t k = 0; k < ends.size(); ++k) {
    out.sequence[ends[k]] = static_cast<uint32_t>(out.vocabulary.size() + k);
  }
  return out;
}

// A repeated gram: its length in words, its non-overlapping starts in ascending order, its words
// joined by single spaces, and the counter's count of that phrase.
struct Candidate {
  uint32_t length;
  std::vector<uint32_t> occurrences;
  std::string phrase;
  int64_t phrase_tokens;
};

// The glossary the greedy choice gives, or none when it chooses nothing.
std::optional<std::string> reference_glossary(const std::vector<std::string>& texts,
                                              const TokenCounter& counter,
                                              uint64_t max_entries) {
  // The alias marker is the first of kAliasMarkers that occurs in no text. When every marker
  // occurs somewhere, or no entries are allowed, there is no glossary.
  std::optional<std::string> marker;
  for (std::string_view m : kAliasMarkers) {
    if (std::none_of(texts.begin(), texts.end(),
                     [&](const std::string& t) { return t.find(m) != std::string::npos; })) {
      marker = std::string(m);
      break;
    }
  }
  if (!marker || max_entries == 0) return std::nullopt;

  // Texts that looks_structured accepts are left out, so only prose feeds the grams.
  std::vector<std::string> prose;
  std::copy_if(texts.begin(), texts.end(), std::back_inserter(prose),
               [](const std::string& t) { return !looks_structured(t); });
  const WordSequence words = word_sequence(prose);
  const std::vector<std::string>& vocabulary = words.vocabulary;
  const std::vector<uint32_t>& seq = words.sequence;
  const auto v = static_cast<uint32_t>(vocabulary.size());
  // Fewer than three ids leave at most one start for a two-word gram, so nothing can repeat.
  if (seq.size() < 3) return std::nullopt;

  // Every gram of 2..32 words, grouped by sorting its starts.
  std::vector<Candidate> candidates;
  for (uint32_t n = 2; n <= 32; ++n) {
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i + n <= seq.size(); ++i) {
      // Any window holding an id of v or more contains a separator, so grams stay inside one run
      // of single-space-joined words.
      if (std::all_of(seq.begin() + i, seq.begin() + i + n, [&](uint32_t x) { return x < v; })) {
        starts.push_back(i);
      }
    }
    auto less = [&](uint32_t a, uint32_t b) {
      return std::lexicographical_compare(seq.begin() + a, seq.begin() + a + n, seq.begin() + b,
                                          seq.begin() + b + n);
    };
    // Sorting by word content makes equal grams adjacent. The group is then re-sorted by position.
    std::stable_sort(starts.begin(), starts.end(), less);
    for (size_t i = 0; i < starts.size();) {
      size_t j = i + 1;
      while (j < starts.size() && !less(starts[i], starts[j])) ++j;
      if (j - i >= 2) {
        std::vector<uint32_t> group(starts.begin() + i, starts.begin() + j);
        std::sort(group.begin(), group.end());
        Candidate c{n, {}, {}, 0};
        for (uint32_t p : group) {
          // Occurrences are kept from left to right, skipping any that overlap the last one kept.
          // For "a a a a" the gram "a a" starts at 0, 1 and 2, and only 0 and 2 are kept.
          if (c.occurrences.empty() || p >= c.occurrences.back() + n) c.occurrences.push_back(p);
        }
        if (c.occurrences.size() >= 2) {
          for (uint32_t k = 0; k < n; ++k) {
            if (k) c.phrase += ' ';
            c.phrase += vocabulary[seq[c.occurrences[0] + k]];
          }
          // The phrase is counted whole, in the same way as the counter the stage is compared
          // with.
          c.phrase_tokens = static_cast<int64_t>(counter.count(c.phrase));
          candidates.push_back(std::move(c));
        }
      }
      i = j;
    }
  }

  // covered marks sequence positions already given to a chosen entry; used marks chosen candidates
  // so that none is picked twice.
  std::vector<bool> covered(seq.size(), false), used(candidates.size(), false);
  std::vector<std::pair<std::string, std::string>> entries;
  std::vector<int64_t> uses(candidates.size()), bound(candidates.size());
  std::vector<size_t> order(candidates.size());
  // Round r picks at most one entry, with alias marker+r. A round that finds no positive gain ends
  // the glossary early.
  for (uint64_t r = 1; r <= max_entries; ++r) {
    const std::string alias = *marker + std::to_string(r);
    const auto alias_tokens = static_cast<int64_t>(counter.count(alias));
    // These are prefix sums of covered. An occurrence at p of length n is free when
    // covered_before[p+n] equals covered_before[p]: with positions 2..3 covered, an occurrence at
    // 0 of length 2 is free and one at 1 is not.
    std::vector<uint32_t> covered_before(seq.size() + 1, 0);
    for (size_t i = 0; i < seq.size(); ++i) covered_before[i + 1] = covered_before[i] + covered[i];
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      uses[i] = 0;
      for (uint32_t p : c.occurrences) {
        if (covered_before[p + c.length] == covered_before[p]) ++uses[i];
      }
      // The entry costs at least nothing, so this bounds the gain from above.
      bound[i] = (c.phrase_tokens - alias_tokens) * uses[i];
    }
    std::iota(order.begin(), order.end(), size_t{0});
    // Sorting by bound from high to low lets the loop stop once a bound falls below the best gain.
    // Bounds equal to it are still checked, so ties resolve the same way.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bound[a] > bound[b]; });
    std::optional<size_t> best;
    int64_t best_gain = 0;
    for (size_t i : order) {
      if (best && bound[i] < best_gain) break;
      if (used[i] || uses[i] < 2) continue;
      const Candidate& c = candidates[i];
      // The gain is the saving per use times the free uses, minus the cost of the entry text. For
      // example, a 5-token phrase with a 2-token alias over 3 uses and an 8-token entry gains
      // (5-2)*3-8 = 1.
      const int64_t gain = (c.phrase_tokens - alias_tokens) * uses[i] -
                           static_cast<int64_t>(counter.count(alias + "=" + c.phrase + "; "));
      if (gain <= 0) continue;
      bool better = !best || gain > best_gain;
      // An equal gain goes to the longer gram, then to the earlier first occurrence, then to the
      // greater phrase string.
      if (best && gain == best_gain) {
        const Candidate& b = candidates[*best];
        if (c.length != b.length) {
          better = c.length > b.length;
        } else if (c.occurrences[0] != b.occurrences[0]) {
          better = c.occurrences[0] < b.occurrences[0];
        } else {
          better = c.phrase > b.phrase;
        }
      }
      if (better) {
        best = i;
        best_gain = gain;
      }
    }
    if (!best) break;
    used[*best] = true;
    const Candidate& c = candidates[*best];
    // An occurrence that overlaps any covered position is left unreplaced, which matches how uses
    // counts only free occurrences.
    for (uint32_t p : c.occurrences) {
      if (std::none_of(covered.begin() + p, covered.begin() + p + c.length,
                       [](bool b) { return b; })) {
        std::fill(covered.begin() + p, covered.begin() + p + c.length, true);
      }
    }
    entries.emplace_back(alias, c.phrase);
  }
  if (entries.empty()) return std::nullopt;
  return glossary_text(entries);
}

struct Counter {
  Provider provider;
  const char* model;
};

// The four counters run the tests below over every encoding named here and the estimate.
constexpr Counter kAllCounters[] = {
    {Provider::OpenAi, "gpt-4o"},            // o200k_base
    {Provider::OpenAi, "gpt-4"},             // cl100k_base
    {Provider::OpenAi, "text-davinci-001"},  // r50k_base
    {Provider::Anthropic, "claude-sonnet-4"},
};

// A request with a short system prompt whose user and assistant turns hold `texts`.
std::string chat_body(const Counter& counter, const std::vector<std::string>& texts) {
  // OpenAI bodies hold the system prompt as the first message; Anthropic bodies hold it in a
  // top-level "system" field before the messages.
  std::string body = R"({"model":")" + std::string(counter.model) + R"(",)";
  const bool openai = counter.provider == Provider::OpenAi;
  body += openai ? R"("messages":[{"role":"system","content":"Be brief."})"
                 : R"("system":"Be brief.","messages":[)";
  for (size_t i = 0; i < texts.size(); ++i) {
    // For OpenAI every turn follows the system message and so needs a comma; for Anthropic only
    // the second turn onward does.
    if (openai || i > 0) body += ",";
    // Turns alternate, user first.
    body += i % 2 ? R"({"role":"assistant","content":)" : R"({"role":"user","content":)";
    append_json_string(body, texts[i]);
    body += "}";
  }
  body += "]}";
  return body;
}

// The glossary the stage appends to a request whose user and assistant turns hold
// `texts`, or none.
std::optional<std::string> stage_glossary(const Counter& counter,
                                          const std::vector<std::string>& texts,
                                          uint64_t max_entries) {
  // Runs NgramStage with only the entry limit changed, then cuts the glossary out of the rewritten
  // system text.
  const bool openai = counter.provider == Provider::OpenAi;
  Result<Json> parsed = parse_json(chat_body(counter, texts));
  EXPECT_TRUE(parsed.ok());
  Request request{std::move(parsed).value(), counter.provider};
  DenseConfig config = default_config();
  config.ngram = true;
  config.ngram_max_entries = max_entries;
  NgramStage stage(config);
  std::vector<Json> artifacts;
  // The test expects apply to return an empty optional.
  EXPECT_FALSE(stage.apply(request, adapter_for(counter.provider), artifacts).has_value());
  const Json* system = openai ? request.body.get("messages")->as_array()[0].get("content")
                              : request.body.get("system");
  const std::string& text = system->as_string();
  // The template text before its first '{' is literal, so it marks where the glossary starts.
  // Everything from there to the end of the system text is returned.
  const size_t at = text.find(kGlossaryTemplate.substr(0, kGlossaryTemplate.find('{')));
  if (at == std::string::npos) return std::nullopt;
  return text.substr(at);
}

TEST(NgramGreedyTest, ManPagesPastedTwice) {
  const Counter o200k{Provider::OpenAi, "gpt-4o"};
  const Counter cl100k{Provider::OpenAi, "gpt-4"};
  const Counter r50k{Provider::OpenAi, "text-davinci-001"};
  const Counter estimate{Provider::Anthropic, "claude-sonnet-4"};
  struct Case {
    const char* file;  // man pages as printed (sqlite3) or with paragraphs joined
    uint64_t max_entries;
    bool turns_between;  // pasted again later, with other turns between
    std::vector<Counter> counters;
  } cases[] = {
      {"sqlite3.1.txt", 32, false, {o200k, cl100k, r50k, estimate}},
      {"sqlite3.1.txt", 32, true, {o200k, estimate}},
      {"sqlite3.1.txt", 120, false, {o200k, estimate}},
      {"xz.1.txt", 32, false, {o200k}},
      {"tmux-options.1.txt", 32, false, {cl100k, estimate}},
  };
  for (const Case& c : cases) {
    const std::string doc = read_fixture(c.file);
    // With turns between, the second copy has a heading line and another turn in front of it, so
    // the repeats are not adjacent.
    const std::vector<std::string> texts =
        c.turns_between ? std::vector<std::string>{doc, "Which options matter here?",
                                                   "Here is the page again:\n" + doc}
                        : std::vector<std::string>{doc, doc};
    for (const Counter& counter : c.counters) {
      const auto tokens = choose_token_counter(counter.provider, std::string(counter.model));
      const auto expected = reference_glossary(texts, *tokens, c.max_entries);
      // Each case is expected to gain something, so an empty match of two nones would not pass
      // quietly.
      EXPECT_TRUE(expected.has_value()) << c.file << " / " << counter.model;
      EXPECT_EQ(stage_glossary(counter, texts, c.max_entries), expected)
          << c.file << " / " << counter.model;
    }
  }
}

// Through the token gate: the glossary pays for itself, and each entry stands for at
// least two replacements in the texts.
TEST(NgramGreedyTest, EveryEntryOfManPagesPastedTwiceIsUsed) {
  // With every other stage off, the pipeline reports exactly one stage, which must be the ngram
  // stage.
  DenseConfig config = default_config();
  config.hygiene = false;
  config.serialize = false;
  config.dedup = false;
  config.quality_gate = false;
  config.ngram = true;
  for (const char* file : {"sqlite3.1.txt", "xz.1.txt", "tmux-options.1.txt"}) {
    const std::string doc = read_fixture(file);
    for (const Counter& counter : kAllCounters) {
      const std::string where = std::string(file) + " / " + counter.model;
      const std::string request = chat_body(counter, {doc, "Noted.", "Again:\n" + doc});
      Result<PipelineOutput> out = run_pipeline(request, counter.provider, config);
      ASSERT_TRUE(out.ok()) << where;
      ASSERT_EQ(out->stages.size(), 1u) << where;
      EXPECT_TRUE(out->stages[0].applied) << where << ": " << out->stages[0].note.value_or("");
      // The glossary must pay for itself across the whole request.
      EXPECT_LT(out->input_tokens_after, out->input_tokens_before) << where;

      const Json body = parse_json(out->request_json).value();
      const bool openai = counter.provider == Provider::OpenAi;
      const auto& messages = body.get("messages")->as_array();
      const std::string system =
          openai ? messages[0].get("content")->as_string() : body.get("system")->as_string();
      std::vector<std::string> texts;
      // For OpenAI, messages[0] is the system prompt and is skipped.
      for (size_t i = openai ? 1 : 0; i < messages.size(); ++i) {
        texts.push_back(messages[i].get("content")->as_string());
      }
      // Aliases are the first marker (none of the pages holds it) and a number: count
      // each where no further digit follows.
      const std::string_view marker = kAliasMarkers[0];
      const size_t glossary = system.find(kGlossaryTemplate.substr(0, kGlossaryTemplate.find('{')));
      ASSERT_NE(glossary, std::string::npos) << where;
      size_t entries = 0;
      for (size_t at = system.find(marker, glossary); at != std::string::npos;
           at = system.find(marker, at + 1)) {
        size_t end = at + marker.size();
        while (end < system.size() && std::isdigit(static_cast<unsigned char>(system[end]))) ++end;
        // Only a marker, then digits, then '=' counts as an entry definition; a marker that is
        // followed by anything else is skipped.
        if (end == system.size() || system[end] != '=') continue;
        const std::string alias = system.substr(at, end - at);
        ++entries;
        size_t uses = 0;
        for (const std::string& text : texts) {
          for (size_t p = text.find(alias); p != std::string::npos; p = text.find(alias, p + 1)) {
            const size_t after = p + alias.size();
            // A use counts only where no digit follows, so §1 is not counted inside §12.
            uses += after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after]));
          }
        }
        EXPECT_GE(uses, 2u) << where << ": " << alias;
      }
      EXPECT_GT(entries, 0u) << where;
    }
  }
}

// Small vocabularies: overlapping repeats, grams sharing words, many entries, so each
// cover changes the free uses of many neighbouring grams.
TEST(NgramGreedyTest, DenseRepeats) {
  std::mt19937 rng(5);
  const std::vector<std::string> words = {"the", "cache", "entry", "is", "evicted", "(see",
                                          "below)", "when", "full;", "otherwise"};
  for (int round = 0; round < 30; ++round) {
    std::vector<std::string> texts;
    const size_t count = 1 + rng() % 3;
    for (size_t t = 0; t < count; ++t) {
      std::string text;
      const size_t n = 50 + rng() % 250;
      // Each text draws from 2 to 10 of the words, so small vocabularies repeat heavily.
      const size_t vocabulary = 2 + rng() % (words.size() - 1);
      for (size_t i = 0; i < n; ++i) {
        // Runs copied from earlier in the text make long repeats.
        if (i > 20 && rng() % 10 == 0) {
          const auto earlier = split_words(text);
          // After 20 words, about one step in ten copies a run of 2 to 31 earlier words; std::min
          // clips a run that would pass the end.
          const size_t from = rng() % (earlier.size() - 10), len = 2 + rng() % 30;
          for (size_t k = from; k < std::min(earlier.size(), from + len); ++k) text += earlier[k] + " ";
        }
        // About one separator in seven is a newline, which word_sequence treats as a break between
        // runs.
        text += words[rng() % vocabulary] + (rng() % 7 ? " " : "\n");
      }
      texts.push_back(text);
    }
    for (const Counter& c : kAllCounters) {
      const auto counter = choose_token_counter(c.provider, std::string(c.model));
      // An entry limit of 500 lets the greedy run until no gram gains, so many rounds interact.
      EXPECT_EQ(stage_glossary(c, texts, 500), reference_glossary(texts, *counter, 500))
          << "round " << round << " / " << c.model;
    }
  }
}

// A counter of neither known kind: counts do not split at spaces (a long word costs
// less per byte, and each text pays for its length in words).
struct UnevenCounter : TokenCounter {
  // Counts words / 3 plus, for each word, 1 + length / 6. For "ab cdefghij" this gives 0 + 1 + 2 =
  // 3, so a count over a phrase is not the sum of its words' counts.
  uint64_t count(std::string_view text) const override {
    const auto words = split_words(std::string(text));
    uint64_t n = words.size() / 3;
    for (const auto& w : words) n += 1 + w.size() / 6;
    return n;
  }
  bool is_exact() const override { return false; }
  std::string_view label() const override { return "uneven"; }
};

TEST(NgramGreedyTest, OtherCountersAreAskedAboutWholeTexts) {
  const std::string doc = read_fixture("sqlite3.1.txt");
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  } cases[] = {
      {"sqlite3 pasted twice", {doc, doc}},
      {"sqlite3 with a tail repeated", {doc, doc.substr(doc.size() / 2)}},
  };
  const UnevenCounter counter;
  for (const Case& c : cases) {
    const WordSequence seq = word_sequence(c.texts);
    const std::vector<std::string_view> words(seq.vocabulary.begin(), seq.vocabulary.end());
    // The index, costs and chooser are called directly, with the same word sequence the reference
    // builds.
    GramIndex index = build_gram_index(seq.sequence);
    const GramCosts costs(counter, words, seq.sequence);
    const auto entries = choose_entries(index, costs, "§", 32);
    ASSERT_FALSE(entries.empty()) << c.name;
    // The chooser must give the same glossary as the reference, which counts each whole text with
    // this counter.
    EXPECT_EQ(glossary_text(entries), reference_glossary(c.texts, counter, 32)) << c.name;
  }
}

}  // namespace
}  // namespace tersify
