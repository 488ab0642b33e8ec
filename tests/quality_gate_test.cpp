#include "quality_gate.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "words.h"
#include "json_fixture.h"

namespace tersify {
namespace {

using Words = std::vector<std::string>;

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(QualityGateTest, CoverageOfQueryWordsAndPairs) {
  struct Case { const char* before; const char* after; Words query; double want; } cases[] = {
      {"alpha beta gamma", "alpha beta gamma", {"beta"}, 1.0},
      // Every word of T kept, no pair of P: |T| / (|T| + |P|).
      {"alpha beta gamma", "gamma x beta y alpha", {"beta"}, 1.0 / 3.0},
      // No query word before: nothing to lose.
      {"x y z", "", {"beta"}, 1.0},
      {"", "", {"beta"}, 1.0},
      // One query word, removed.
      {"beta", "", {"beta"}, 0.0},
      {"beta", "gamma", {"beta"}, 0.0},
      // Repeats count once: T = {beta}, P = {(beta x), (x beta)}.
      {"beta x beta x", "beta x", {"beta"}, 2.0 / 3.0},
      // Exactly half.
      {"a beta", "beta", {"beta"}, 0.5},
      // Pairs must stay neighbours; words may move.
      {"a beta c", "c beta a", {"beta"}, 1.0 / 3.0},
      // Query words are segmented and lowercased again.
      {"Alpha BETA", "alpha beta", {"BETA"}, 1.0},
      {"alpha beta", "alpha beta", {"alpha beta"}, 1.0},
      // A pair with both words in the query counts once.
      {"alpha beta", "alpha", {"alpha", "beta"}, 1.0 / 3.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(query_coverage(c.before, c.after, c.query), c.want)
        << "before='" << c.before << "' after='" << c.after << "'";
  }
}

// The coverage as defined, on whole word lists: the gate's one-pass scan must agree.
double coverage_from_word_lists(std::string_view before, std::string_view after,
                                const Words& query) {
  const Words b = lowercase_words(before);
  if (b.empty()) return 1.0;
  Words q_words;
  for (const std::string& w : query) {
    for (std::string& part : lowercase_words(w)) q_words.push_back(std::move(part));
  }
  const std::unordered_set<std::string> q(q_words.begin(), q_words.end());
  std::unordered_set<std::string> t;
  std::set<std::pair<std::string, std::string>> p;
  for (size_t i = 0; i < b.size(); ++i) {
    if (q.count(b[i])) t.insert(b[i]);
    if (i + 1 < b.size() && (q.count(b[i]) || q.count(b[i + 1]))) p.emplace(b[i], b[i + 1]);
  }
  if (t.empty() && p.empty()) return 1.0;
  const Words a = lowercase_words(after);
  const std::unordered_set<std::string> a_words(a.begin(), a.end());
  std::set<std::pair<std::string, std::string>> a_pairs;
  for (size_t i = 0; i + 1 < a.size(); ++i) a_pairs.emplace(a[i], a[i + 1]);
  size_t kept = 0;
  for (const std::string& w : t) kept += a_words.count(w);
  for (const auto& pair : p) kept += a_pairs.count(pair);
  return static_cast<double>(kept) / static_cast<double>(t.size() + p.size());
}

TEST(QualityGateTest, CoverageAgreesWithWordLists) {
  const std::string log =
      "2024-05-01T12:00:01Z INFO parser: reading config.yaml\n"
      "2024-05-01T12:00:02Z WARN Parser fallback to the default dialect\n"
      "2024-05-01T12:00:03Z ERROR parser test failed: expected 3, got 0\n"
      "  at Parser.parse (src/parser.ts:41:7)\n"
      "2024-05-01T12:00:04Z INFO retrying parser test, attempt 2\n";
  const std::string prose =
      "Die Straße war nass. ΟΔΟΣ and οδος are the same word; the parser's error is not. "
      "Parser parser PARSER test test. Ünïcödé wörds, ﬁle names and İstanbul too.";
  const std::string cut_log = "2024-05-01T12:00:03Z ERROR parser test failed\n[… 3 lines omitted …]";
  struct Case {
    const char* name;
    std::string before, after;
    Words query;
  } cases[] = {
      {"log cut to one line", log, cut_log, {"why", "does", "the", "parser", "test", "fail"}},
      {"log unchanged", log, log, {"parser", "test"}},
      {"log emptied", log, "", {"Parser", "failed"}},
      {"pairs broken apart", "parser test parser test test parser", "test parser x test",
       {"parser"}},
      {"adjacent query words", prose, prose.substr(40), {"parser", "test", "the"}},
      {"non-ASCII words and case", prose, "οδος straße parser's ünïcödé file",
       {"ΟΔΟΣ", "STRASSE", "Straße", "parser's", "Ünïcödé", "ﬁle", "i̇stanbul"}},
      {"query of several words in one string", prose, cut_log, {"parser test", "error is"}},
      {"nothing related", log, cut_log, {"kubernetes"}},
      {"neighbours in other case", "Why PARSER Fails here", "why parser FAILS", {"parser"}},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(query_coverage(c.before, c.after, c.query),
                     coverage_from_word_lists(c.before, c.after, c.query))
        << c.name;
  }
}

std::string join_with_spaces(const std::vector<std::string_view>& texts) {
  std::string out;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ' ';
    out += texts[i];
  }
  return out;
}

// The gate reads the conversation as separate texts; its coverage must equal that of the
// texts joined with spaces, also where a text's first characters join the space before it
// (a vowel sign after a space forms one word with it; spaces merge with spaces).
TEST(QualityGateTest, CoverageOfSeparateTextsEqualsJoinedText) {
  using Texts = std::vector<std::string_view>;
  const std::string log =
      "2024-05-01T12:00:03Z ERROR parser test failed: expected 3, got 0\n"
      "  at Parser.parse (src/parser.ts:41:7)\n";
  const std::string_view vowel_sign = "\xE0\xA4\xBE";  // U+093E, alphabetic, extends
  const std::string after_space = std::string(vowel_sign) + " parser fails";
  const std::string spaced_sign = " " + std::string(vowel_sign) + " parser";
  const std::string combining = "\xCC\x81" "caf\xC3\xA9 parser";  // U+0301 first
  const Words sign_query = lowercase_words("x " + std::string(vowel_sign));
  ASSERT_EQ(sign_query.size(), 2u);
  struct Case {
    const char* name;
    Texts before, after;
    Words query;
  } cases[] = {
      {"log and prose", {"sys rules", log, "the parser test"}, {"sys rules", "parser", "test"},
       {"parser", "test"}},
      {"pair across texts", {"why parser", "test fails"}, {"why parser test", "fails"},
       {"parser"}},
      {"pair broken at a text", {"parser test"}, {"parser", "", "test"}, {"parser"}},
      {"vowel sign after the joining space", {"tool output", after_space},
       {"tool output", "fails"}, sign_query},
      {"vowel sign after an empty text", {"tool", "", after_space}, {"tool", after_space},
       sign_query},
      {"vowel sign after a leading space", {"tool", spaced_sign}, {"tool", "parser"},
       sign_query},
      {"combining mark first", {"the parser", combining}, {"the", combining}, {"parser", "café"}},
      {"empty texts only", {"", ""}, {""}, {"parser"}},
      {"no texts", {}, {}, {"parser"}},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(query_coverage(c.before, c.after, c.query),
                     query_coverage(join_with_spaces(c.before), join_with_spaces(c.after), c.query))
        << c.name;
  }
}

TEST(QualityGateTest, WordBigramsAreDistinctNeighbourPairs) {
  Words none;
  Words one{"a"};
  Words words{"a", "b", "a", "b", "c"};
  EXPECT_TRUE(word_bigrams(none).empty());
  EXPECT_TRUE(word_bigrams(one).empty());
  WordPairSet pairs = word_bigrams(words);
  EXPECT_EQ(pairs.size(), 3u);
  EXPECT_TRUE(pairs.count({"a", "b"}));
  EXPECT_TRUE(pairs.count({"b", "a"}));
  EXPECT_TRUE(pairs.count({"b", "c"}));
  EXPECT_FALSE(pairs.count({"c", "b"}));
}

// Turn 1 and turn 3 are user turns; only turn 3's short texts feed the query, and every
// text of turn 3 is left out of the context.
TEST(QualityGateTest, LastUserTurnFeedsQueryAndIsLeftOutOfContext) {
  const std::string long_text = "longword " + repeat("x", 591);  // 600 characters
  ASSERT_EQ(long_text.size(), 600u);
  // 599 characters, more bytes: characters are counted, not bytes.
  const std::string wide_text = "zeta " + repeat("\xC3\xA9", 594);
  const std::string body =
      R"({"messages":[{"role":"system","content":"sys words"},)"
      R"({"role":"user","content":"first question"},)"
      R"({"role":"assistant","content":"an answer"},)"
      R"({"role":"user","content":[{"type":"text","text":"Short Query"},)"
      R"({"type":"text","text":")" + long_text + R"("},{"type":"text","text":")" + wide_text +
      R"("}]},{"role":"tool","content":"tool output"}]})";
  Request request{parse(body), Provider::OpenAi};
  const ProviderAdapter& adapter = adapter_for(Provider::OpenAi);

  EXPECT_EQ(last_user_turn(request.body, adapter.content_pointers(request.body), adapter), 3u);
  Words q = query_words(request.body, adapter);
  ASSERT_GE(q.size(), 3u);
  EXPECT_EQ(q[0], "short");
  EXPECT_EQ(q[1], "query");
  EXPECT_EQ(q[2], "zeta");
  for (const std::string& w : q) EXPECT_NE(w, "longword");
  EXPECT_EQ(context_outside_query(request, adapter), "sys words first question an answer tool output");
}

