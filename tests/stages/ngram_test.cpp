/*
 * Tests the n-gram stage from its parts up to the whole pipeline. The low-level tests check
 * suffix-array and LCP construction and repeated-phrase detection against brute-force versions
 * that are plainly correct. The middle tests check phrase replacement at word boundaries, the
 * glossary text and the choice of alias marker. The remaining tests run NgramStage on Anthropic
 * requests through run_stage, which reads every message content and the system text back for
 * comparison. The last tests go through run_pipeline and bound the running time on degenerate
 * inputs.
 */
#include "stages/ngram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "stages/ngram_sa.h"

namespace tersify {
namespace {

// ---- Suffix array, LCP array and repeated grams ----

std::vector<uint32_t> naive_suffix_array(const std::vector<uint32_t>& s) {
  // Sorts every start index by comparing whole suffixes. A suffix that is a proper prefix of
  // another sorts first, which matches the "all equal" case below. It costs O(n² log n), which is
  // fine for the short sequences it is used on.
  std::vector<uint32_t> sa(s.size());
  for (uint32_t i = 0; i < sa.size(); ++i) sa[i] = i;
  std::sort(sa.begin(), sa.end(), [&](uint32_t a, uint32_t b) {
    return std::lexicographical_compare(s.begin() + a, s.end(), s.begin() + b, s.end());
  });
  return sa;
}

// lcp[r] is the length of the common prefix of the suffixes ranked r-1 and r, and lcp[0] is 0. In
// "banana", rank 1 is suffix 5 {0} and rank 2 is suffix 3 {0,2,0}, which share 1 id. Suffix 1
// {0,2,0,2,0} then shares 3 ids with suffix 3. "large ids" checks that ids near the top of uint32
// still sort as unsigned values.
TEST(NgramSuffixArrayTest, SmallSequences) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sequence;
    std::vector<uint32_t> sa;
    std::vector<uint64_t> lcp;
  } cases[] = {
      {"empty", {}, {}, {}},
      {"one", {7}, {0}, {0}},
      {"all equal: shorter suffix first", {1, 1, 1}, {2, 1, 0}, {0, 1, 2}},
      {"banana", {1, 0, 2, 0, 2, 0}, {5, 3, 1, 0, 4, 2}, {0, 1, 3, 0, 0, 2}},
      {"large ids", {4000000000u, 3, 4000000000u, 3}, {3, 1, 2, 0}, {0, 1, 0, 2}},
  };
  for (const Case& c : cases) {
    const auto sa = build_suffix_array(c.sequence);
    EXPECT_EQ(sa, c.sa) << c.name;
    EXPECT_EQ(build_lcp_array(c.sequence, sa), c.lcp) << c.name;
  }
}

// A fixed seed makes any failing round reproducible. Alphabets of 1 to 4 ids force long repeats,
// and n may be 0.
TEST(NgramSuffixArrayTest, AgreesWithNaiveSortOnRandomSequences) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const size_t n = rng() % 60;
    const uint32_t alphabet = 1 + rng() % 4;
    std::vector<uint32_t> s(n);
    for (auto& x : s) x = rng() % alphabet;
    const auto sa = build_suffix_array(s);
    ASSERT_EQ(sa, naive_suffix_array(s)) << "round " << round;
    const auto lcp = build_lcp_array(s, sa);
    // Recomputes each LCP entry directly by walking both suffixes until they differ or one runs
    // out.
    for (size_t r = 1; r < n; ++r) {
      uint64_t h = 0;
      while (sa[r - 1] + h < n && sa[r] + h < n && s[sa[r - 1] + h] == s[sa[r] + h]) ++h;
      ASSERT_EQ(lcp[r], h) << "round " << round << " rank " << r;
    }
  }
}

using GramMap = std::map<std::vector<uint32_t>, std::vector<uint32_t>>;