TEST(QualityGateTest, QueryTurnWithoutUserTurns) {
  struct Case { const char* body; Provider provider; Words query; const char* context; } cases[] = {
      // No user turn: the texts outside numbered turns are the query turn.
      {R"({"instructions":"Do this","input":[{"role":"assistant","content":"said"}]})",
       Provider::OpenAi, {"do", "this"}, "said"},
      {R"({"instructions":"Do this","input":"and that"})", Provider::OpenAi,
       {"do", "this", "and", "that"}, ""},
      // The system prompt is outside the query once a user turn exists.
      {R"({"system":"sys","messages":[{"role":"user","content":"ask"}]})", Provider::Anthropic,
       {"ask"}, "sys"},
      // A user turn whose only text is 600 characters gives no query words.
      {R"({"contents":[{"role":"user","parts":[{"text":")" "LONGTEXT" R"("}]}]})",
       Provider::Google, {}, ""},
      {R"([1])", Provider::OpenAi, {}, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.body;
    if (auto at = text.find("LONGTEXT"); at != std::string::npos)
      text.replace(at, 8, repeat("abcd ", 120));
    Request request{parse(text), c.provider};
    const ProviderAdapter& adapter = adapter_for(c.provider);
    EXPECT_EQ(query_words(request.body, adapter), c.query) << c.body;
    EXPECT_EQ(context_outside_query(request, adapter), c.context) << c.body;
  }
}

TEST(QualityGateTest, NonUserTurnsAndNumberlessPointersDoNotCountAsUserTurns) {
  // Only assistant turns carry a number: no user turn, the system text is the query.
  Json body = parse(
      R"({"system":"rules here","messages":[{"role":"assistant","content":"a0"},)"
      R"({"role":"assistant","content":"a1"}]})");
  const ProviderAdapter& adapter = adapter_for(Provider::Anthropic);
  EXPECT_EQ(last_user_turn(body, adapter.content_pointers(body), adapter), std::nullopt);
  EXPECT_EQ(query_words(body, adapter), (Words{"rules", "here"}));
}

}  // namespace
}  // namespace tersify