// Maps each candidate's ids to its occurrence list. It also checks that the candidate's
// first_occurrence heads that list, and that no two candidates spell the same gram, because
// emplace must insert.
GramMap grams_of(const std::vector<uint32_t>& s, const RepeatedPhrases& phrases) {
  GramMap out;
  for (const PhraseCandidate& c : phrases.candidates) {
    std::vector<uint32_t> gram(s.begin() + c.first_occurrence,
                               s.begin() + c.first_occurrence + c.length);
    auto occ = phrases.occurrences_of(c);
    EXPECT_EQ(c.first_occurrence, occ.front());
    EXPECT_TRUE(out.emplace(gram, std::vector<uint32_t>(occ.begin(), occ.end())).second);
  }
  return out;
}

// Every gram of 2..32 ids without a separator (id >= limit), with its greedy
// non-overlapping starts, kept when there are two or more.
GramMap naive_grams(const std::vector<uint32_t>& s, uint32_t limit) {
  GramMap all;
  for (size_t i = 0; i < s.size(); ++i) {
    for (size_t n = 2; n <= 32 && i + n <= s.size(); ++n) {
      std::vector<uint32_t> gram(s.begin() + i, s.begin() + i + n);
      // A gram that holds a separator makes every longer gram from the same start hold it too, so
      // the inner loop stops there.
      if (std::any_of(gram.begin(), gram.end(), [&](uint32_t x) { return x >= limit; })) break;
      all[gram].push_back(static_cast<uint32_t>(i));
    }
  }
  GramMap out;
  for (auto& [gram, starts] : all) {
    std::vector<uint32_t> kept;
    for (uint32_t p : starts) {
      // Greedy left to right: a start is kept only if it is at or past the end of the last kept
      // copy. For {0,1,0,1,0,1} and the gram {0,1,0,1}, start 2 < 0+4, so only 0 is kept.
      if (kept.empty() || p >= kept.back() + gram.size()) kept.push_back(p);
    }
    if (kept.size() >= 2) out[gram] = kept;
  }
  return out;
}

// "overlapping repeats": {1,0} at 1 and 3 do not overlap and both stay, while {0,1,0} at 0 and 2
// overlap and so drop out.
TEST(NgramSuffixArrayTest, RepeatedPhrases) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sequence;
    GramMap grams;
  } cases[] = {
      {"nothing repeats", {0, 1, 2, 3}, {}},
      {"pair twice", {0, 1, 2, 0, 1}, {{{0, 1}, {0, 3}}}},
      // a b a b a b: "a b a b" at 0 and 2 overlap, only 0 is kept, so it is dropped.
      {"overlapping repeats",
       {0, 1, 0, 1, 0, 1},
       {{{0, 1}, {0, 2, 4}}, {{1, 0}, {1, 3}}}},
      {"separator stops a gram", {0, 1, 9, 0, 1, 10}, {{{0, 1}, {0, 3}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grams_of(c.sequence, find_repeated_phrases(c.sequence)), c.grams) << c.name;
  }
}

// Every separator is a fresh id from 100 upward, so it occurs once and can never be part of a
// repeat. That matches naive_grams with limit 100.
TEST(NgramSuffixArrayTest, RepeatedPhrasesAgreeWithNaiveEnumeration) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const uint32_t alphabet = 1 + rng() % 3;
    std::vector<uint32_t> s;
    uint32_t separator = 100;
    const size_t n = rng() % 80;
    for (size_t i = 0; i < n; ++i) {
      // About one position in eight is a separator. The rest draw from 1 to 3 ids.
      s.push_back(rng() % 8 == 0 ? separator++ : rng() % alphabet);
    }
    s.push_back(separator);
    ASSERT_EQ(grams_of(s, find_repeated_phrases(s)), naive_grams(s, 100)) << "round " << round;
  }
  // Runs longer than the 32-word limit.
  std::vector<uint32_t> same(70, 5);
  const GramMap grams = grams_of(same, find_repeated_phrases(same));
  EXPECT_EQ(grams, naive_grams(same, 100));
  EXPECT_EQ(std::max_element(grams.begin(), grams.end(),
                             [](auto& a, auto& b) { return a.first.size() < b.first.size(); })
                ->first.size(),
            32u);
}

// ---- Phrase replacement ----

TEST(NgramReplaceTest, WordBoundaries) {
  struct Case {
    const char* name;
    const char* text;
    const char* phrase;
    const char* out;
  } cases[] = {
      {"letter before", "concat sat", "cat sat", "concat sat"},
      {"in parentheses", "(cat sat)", "cat sat", "(§1)"},
      {"letter after", "cat sate", "cat sat", "cat sate"},
      {"digit after", "cat sat9", "cat sat", "cat sat9"},
      {"non-ASCII letter before", "écat sat", "cat sat", "écat sat"},
      {"punctuation around", "-cat sat-", "cat sat", "-§1-"},
      {"two spaces are no match", "cat  sat, cat sat", "cat sat", "cat  sat, §1"},
      {"line break is no match", "cat\nsat cat sat", "cat sat", "cat\nsat §1"},
      {"search resumes inside a skipped match", "xa a a", "a a", "xa §1"},
      // Once "(a)" becomes "§1", the next match follows the alias's digit.
      {"alias before a match", "(a)(a)", "(a)", "§1(a)"},
      {"empty text", "", "cat sat", ""},
      {"whole text", "cat sat", "cat sat", "§1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_phrase(c.text, c.phrase, "§1"), c.out) << c.name;
  }
}

// The alias "§123" is 5 bytes, because § takes two in UTF-8, so it is longer than the 3-byte
// phrase. The copying and in-place versions must give the same text.
TEST(NgramReplaceTest, AliasLongerThanThePhrase) {
  struct Case {
    const char* text;
    const char* phrase;
    const char* out;
  } cases[] = {
      {"a b a b", "a b", "\u00a7123 \u00a7123"},
      {"xa b (a b) a bc", "a b", "xa b (\u00a7123) a bc"},
      // After a replaced match the text ends with the alias's digit.
      {"-a--a-", "-a-", "\u00a7123-a-"},
      {"no match here", "a b", "no match here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(replace_phrase(c.text, c.phrase, "\u00a7123"), c.out) << c.text;
    std::string in_place = c.text;
    replace_phrase_in_place(in_place, c.phrase, "\u00a7123");
    EXPECT_EQ(in_place, c.out) << c.text;
  }
}

TEST(NgramReplaceTest, PathologicalPhraseIsLinear) {
  // The phrase never matches, since the text has no "b". A search that restarts after each partial
  // match of 100,000 'a's would take on the order of 10¹¹ comparisons, so the 5-second bound
  // demands linear work.
  const std::string text(2'000'000, 'a');
  const std::string phrase = std::string(100'000, 'a') + " b";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(replace_phrase(text, phrase, "§1"), text);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(NgramGlossaryTest, Texts) {
  // The cost text adds the "; " that separates entries inside the glossary.
  EXPECT_EQ(glossary_entry("§1", "a b"), "§1=a b");
  EXPECT_EQ(glossary_entry_cost_text("§1", "a b"), "§1=a b; ");
  EXPECT_EQ(glossary_text({{"§1", "a b"}, {"§2", "c d"}}),
            "Glossary (expand when reading): §1=a b; §2=c d");
  // Any marker found in any text is passed over. A lone "@" does not block "@@". When §, ⟦, @@ and
  // ‡ all occur, no marker is returned.
  EXPECT_EQ(choose_alias_marker({"x", "y"}), "§");
  EXPECT_EQ(choose_alias_marker({"x §", "y"}), "⟦");
  EXPECT_EQ(choose_alias_marker({"§ ⟦", "@"}), "@@");
  EXPECT_EQ(choose_alias_marker({"§ ⟦", "@@ ‡"}), std::nullopt);
}


// ---- The stage ----

struct Outcome {
  std::vector<std::string> texts;
  std::optional<std::string> system;
};

// Turns the stage on with at most max_entries glossary entries; the other settings come from
// default_config.
DenseConfig ngram_config(uint64_t max_entries = 32) {
  DenseConfig c = default_config();
  c.ngram = true;
  c.ngram_max_entries = max_entries;
  return c;
}

// Runs the stage over an Anthropic request (character-estimate counter) whose messages
// hold `texts`.
Outcome run_stage(const DenseConfig& config, const std::vector<std::string>& texts) {
  Request request{anthropic_chat(texts), Provider::Anthropic};
  std::vector<Json> artifacts;
  NgramStage stage(config);
  const Status st = stage.apply(request, adapter_for(Provider::Anthropic), artifacts);
  EXPECT_FALSE(st.has_value());
  EXPECT_TRUE(artifacts.empty());
  Outcome out;
  for (const Json& m : request.body.get("messages")->as_array()) {
    out.texts.push_back(m.get("content")->as_string());
  }
  if (const Json* sys = request.body.get("system")) out.system = sys->as_string();
  return out;
}

const std::string kReport =
    "please review the quarterly financial report carefully and summarize the key findings";
const std::string kDeploy = "deploy the staging cluster after the integration tests pass";

// Aliases are numbered by rank, and the glossary lists them by number. In the second case the
// deploy phrase, used three times, takes §1 before the report phrase used twice. With max_entries
// 1 only that best entry survives, and 0 leaves every text as it was.
TEST(NgramStageTest, Rewrites) {
  const std::string table = "name,age,city\nann,31,oslo\nbob,42,rome\ncid,27,lima";
  struct Case {
    const char* name;
    uint64_t max_entries;
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::optional<std::string> system;
  } cases[] = {
      {"phrase repeated in two texts", 32,
       {"First: " + kReport + " now", "Then " + kReport + " again"},
       {"First: §1 now", "Then §1 again"},
       "Glossary (expand when reading): §1=" + kReport},
      // Three uses of the deploy phrase outweigh two of the longer report phrase.
      {"two entries, joined with a semicolon", 32,
       {kReport + " and " + kDeploy, kReport + " or " + kDeploy, "ok " + kDeploy},
       {"§2 and §1", "§2 or §1", "ok §1"},
       "Glossary (expand when reading): §1=" + kDeploy + "; §2=" + kReport},
      {"one entry at most", 1,
       {kReport + " and " + kDeploy, kReport + " or " + kDeploy, "ok " + kDeploy},
       {kReport + " and §1", kReport + " or §1", "ok §1"},
       "Glossary (expand when reading): §1=" + kDeploy},
      {"no entries allowed", 0, {kReport, kReport}, {kReport, kReport}, std::nullopt},
      {"a marker in any text moves to the next", 32,
       {"§ " + kReport, kReport},
       {"§ ⟦1", "⟦1"},
       "Glossary (expand when reading): ⟦1=" + kReport},
      {"a marker in a structured text counts too", 32,
       {kReport, kReport, "a|§|c\nd|e|f\ng|h|i"},
       {"⟦1", "⟦1", "a|§|c\nd|e|f\ng|h|i"},
       "Glossary (expand when reading): ⟦1=" + kReport},
      {"every marker taken", 32,
       {"§ ⟦ " + kReport, "@@ ‡ " + kReport},
       {"§ ⟦ " + kReport, "@@ ‡ " + kReport},
       std::nullopt},
      {"structured texts are neither read nor rewritten", 32,
       {table + "\n" + kReport, table + "\n" + kReport},
       {table + "\n" + kReport, table + "\n" + kReport},
       std::nullopt},
      {"short phrase twice does not pay for its entry", 32,
       {"the cat sat here", "the cat sat there"},
       {"the cat sat here", "the cat sat there"},
       std::nullopt},
      // Each half of the broken copy is used three times: more than the whole twice.
      {"a line break parts a copy in two phrases", 32,
       {kReport, kReport, "please review the quarterly\nfinancial report carefully and "
                          "summarize the key findings"},
       {"§2 §1", "§2 §1", "§2\n§1"},
       "Glossary (expand when reading): §1=financial report carefully and summarize the key "
       "findings; §2=please review the quarterly"},
      {"one text of one word", 32, {"word"}, {"word"}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Outcome out = run_stage(ngram_config(c.max_entries), c.in);
    EXPECT_EQ(out.texts, c.out) << c.name;
    EXPECT_EQ(out.system, c.system) << c.name;
  }
}

// `phrase` with the space before its word `at` (counting from 0) made `join`.
std::string joined_at(const std::string& phrase, size_t at, const std::string& join) {
  // After k turns, space holds the index of the k-th space; npos + 1 wraps to 0, so the first find
  // starts at the beginning. at must be at least 1 and no more than the number of spaces. For at =
  // 4 in kReport, the space between "quarterly" and "financial" is replaced.
  size_t space = std::string::npos;
  for (size_t k = 0; k < at; ++k) space = phrase.find(' ', space + 1);
  return phrase.substr(0, space) + join + phrase.substr(space + 1);
}

// A phrase is searched with single spaces, so words joined any other way never join one:
// a copy that cannot be replaced as a whole counts only for the pieces it holds.
TEST(NgramStageTest, OnlyWordsJoinedByOneSpaceFormPhrases) {
  const std::string head = "please review the quarterly";
  const std::string tail = "financial report carefully and summarize the key findings";
  const std::string wrapped = joined_at(kReport, 4, "\n");
  const std::string indented_4 = joined_at(kReport, 4, "\n       ");
  const std::string indented_9 = joined_at(kReport, 9, "\n       ");
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;
    std::optional<std::string> system;
  } cases[] = {
      {"once as it is, twice wrapped",
       {kReport, wrapped, wrapped},
       {"§2 §1", "§2\n§1", "§2\n§1"},
       "Glossary (expand when reading): §1=" + tail + "; §2=" + head},
      {"wrapped the same way twice", {wrapped, wrapped}, {"§2\n§1", "§2\n§1"},
       "Glossary (expand when reading): §1=" + tail + "; §2=" + head},
      // "the key findings" three times does not pay for an entry.
      {"wrapped and indented at different words",
       {kReport, indented_4, indented_9},
       {"§2 §1 the key findings", "§2\n       §1 the key findings",
        "§2 §1\n       the key findings"},
       "Glossary (expand when reading): §1=financial report carefully and summarize; §2=" + head},
      {"two spaces at different words",
       {kReport, joined_at(kReport, 3, "  "), joined_at(kReport, 8, "  ")},
       {"§3 §1 §2", "§3  §1 §2", "§3 §1  §2"},
       "Glossary (expand when reading): §1=quarterly financial report carefully and; "
       "§2=summarize the key findings; §3=please review the"},
      {"a tab", {kReport, joined_at(kReport, 6, "\t"), joined_at(kReport, 6, "\t")},
       {"§1 §2", "§1\t§2", "§1\t§2"},
       "Glossary (expand when reading): §1=please review the quarterly financial report; "
       "§2=carefully and summarize the key findings"},
      {"a CRLF and a no-break space",
       {kReport, joined_at(kReport, 2, "\r\n"), joined_at(kReport, 2, "\u00a0")},
       {"please review §1", "please review\r\n§1", "please review\u00a0§1"},
       "Glossary (expand when reading): §1=the quarterly " + tail},
  };
  for (const Case& c : cases) {
    const Outcome out = run_stage(ngram_config(), c.in);
    EXPECT_EQ(out.texts, c.out) << c.name;
    EXPECT_EQ(out.system, c.system) << c.name;
  }
}

// Uses of each alias in `texts`: the alias where no further digit follows.
size_t alias_uses(const std::vector<std::string>& texts, const std::string& alias) {
  size_t uses = 0;
  for (const std::string& text : texts) {
    for (size_t at = text.find(alias); at != std::string::npos; at = text.find(alias, at + 1)) {
      const size_t after = at + alias.size();
      if (after == text.size() || !std::isdigit(static_cast<unsigned char>(text[after]))) ++uses;
    }
  }
  return uses;
}

// A phrase is also replaced where a word ends in punctuation ("reconciliation.") or
// starts with it, which no use of it was counted for: such a match must not take the
// words of a use counted for a later entry.
TEST(NgramStageTest, CountedUsesAreReplacedFirst) {
  const std::string a = "quarterly-financial-report reconciliation";
  const std::string b = a + ". It is due before the board meets.";
  const Outcome out =
      run_stage(ngram_config(), {"Start " + a + " now; check " + a + " too.", "Note: " + b,
                                 "Finish " + a + " and file " + a + " today. " + b});
  EXPECT_EQ(out.texts, (std::vector<std::string>{"Start §1 now; check §1 too.", "Note: §2",
                                                 "Finish §1 and file §1 today. §2"}));
  EXPECT_EQ(out.system, "Glossary (expand when reading): §1=" + a + "; §2=" + b);
}

// Words glued to punctuation, joined by assorted white space: every entry of the
// glossary stands for at least two replacements.
TEST(NgramStageTest, EveryEntryIsUsedTwice) {
  // No word holds §, so the marker is always §, and the loop at the end can find every entry by
  // its number.
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"the", "report", "is", "due", "before", "board",
                                          "meets", "review", "(the", "due.", "report,",
                                          "meets)", "\"board\"", "review:"};
  const std::vector<std::string> joins = {" ", " ", " ", " ", " ", "\n", "  ", "\t"};
  size_t glossaries = 0;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> texts;
    for (size_t t = 0, count = 1 + rng() % 3; t < count; ++t) {
      std::string text;
      // Each text draws from at least 3 words, so even the smallest vocabulary yields repeats.
      const size_t vocabulary = 3 + rng() % (words.size() - 2);
      for (size_t i = 0, n = 20 + rng() % 200; i < n; ++i) {
        if (i > 10 && rng() % 8 == 0) {  // copy an earlier run: long repeats
          // Because i > 10, the text holds more than ten words, so text.size() / 2 is nonzero. The
          // copied run may start or end in the middle of a word.
          const size_t from = rng() % (text.size() / 2), len = 10 + rng() % 80;
          text += text.substr(from, len) + " ";
        }
        text += words[rng() % vocabulary] + joins[rng() % joins.size()];
      }
      texts.push_back(text);
    }
    const Outcome out = run_stage(ngram_config(1 + rng() % 40), texts);
    if (!out.system) continue;
    ++glossaries;
    // Walks §1, §2, ... until a number is missing from the glossary. Each entry must then be used
    // at least twice in the rewritten texts.
    for (size_t e = 1; out.system->find("§" + std::to_string(e) + "=") != std::string::npos; ++e) {
      const std::string alias = "§" + std::to_string(e);
      EXPECT_GE(alias_uses(out.texts, alias), 2u) << "round " << round << " / " << alias;
    }
  }
  // At least a third of the rounds must produce a glossary, so the check above really runs.
  EXPECT_GT(glossaries, 100u);
}

// Code is no prose: a fence line or a line of code turned into an alias stops being code.
TEST(NgramStageTest, FencedCodeStaysCode) {
  // The commands inside these blocks also appear in the prose, where they may become aliases. Each
  // block, including the one without a closing fence, must still appear verbatim in the output.
  const std::vector<std::string> fences = {
      "``` bash\nnpm install -g node-gyp\nnode-gyp configure --debug\n```",
      "```sh\nnpm install -g node-gyp\nnode-gyp rebuild --target=28.0.0 --dist-url=https://electronjs.org/headers\n```",
      "~~~bash\nnode-gyp configure --debug\nnode-gyp build\n~~~",
      // A reply cut off inside its code block: the block runs to the end of the text.
      "```sh\nnpm install -g node-gyp\nnode-gyp configure --debug\nnode-gyp build",
  };
  const std::vector<std::string> in = {
      "You can install node-gyp using npm:\n\n" + fences[0] +
          "\n\nOn Windows you can install node-gyp using npm install -g node-gyp as well.",
      "To build for Electron, install node-gyp using npm install -g node-gyp first:\n" + fences[1] +
          "\nthen run node-gyp configure --debug in the module directory.",
      "A debug build: run node-gyp configure --debug and then node-gyp build.\n\n" + fences[2],
      "Sure, install node-gyp using npm install -g node-gyp, then:\n\n" + fences[3],
  };
  const Outcome out = run_stage(ngram_config(), in);
  // Without a glossary the fences would survive trivially, so the test first makes sure the stage
  // did something.
  ASSERT_TRUE(out.system.has_value()) << "the prose repeats enough to earn a glossary";
  for (size_t i = 0; i < in.size(); ++i) {
    EXPECT_NE(out.texts[i].find(fences[i]), std::string::npos) << out.texts[i];
  }
}

TEST(NgramStageTest, FrozenTextsAreLeftAlone) {
  // The first copy sits in a content block marked with cache_control. Its text must stay exactly
  // as it was, while the two plain string copies become §1.
  const std::string body =
      R"({"model":"claude-sonnet-4","messages":[)"
      R"({"role":"user","content":[{"type":"text","text":")" + kReport +
      R"(","cache_control":{"type":"ephemeral"}}]},)"
      R"({"role":"assistant","content":")" + kReport + R"("},)"
      R"({"role":"user","content":")" + kReport + R"("}]})";
  auto parsed = parse_json(body);
  ASSERT_TRUE(parsed.ok());
  Request request{std::move(parsed).value(), Provider::Anthropic};
  std::vector<Json> artifacts;
  NgramStage stage(ngram_config());
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  const auto& messages = request.body.get("messages")->as_array();
  EXPECT_EQ(messages[0].get("content")->as_array()[0].get("text")->as_string(), kReport);
  EXPECT_EQ(messages[1].get("content")->as_string(), "§1");
  EXPECT_EQ(messages[2].get("content")->as_string(), "§1");
}

TEST(NgramStageTest, ThroughThePipeline) {
  // An OpenAI-style body with a system message. The glossary is appended to that message after a
  // newline instead of going into a separate field.
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."})";
  for (int i = 0; i < 4; ++i) {
    body += R"(,{"role":"user","content":"Item )" + std::to_string(i) + ": " + kReport + R"("})";
  }
  body += "]}";
  Result<PipelineOutput> out = run_pipeline(body, std::nullopt, ngram_config());
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  // With this config the n-gram stage is the last stage reported. applied must be true, and the
  // token estimate must fall.
  const StageReport& report = out->stages.back();
  EXPECT_EQ(report.name, "ngram");
  EXPECT_TRUE(report.applied) << report.note.value_or("");
  EXPECT_LT(out->input_tokens_after, out->input_tokens_before);
  EXPECT_NE(out->request_json.find(R"("content":"Item 3: §1")"), std::string::npos)
      << out->request_json;
  EXPECT_NE(out->request_json.find(R"(Be brief.\nGlossary (expand when reading): §1=)" + kReport),
            std::string::npos)
      << out->request_json;

  // The aggressive preset runs the stage among many others.
  Result<PipelineOutput> aggressive =
      run_pipeline(body, std::nullopt, preset_config("aggressive").value());
  ASSERT_TRUE(aggressive.ok());
  const auto it = std::find_if(aggressive->stages.begin(), aggressive->stages.end(),
                               [](const StageReport& r) { return r.name == "ngram"; });
  ASSERT_NE(it, aggressive->stages.end());
  EXPECT_TRUE(it->applied) << it->note.value_or("");
}

// Each input must finish within 20 seconds and still produce a glossary.
TEST(NgramStageTest, PathologicalInputsStayFast) {
  std::mt19937 rng(3);
  std::vector<std::string> cases;
  // One word repeated: every gram length repeats everywhere.
  std::string same;
  for (int i = 0; i < 60'000; ++i) same += "go ";
  cases.push_back(same);
  // A long passage of distinct words, twice: ~31 grams per position repeat.
  std::string passage;
  // Ids drawn from 100,000 values rarely repeat inside one passage, so nearly every repeat comes
  // from the second copy.
  for (int i = 0; i < 15'000; ++i) passage += "w" + std::to_string(rng() % 100000) + " ";
  cases.push_back(passage + passage);
  // The same, long enough that exact scoring of every candidate would take minutes.
  std::string long_passage;
  for (int i = 0; i < 100'000; ++i) long_passage += "w" + std::to_string(rng() % 1000000) + " ";
  cases.push_back(long_passage + long_passage);
  // Period-two text: overlaps everywhere.
  std::string periodic;
  // "tick tock" repeated gives every even-length gram of alternating words copies that overlap
  // their neighbours.
  for (int i = 0; i < 30'000; ++i) periodic += "tick tock ";
  cases.push_back(periodic);
  for (const std::string& text : cases) {
    const auto start = std::chrono::steady_clock::now();
    const Outcome out = run_stage(ngram_config(1000), {text});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(out.system.has_value());
  }
}

}  // namespace
}  // namespace tersify
