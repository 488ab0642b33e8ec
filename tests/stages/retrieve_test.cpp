/*
 * Exercises the retrieval stage, which shortens long prose in a chat request. It splits the prose
 * into chunks, ranks them against a query, keeps a share of them and replaces each dropped run
 * with an omission marker. The helpers are tested first: pinned failure lines; paragraph, line and
 * topic chunking; rendering and ranking; keeping the ends; TextRank, MMR and sentence mode; BM25
 * and corpus language detection. The stage tests build Anthropic-style requests through run_stage,
 * apply RetrieveStage and compare each text before and after. One test drives the whole pipeline.
 * Generators such as topic_paragraph make paragraphs that share no words, so only planted words
 * like "zebra" decide relevance.
 */
#include "stages/retrieve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "langdetect_samples.h"
#include "pipeline.h"
#include "stages/retrieve_chunk.h"
#include "stages/retrieve_pinned.h"
#include "stages/retrieve_query.h"
#include "stages/retrieve_select.h"
#include "words.h"

namespace tersify {
namespace {

// Builds the omission marker the stage writes, with an ellipsis character on each side. For
// example, marker(3) gives "[… 3 chunk(s) omitted …]". Expected outputs are compared as whole
// strings, so this text must match the stage's marker byte for byte.
std::string marker(uint64_t n) { return "[\u2026 " + std::to_string(n) + " chunk(s) omitted \u2026]"; }

// Paragraph k talks about its own invented words, so paragraphs share nothing.
std::string topic_paragraph(size_t k, size_t words = 12) {
  std::string p;
  for (size_t w = 0; w < words; ++w) {
    // Words are joined by single spaces with no leading space, and the final full stop makes the
    // paragraph read as one sentence. For example, k 2 with 3 words gives "topic2word0 topic2word1
    // topic2word2.".
    if (w) p += ' ';
    p += "topic" + std::to_string(k) + "word" + std::to_string(w);
  }
  return p + ".";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts. An empty vector gives an empty string, and a single
    // part comes back unchanged.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::vector<std::string> paragraphs(size_t n) {
  std::vector<std::string> out;
  // Paragraphs 0 to n-1 have twelve words each and no word in common, so only words a test adds
  // can make one paragraph more relevant than another.
  for (size_t k = 0; k < n; ++k) out.push_back(topic_paragraph(k));
  return out;
}

TEST(RetrievePinnedTest, Table) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<size_t> pinned;
  };
  // The cases expect a chunk starting with "not ok", in any letter case, to pin itself and the
  // chunks after it. The block ends at a chunk starting with "ok", "#" or a plan like "1..4", and
  // a further "not ok" opens a new block. Failure text elsewhere in a chunk, such as a compiler
  // error or "not ok" mid-line, pins only that chunk.
  const Case cases[] = {
      {"diagnostics after not ok",
       {"ok 1 - parses", "not ok 2 - writes", "---", "message: disk full", "...", "ok 3 - reads"},
       {1, 2, 3, 4}},
      {"comment ends the block", {"not ok 1 - x", "# skipped", "plain"}, {0}},
      {"failure outside TAP pins alone",
       {"main.c:3: error: missing ;", "next line", "still fine"}, {0}},
      {"capitals open a block", {"NOT OK 4 - loud", "detail here", "1..4"}, {0, 1}},
      {"not ok later in the text opens no block", {"test 2 not ok here", "detail"}, {0}},
      {"not ok as the last chunk", {"ok 1", "not ok 2"}, {1}},
      {"a further not ok is pinned and opens a new block",
       {"not ok 1", "diag", "not ok 2", "diag two", "ok 3"}, {0, 1, 2, 3}},
      {"nothing fails", {"all good", "ok 1 - fine", "1..1"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pinned_chunks(c.chunks), c.pinned) << c.name;
}

TEST(RetrieveChunkTest, StructureRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> chunks;
    std::string separator;
  };
  // Blank lines split paragraphs, which are joined back with "\n\n". CRLF blank lines do not count
  // as a paragraph break, so that text falls back to one chunk per line with "\n". A single line
  // is trimmed, and text that is all white space gives one empty chunk rather than none.
  const Case cases[] = {
      {"two paragraphs", "First part.\n\nSecond part.", {"First part.", "Second part."}, "\n\n"},
      {"extra blank lines dropped", "\n\n\nFirst part.\n\n\n\n\nSecond part.\n\n",
       {"First part.", "Second part."}, "\n\n"},
      {"CRLF blank lines are no paragraph break", "one\r\n\r\ntwo",
       {"one", "two"}, "\n"},
      {"five sentences on lines", "A cat sat.\nA dog ran.\nBirds fly.\nFish swim.\nCows moo.",
       {"A cat sat.", "A dog ran.", "Birds fly.", "Fish swim.", "Cows moo."}, "\n"},
      {"one line is one chunk", "  Just one sentence here.  ", {"Just one sentence here."}, "\n\n"},
      {"white space only", " \n \t ", {""}, "\n\n"},
  };
  for (const Case& c : cases) {
    const Chunks got = chunk_text(c.text);
    EXPECT_EQ(got.chunks, c.chunks) << c.name;
    EXPECT_EQ(got.separator, c.separator) << c.name;
  }
}

// Sentences about the same few words: every similarity is 1, no topic boundary.
TEST(RetrieveChunkTest, UniformSentencesFallBack) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "Apples and pears grow in orchards. ";
  const Chunks got = chunk_text(text);
  // With no boundary found, the whole text comes back as one chunk and the separator is the
  // paragraph one.
  ASSERT_EQ(got.chunks.size(), 1u);
  EXPECT_EQ(got.separator, "\n\n");
}

TEST(RetrieveChunkTest, TopicShiftMakesSegments) {
  const std::string text =
      "Apples grow on orchard trees. Orchard apples ripen in autumn. Farmers pick apples "
      "from orchard trees. Apples keep well in cold stores.\nRockets burn liquid fuel. "
      "Rocket engines need fuel pumps. Engineers test rocket engines. Fuel pumps feed "
      "rocket engines.";
  const Chunks got = chunk_text(text);
  // The single newline is not taken as a paragraph break. The split comes from the change of
  // vocabulary, and a separator of one space shows that the segments are sentence groups.
  EXPECT_EQ(got.separator, " ");
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0],
            "Apples grow on orchard trees. Orchard apples ripen in autumn. Farmers pick apples "
            "from orchard trees. Apples keep well in cold stores.");
  EXPECT_TRUE(got.chunks[1].starts_with("Rockets burn"));
}

TEST(RetrieveChunkTest, EverydayTopicWordsMakeSegments) {
  const std::string lines =
      "The parser counts each line number. A line number starts at one. Every new line adds one "
      "to the number. The line number shows in each message.";
  const std::string states =
      "The machine has a start state. Each state has an exit. The machine moves from state to "
      "state. The last state ends the run.";
  // The two passages use ordinary words ("line number" against "state") rather than rare topic
  // words, and still divide exactly where the words change.
  const Chunks got = chunk_text(lines + " " + states);
  ASSERT_EQ(got.chunks.size(), 2u);
  EXPECT_EQ(got.chunks[0], lines);
  EXPECT_EQ(got.chunks[1], states);
}

TEST(RetrieveChunkTest, BoundaryRules) {
  // Word lists by hand: a boundary candidate at every gap where the words change.
  const auto lists = [](std::vector<std::string> topics) {
    std::vector<std::vector<std::string>> out;
    // Each sentence gets the words {t, t + "x"}, so two neighbouring sentences share both words or
    // none.
    for (const std::string& t : topics) out.push_back({t, t + "x"});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> words;
    std::vector<size_t> bounds;
  };
  // Gap g lies between sentences g and g+1. In "a a a b b b" the words change only at gap 2. In
  // the second case they change at gaps 0 and 4, which are the first and last gaps of six
  // sentences, and neither becomes a boundary.
  const Case cases[] = {
      {"shift in the middle", lists({"a", "a", "a", "b", "b", "b"}), {2}},
      {"never at gap 0 or S - 2", lists({"a", "b", "b", "b", "b", "c"}), {}},
      {"all the same", lists({"a", "a", "a", "a", "a", "a"}), {}},
  };
  for (const Case& c : cases) {
    // Every sentence is given 10 characters, so the cases differ only in their words.
    const std::vector<size_t> chars(c.words.size(), 10);
    EXPECT_EQ(topic_boundaries(c.words, chars), c.bounds) << c.name;
  }
}

TEST(RetrieveChunkTest, LongSegmentsAreHalved) {
  // Twenty sentences, one topic shift after sentence 9, 150 characters each.
  std::vector<std::vector<std::string>> words;
  for (int i = 0; i < 20; ++i) words.push_back({i < 10 ? "alpha" : "omega", "common"});
  const std::vector<size_t> chars(20, 150);
  const std::vector<size_t> bounds = topic_boundaries(words, chars);
  // Each half of 1500 characters is split until every piece is at most 1200 characters
  // or at most 3 sentences.
  size_t start = 0;
  // Adding the last sentence index, 19, closes the final piece so that the loop checks every
  // piece, including the last.
  std::vector<size_t> all = bounds;
  all.push_back(19);
  for (size_t b : all) {
    // Each piece runs from start to b inclusive. Ten sentences of 150 characters make 1500, which
    // is over 1200, so each half must be split. Five sentences make 750, which passes.
    EXPECT_TRUE((b - start + 1) * 150 <= 1200 || b - start + 1 <= 3) << b;
    EXPECT_GE(b - start + 1, 2u) << b;
    start = b + 1;
  }
  // The topic boundary after sentence 9 must survive the halving.
  EXPECT_NE(std::find(bounds.begin(), bounds.end(), 9u), bounds.end());
  EXPECT_GT(bounds.size(), 1u);
}

TEST(RetrieveSelectTest, Helpers) {
  const std::vector<std::string> ten = {"c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9"};
  // Each run of dropped chunks becomes one marker holding its count. Here chunks 2 to 4 give
  // marker(3) and chunk 7 gives marker(1). Runs before the first kept chunk and after the last are
  // marked too: keeping only chunk 3 leaves 3 chunks before it and 6 after. Keeping none gives a
  // single marker for all 10.
  EXPECT_EQ(render_kept_chunks(ten, {0, 1, 5, 6, 8, 9}, "\n"),
            "c0\nc1\n" + marker(3) + "\nc5\nc6\n" + marker(1) + "\nc8\nc9");
  EXPECT_EQ(render_kept_chunks(ten, {3}, " "), marker(3) + " c3 " + marker(6));
  EXPECT_EQ(render_kept_chunks(ten, {}, "\n\n"), marker(10));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Ranking is by score, highest first, with ties kept in index order. The two 3.0 scores put 1
  // before 2, then come 3 (2.0) and 0 (1.0). The NaN case checks only that every index still
  // appears.
  EXPECT_EQ(rank_by_score({1.0, 3.0, 3.0, 2.0}), (std::vector<size_t>{1, 2, 3, 0}));
  EXPECT_EQ(rank_by_score({0.0, 0.0, 0.0}), (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(rank_by_score({nan, 1.0, nan}).size(), 3u);

  std::vector<size_t> v = {4, 2};
  // The first index and then the last are appended when missing, with no sorting. For n 5, {4, 2}
  // already holds 4 and gains 0, and {3} gains 0 and then 4.
  keep_first_and_last(v, 5);
  EXPECT_EQ(v, (std::vector<size_t>{4, 2, 0}));
  std::vector<size_t> w = {3};
  keep_first_and_last(w, 5);
  EXPECT_EQ(w, (std::vector<size_t>{3, 0, 4}));
  // The union comes back sorted with duplicates removed: {5, 1} and {4, 1, 0} give {0, 1, 4, 5}.
  EXPECT_EQ(merge_pinned({5, 1}, {4, 1, 0}), (std::vector<size_t>{0, 1, 4, 5}));

  // No shared words: every TextRank score stays at the teleport share.
  const std::vector<double> tr = textrank_scores({"alpha beta", "gamma delta", "epsilon"});
  // With no edges, each of the three chunks gets an equal third of the share, about 0.05.
  for (double s : tr) EXPECT_DOUBLE_EQ(s, 0.15000000000000002 / 3);
}

TEST(RetrieveSelectTest, KeepCounts) {
  // One settings object is reused across the cases, and only keep_ratio changes between them.
  // has_value() is true when compress_text returned a shortened text.
  RetrieveSettings s;
  struct Case {
    const char* name;
    size_t paragraphs;
    double ratio;
    bool shortened;
  };
  const Case cases[] = {
      {"two chunks at 0.5 keep one, but first and last stay", 2, 0.5, true},
      {"two chunks at 0.6 keep both", 2, 0.6, false},
      {"ratio one never shortens", 10, 1.0, false},
      {"ratio above one never shortens", 10, 2.5, false},
      {"one chunk", 1, 0.5, false},
  };
  for (const Case& c : cases) {
    s.keep_ratio = c.ratio;
    EXPECT_EQ(compress_text(join(paragraphs(c.paragraphs), "\n\n"), {}, s).has_value(), c.shortened)
        << c.name;
  }
}

TEST(RetrieveSelectTest, BudgetedPathKeepsEndsAndPinned) {
  std::vector<std::string> paras = paragraphs(10);
  paras[4] = "fatal error: the build failed";
  const std::string text = join(paras, "\n\n");
  RetrieveSettings s;
  s.keep_ratio = 0.0;  // budget of the top chunk only
  const std::optional<std::string> got = compress_text(text, {"topic6word3"}, s);
  ASSERT_TRUE(got.has_value());
  // Paragraph 4 is pinned by its error text and paragraph 6 holds the query word. Together with
  // the ends 0 and 9, these are the kept chunks. The dropped runs are 1 to 3, 5 and 7 to 8, hence
  // the markers 3, 1 and 2.
  EXPECT_EQ(*got, join({paras[0], marker(3), paras[4], marker(1), paras[6], marker(2), paras[9]},
                       "\n\n"));

  s.keep_ratio = 0.5;
  const std::optional<std::string> half = compress_text(text, {"topic6word3"}, s);
  ASSERT_TRUE(half.has_value());
  // At ratio 0.5 the exact output is left open. Only the query hit and both ends must appear.
  EXPECT_NE(half->find(paras[6]), std::string::npos);
  EXPECT_TRUE(half->starts_with(paras[0]));
  EXPECT_TRUE(half->ends_with(paras[9]));
}

// Chunks 7, 2 and 5 hold the query word three, two and one times.
std::string ranked_text(std::vector<std::string>& paras) {
  // The caller's vector is overwritten so the test can name the expected paragraphs. No other
  // paragraph contains "zebra".
  paras = paragraphs(10);
  paras[7] += " zebra zebra zebra";
  paras[2] += " zebra zebra";
  paras[5] += " zebra";
  return join(paras, "\n\n");
}

TEST(RetrieveSelectTest, ReorderInterleavesByRelevance) {
  std::vector<std::string> p;
  const std::string text = ranked_text(p);
  // query_scores returns chunk indices in ranked order, and chunk 7, with three hits, comes first.
  EXPECT_EQ(query_scores(p, {"zebra"})[0], 7u);
  RetrieveSettings s;
  s.keep_ratio = 0.3;
  s.reorder = true;
  const std::optional<std::string> got = compress_text(text, {"zebra"}, s);
  ASSERT_TRUE(got.has_value());
  // The ranked list is 7, 2 and 5, followed by the ends 0 and 9. The expected order fits placing
  // that list alternately at the front and the back: 7 first, 2 last, 5 second, 0 fourth and 9 in
  // the middle. A single trailing marker counts all five omitted chunks.
  EXPECT_EQ(*got, join({p[7], p[5], p[9], p[0], p[2],
                        "[\u2026 5 chunk(s) omitted, kept chunks reordered by relevance \u2026]"},
                       "\n\n"));
}

TEST(RetrieveSelectTest, MmrSelection) {
  std::vector<std::string> p;
  const std::string text = ranked_text(p);
  RetrieveSettings s;
  s.keep_ratio = 0.3;
  s.mmr = true;
  s.mmr_lambda = 1.0;  // pure relevance: the ranking order
  const std::optional<std::string> got = compress_text(text, {"zebra"}, s);
  ASSERT_TRUE(got.has_value());
  // With pure relevance the kept chunks are the three hits plus the ends, printed in text order
  // with a marker for each gap.
  EXPECT_EQ(*got, join({p[0], marker(1), p[2], marker(2), p[5], marker(1), p[7], marker(1), p[9]},
                       "\n\n"));

  // Without relevance every score ties and the later candidate wins: the ranking's tail.
  s.mmr_lambda = 0.0;
  s.keep_ratio = 0.2;
  const std::optional<std::string> diverse = compress_text(text, {"zebra"}, s);
  ASSERT_TRUE(diverse.has_value());
  // At ratio 0.2 only chunk 8 is chosen besides the ends 0 and 9, so chunks 1 to 7 collapse into
  // one marker of 7.
  EXPECT_EQ(*diverse, join({p[0], marker(7), p[8], p[9]}, "\n\n"));

  // A near copy of the best chunk loses to a different one once the best is chosen.
  std::vector<TermSet> sets = {term_set({"a", "b"}), term_set({"a", "b"}), term_set({"c"})};
  const std::vector<size_t> pos = {0, 1, 2};
  // Chunk 1 repeats chunk 0's terms exactly, so once 0 is chosen it scores below chunk 2. With
  // nothing chosen, the expected values show lambda scaling the score: 0.5 gives 0.5/3 for chunk
  // 2, and 0 gives 0.
  EXPECT_LT(mmr_score(1, {0}, sets, pos, 3, 0.5), mmr_score(2, {0}, sets, pos, 3, 0.5));
  EXPECT_DOUBLE_EQ(mmr_score(2, {}, sets, pos, 3, 0.5), 0.5 / 3);
  EXPECT_DOUBLE_EQ(mmr_score(0, {}, sets, pos, 3, 0.0), 0.0);
}

std::string numbered_sentences(const std::vector<std::string>& extra) {
  std::vector<std::string> s;
  for (size_t i = 0; i < extra.size(); ++i) {
    // extra[i] is inserted just before the full stop. For example, {"", " about zebras"} gives
    // "Sentence number 0 talks. Sentence number 1 talks about zebras.".
    s.push_back("Sentence number " + std::to_string(i) + " talks" + extra[i] + ".");
  }
  return join(s, " ");
}

TEST(RetrieveSelectTest, SentenceMode) {
  RetrieveSettings s;
  s.sentence = true;
  std::vector<std::string> extra(10, "");
  extra[5] = " about zebras";
  const std::string one_hit = numbered_sentences(extra);
  const std::vector<std::string> sentences = trimmed_sentences(one_hit);
  // The expected outputs index into this split, so the text must break into exactly ten sentences.
  ASSERT_EQ(sentences.size(), 10u);
  const std::optional<std::string> got = compress_text(one_hit, {"zebras"}, s);
  ASSERT_TRUE(got.has_value());
  // The hit, sentence 5, is kept with one neighbour on each side (4 and 6) plus the first and last
  // sentences. Sentences 1 to 3 and 7 to 8 become markers of 3 and 2.
  EXPECT_EQ(*got, join({sentences[0], marker(3), sentences[4], sentences[5], sentences[6],
                        marker(2), sentences[9]},
                       "\n\n"));

  extra[5] = "";
  extra[3] = " about zebras and giraffes";
  extra[7] = " about zebras";
  const std::string two = numbered_sentences(extra);
  const std::vector<std::string> ts = trimmed_sentences(two);
  s.keep_ratio = 0.2;
  const std::optional<std::string> tight = compress_text(two, {"zebras", "giraffes"}, s);
  ASSERT_TRUE(tight.has_value());
  // At ratio 0.2 only sentence 3, which matches both query terms, is kept besides the ends.
  // Sentence 7 and every neighbour are dropped.
  EXPECT_EQ(*tight, join({ts[0], marker(2), ts[3], marker(5), ts[9]}, "\n\n"));

  s.keep_ratio = 0.5;
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> query;
  };
  const Case nothing[] = {
      {"empty query", one_hit, {}},
      {"stop words and one-byte words only", one_hit, {"the", "a", "x"}},
      {"no sentence holds a query term", one_hit, {"elephants"}},
      {"two sentences only", "First thing here. Second thing here.", {"thing"}},
  };
  // Each case expects no rewrite at ratio 0.5.
  for (const Case& c : nothing) EXPECT_FALSE(compress_text(c.text, c.query, s).has_value()) << c.name;

  // Words are lowercased one character at a time: a capital sigma is always σ.
  std::vector<std::string> greek(6, "");
  greek[2] = " ΟΔΟΣ";
  EXPECT_TRUE(compress_text(numbered_sentences(greek), {"οδοσ"}, s).has_value());
}

// One query serves every text of a call; what it derives per stop-word list and per
// tokenizer language must not leak from a text of one language into the next.
TEST(RetrieveSelectTest, SharedQueryMatchesFreshQueryPerText) {
  const std::vector<std::string> english = {
      "The morning was cold and grey over the harbour.",
      "Fishermen mended their nets on the wooden pier.",
      "A night train from the north arrived two hours late.",
      "Children chased the gulls along the sea wall.",
      "The baker opened his shop before the sun rose.",
      "Old sailors told the same stories every day.",
      "The church bell rang at noon as it always did.",
      "Tourists photographed the lighthouse from the beach.",
  };
  const std::vector<std::string> german = {
      "Der Morgen war kalt und grau über dem kleinen Hafen.",
      "Die Fischer flickten ihre Netze auf dem hölzernen Steg.",
      "Ein Zug aus dem Norden kam mit zwei Stunden Verspätung an.",
      "Die Kinder jagten die Möwen entlang der langen Mauer.",
      "Der Bäcker öffnete seinen Laden vor dem Sonnenaufgang.",
      "Alte Seeleute erzählten jeden Tag dieselben Geschichten.",
      "Die Glocke der Kirche läutete wie immer zu Mittag.",
      "The tourists took photos of the lighthouse from the beach.",
  };
  const std::vector<std::string> texts = {join(english, " "), join(german, " "),
                                          join(english, "\n\n"), join(german, "\n\n"),
                                          join(german, " "), join(english, " ")};
  struct Case {
    const char* name;
    bool sentence;
    std::vector<std::string> query;
  };
  const Case cases[] = {
      {"sentences, stop words of both languages", true, {"der", "the", "zug", "train"}},
      {"ranking, stop words of both languages", false, {"der", "the", "zug", "train"}},
  };
  for (const Case& c : cases) {
    RetrieveSettings s;
    s.sentence = c.sentence;
    s.keep_ratio = 0.5;
    // A single RetrieveQuery is reused across all six texts. The order puts each language both
    // after the other language and after itself.
    RetrieveQuery shared(c.query);
    for (size_t i = 0; i < texts.size(); ++i) {
      EXPECT_EQ(compress_text(texts[i], shared, s), compress_text(texts[i], c.query, s))
          << c.name << ", text " << i;
    }
  }
}

TEST(RetrieveQueryTest, Ranking) {
  const std::vector<std::string> chunks = {"the cat sat on the mat", "dogs chase the cat",
                                           "a bird sings", "cats and dogs and birds"};
  struct Case {
    const char* name;
    std::vector<std::string> query;
    size_t first;
  };
  const Case cases[] = {
      {"single term", {"bird"}, 2},
      {"stemmed match", {"chasing"}, 1},
      {"stop words only give index order", {"the", "and", "a"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(query_scores(chunks, c.query)[0], c.first) << c.name;
  // When every query word is a stop word, all scores tie and the ranking is plain index order.
  EXPECT_EQ(query_scores(chunks, {"the", "and"}), (std::vector<size_t>{0, 1, 2, 3}));

  // Expansion: chunk 2 holds no query token but shares "orbit" with the best chunk.
  const std::vector<std::string> space = {"rocket orbit orbit launch", "cooking pasta recipe",
                                          "stable orbit around planets", "gardening tips"};
  const std::vector<size_t> ranked = query_scores(space, {"rocket"});
  EXPECT_EQ(ranked[0], 0u);
  // Chunk 0 wins on "rocket". Chunk 2 then outranks chunks 1 and 3 only through "orbit", which it
  // shares with chunk 0.
  EXPECT_EQ(ranked[1], 2u);

  // Two chunks: no expansion, plain ranking of the base scores.
  EXPECT_EQ(query_scores({"plain words", "rocket words"}, {"rocket"}),
            (std::vector<size_t>{1, 0}));
}

TEST(RetrieveQueryTest, SingleTermScore) {
  ChunkIndex index({"zebra zebra zebra", "lion", "zebra lion"});
  const std::vector<double> s = bm25_scores(index, {"zebra"});
  // df 2 of 3; avgdl 2; the bonus adds one idf.
  const double idf = std::log((3 - 2 + 0.5) / (2 + 0.5) + 1);
  // These are the BM25 weights with k1 1.2 (so k1 + 1 is 2.2) and b 0.75, and the average length
  // is 2. Chunk 0 has tf 3 and length 3: 6.6 / 4.65 ≈ 1.419. Chunk 2 has tf 1 and length 2: 2.2 /
  // 3.2 = 0.6875. The idf is ln 1.6 ≈ 0.47.
  const double w0 = 3 * 2.2 / (3 + 1.2 * (0.25 + 0.75 * 3 / 2.0));
  const double w2 = 1 * 2.2 / (1 + 1.2 * (0.25 + 0.75 * 2 / 2.0));
  EXPECT_NEAR(s[0], idf * (w0 + 1), 1e-5);
  // Chunk 1 has no "zebra" at all and scores exactly zero.
  EXPECT_EQ(s[1], 0.0);
  EXPECT_NEAR(s[2], idf * (w2 + 1), 1e-5);

  std::vector<std::pair<std::string, double>> terms = {{"b", 1.0}, {"a", 1.0}, {"c", 2.0}};
  sort_expansion_terms(terms);
  // Terms sort by weight, highest first, with ties in ascending term order. "c" (2.0) leads, and
  // "a" goes before "b" at 1.0.
  EXPECT_EQ(terms[0].first, "c");
  EXPECT_EQ(terms[1].first, "a");
}

// Whole paragraphs of one language sample up to at least `bytes`.
std::string sample_text(std::string_view code, size_t bytes) {
  std::string_view paragraph;
  for (const auto& s : testing::kLanguageSamples) {
    // When several samples share the code, the last one wins.
    if (s.code == code) paragraph = s.text;
  }
  std::string out;
  while (out.size() < bytes) out.append(paragraph).append("\n\n");
  return out;
}

TEST(RetrieveQueryTest, CorpusLanguage) {
  struct Case {
    const char* name;
    std::string text;
    TokenizerLanguage lang;
  };
  // Chinese and a two-letter text both expect the English fallback. In the last two cases the
  // later language fills 28000 of about 36500 bytes, so it must win despite the opening.
  const Case cases[] = {
      {"English", "The weather today is very nice and we are going to walk in the park together "
                  "with our friends and their children after lunch.",
       TokenizerLanguage::English},
      {"German", "Das Wetter ist heute sehr schön und wir gehen zusammen mit unseren Freunden und "
                 "ihren Kindern nach dem Mittagessen im Park spazieren.",
       TokenizerLanguage::German},
      {"Chinese falls back to English", "今天天气很好，我们和朋友们一起去公园散步，然后一起吃午饭。",
       TokenizerLanguage::English},
      {"too short", "ok", TokenizerLanguage::English},
      // The whole text decides, not its opening.
      {"German after a long English opening", sample_text("eng", 8500) + sample_text("deu", 28000),
       TokenizerLanguage::German},
      {"English after a long German opening", sample_text("deu", 8500) + sample_text("eng", 28000),
       TokenizerLanguage::English},
  };
  for (const Case& c : cases) EXPECT_EQ(detect_corpus_language(c.text), c.lang) << c.name;
}

// ---- The stage ----

DenseConfig retrieve_config() {
  // Every stage test starts from the default configuration with retrieval switched on.
  DenseConfig c = default_config();
  c.retrieve = true;
  return c;
}

std::string long_doc(const std::string& flavour = "") {
  std::vector<std::string> paras = paragraphs(12);
  // The flavour word goes into paragraph 8 after a space. With no flavour, that paragraph just
  // ends in a space.
  paras[8] += " " + flavour;
  return join(paras, "\n\n");
}

struct Turn {
  // A role string and the text that becomes that message's content.
  const char* role;
  std::string text;
};

// Runs the stage over an Anthropic request; answers the message texts and the system text.
std::vector<std::string> run_stage(const std::vector<Turn>& turns, const std::string& system = "",
                                   DenseConfig config = retrieve_config()) {
  Json::Array messages;
  for (const Turn& t : turns) {
    JsonObject m;
    m.set("role", Json::string(t.role));
    m.set("content", Json::string(t.text));
    messages.push_back(Json::object(std::move(m)));
  }
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  if (!system.empty()) body.set("system", Json::string(system));
  body.set("messages", Json::array(std::move(messages)));
  Request request{Json::object(std::move(body)), Provider::Anthropic};
  std::vector<Json> artifacts;
  RetrieveStage stage(config);
  // An empty status means apply succeeded, and the stage is expected to add no artifacts.
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  EXPECT_TRUE(artifacts.empty());
  std::vector<std::string> out;
  // The system text comes first when present, which shifts the message indices by one.
  if (const Json* s = request.body.get("system")) out.push_back(s->as_string());
  for (const Json& m : request.body.get("messages")->as_array()) {
    out.push_back(m.get("content")->as_string());
  }
  return out;
}

TEST(RetrieveStageTest, WhichTextsAreShortened) {
  const std::string doc = long_doc("zebra");
  const std::string question = "Where is the zebra?";
  const std::string json_doc = "  [" + join(std::vector<std::string>(60, "\"item\""), ",") + "]  ";
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    std::string system;
    std::vector<bool> changed;  // system first when present
  };
  const Case cases[] = {
      {"only long text in the last user turn is shortened", {{"user", doc + "\n\n" + question}}, "",
       {true}},
      {"earlier long text shortened, last user turn kept",
       {{"user", doc}, {"assistant", "Noted."}, {"user", doc}}, "", {true, false, false}},
      {"long system prompt never", {{"user", question}}, doc, {false, false}},
      {"JSON array left alone", {{"user", json_doc}, {"assistant", "ok"}, {"user", question}}, "",
       {false, false, false}},
      {"quoted JSON string is prose",
       {{"user", "\"" + doc + "\""}, {"assistant", "ok"}, {"user", question}}, "",
       {true, false, false}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = run_stage(c.turns, c.system);
    std::vector<std::string> before;
    if (!c.system.empty()) before.push_back(c.system);
    for (const Turn& t : c.turns) before.push_back(t.text);
    ASSERT_EQ(got.size(), c.changed.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      // changed lines up with `before`, which lists the system text first and then the turns in
      // order.
      EXPECT_EQ(got[i] != before[i], c.changed[i]) << c.name << " text " << i;
    }
  }
}

TEST(RetrieveStageTest, QueryComesFromShortTextsAndLastTurn) {
  const std::string doc = long_doc("zebra");
  // The short system prompt names the topic of paragraph 8; the question does not.
  DenseConfig c = retrieve_config();
  // Ratio 0 keeps only the ends and the top chunk. "zebra" reaches the query only through the
  // short system prompt, so paragraph 8 must be that top chunk and paragraph 5 must go.
  c.retrieve_keep_ratio = 0.0;
  const std::vector<std::string> got =
      run_stage({{"user", doc}, {"assistant", "ok"}, {"user", "Summarise please."}},
                "Focus on zebra.", c);
  EXPECT_NE(got[1].find(topic_paragraph(8)), std::string::npos);
  EXPECT_EQ(got[1].find(topic_paragraph(5)), std::string::npos);
}

TEST(RetrieveStageTest, EverydayWordsOfTheQuestionRank) {
  // The answer replaces one paragraph of twelve; a quarter of the words may stay.
  struct Case {
    const char* question;
    size_t paragraph;
    const char* answer;
  };
  const Case cases[] = {
      {"What order are the parts placed in?", 8,
       "The parts are placed in order of their size, smallest first."},
      {"Which system information value shows the first line number of the state?", 6,
       "The status bar shows the line number of the current state."},
  };
  DenseConfig c = retrieve_config();
  c.retrieve_keep_ratio = 0.25;
  for (const Case& k : cases) {
    std::vector<std::string> paras = paragraphs(12);
    paras[k.paragraph] = k.answer;
    const std::string doc = join(paras, "\n\n");
    // There is no system text here, so got[0] is the first user turn, which holds the document.
    const std::vector<std::string> got = run_stage({{"user", doc}, {"assistant", "ok"}, {"user", k.question}}, "", c);
    EXPECT_NE(got[0], doc) << k.question;
    EXPECT_NE(got[0].find(k.answer), std::string::npos) << k.question << "\n" << got[0];
  }
}

TEST(RetrieveSelectTest, SentenceModeMatchesEverydayWords) {
  std::vector<std::string> sentences;
  for (int i = 0; i < 10; ++i) sentences.push_back("Remark " + std::to_string(i) + " covers an unrelated detail.");
  sentences[3] = "Each token records the line number where it starts.";
  sentences[7] = "The parser stops at tabs.";
  const std::string text = join(sentences, " ");
  RetrieveSettings s;
  s.sentence = true;
  const std::optional<std::string> got =
      compress_text(text, lowercase_words("Why does the parser give the wrong line number?"), s);
  ASSERT_TRUE(got.has_value());
  EXPECT_NE(got->find(sentences[3]), std::string::npos) << *got;
  EXPECT_NE(got->find(sentences[7]), std::string::npos) << *got;
}

TEST(RetrieveStageTest, LengthThreshold) {
  DenseConfig c = retrieve_config();
  const std::string doc = long_doc();
  // The threshold is inclusive: a text exactly this long is still shortened, and one byte more
  // makes it too short.
  c.retrieve_min_segment_chars = doc.size();  // ASCII: bytes are characters
  EXPECT_NE(run_stage({{"user", doc}, {"assistant", "ok"}, {"user", "q"}}, "", c)[0], doc);
  c.retrieve_min_segment_chars += 1;
  EXPECT_EQ(run_stage({{"user", doc}, {"assistant", "ok"}, {"user", "q"}}, "", c)[0], doc);
}

TEST(RetrieveStageTest, ProtectedBlocks) {
  const std::string doc = long_doc();
  const std::string block = "<Directive priority=\"high\">Keep\n\nthis\n\nexactly.</directive>";
  const std::string mixed = "<SYSTEM>one\n\ntwo</instructions>";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept_spans;
    bool changed;
  };
  // A text that is one protected block is left unchanged. Otherwise the blocks must appear
  // verbatim in the output, and the mixed block shows that its opening and closing names need not
  // match.
  const Case cases[] = {
      {"one block alone", "<system-reminder>" + doc + "</system-reminder>", {}, false},
      {"block between two passages", doc + "\n\n" + block + "\n\n" + doc, {block}, true},
      {"any name may close, any case", doc + mixed, {mixed}, true},
      {"a short gap is copied", "Short intro.\n\nMore.\n\n" + block + doc, {"Short intro.\n\nMore.\n\n" + block}, true},
  };
  for (const Case& c : cases) {
    const std::string got = run_stage({{"user", c.text}, {"assistant", "ok"}, {"user", "q"}})[0];
    EXPECT_EQ(got != c.text, c.changed) << c.name;
    for (const std::string& span : c.kept_spans) {
      EXPECT_NE(got.find(span), std::string::npos) << c.name;
    }
  }
  // Each passage around the block gets its own markers.
  const std::string both =
      run_stage({{"user", doc + "\n\n" + block + "\n\n" + doc}, {"assistant", "ok"}, {"user", "q"}})[0];
  const size_t at = both.find(block);
  ASSERT_NE(at, std::string::npos);
  // An omission marker must appear both before and after the block.
  EXPECT_NE(both.substr(0, at).find("omitted"), std::string::npos);
  EXPECT_NE(both.substr(at).find("omitted"), std::string::npos);
}

TEST(RetrieveStageTest, GapLengthCountsBytes) {
  // 300 three-byte characters: below 600 characters, but 900 bytes.
  std::string gap;
  for (int p = 0; p < 10; ++p) {
    for (int i = 0; i < 30; ++i) gap += "\u4e00";
    // With the blank lines the gap is 920 bytes in ten paragraphs of 30 characters.
    gap += "\n\n";
  }
  std::string out;
  RetrieveSettings s;
  EXPECT_TRUE(compress_segment(gap, {}, s, out));
  out.clear();
  // An empty segment yields no rewrite and writes nothing to `out`.
  EXPECT_FALSE(compress_segment("", {}, s, out));
  EXPECT_TRUE(out.empty());
}

TEST(RetrieveStageTest, NoUserTurn) {
  const std::string doc = long_doc("zebra");
  // The short system text must stay as it is, while the long assistant text is still shortened.
  const std::vector<std::string> got = run_stage({{"assistant", doc}}, "Short system text.");
  EXPECT_EQ(got[0], "Short system text.");
  EXPECT_NE(got[1], doc);
}

TEST(RetrieveStageTest, PipelineEndToEnd) {
  const std::string doc = long_doc("zebra");
  JsonObject body;
  body.set("model", Json::string("gpt-4o"));
  Json::Array messages;
  for (const auto& [role, text] :
       std::vector<std::pair<std::string, std::string>>{{"user", doc}, {"assistant", "ok"},
                                                        {"user", "Where is the zebra?"}}) {
    JsonObject m;
    m.set("role", Json::string(role));
    m.set("content", Json::string(text));
    messages.push_back(Json::object(std::move(m)));
  }
  body.set("messages", Json::array(std::move(messages)));
  const std::string input = Json::object(std::move(body)).dump();
  DenseConfig config = retrieve_config();
  config.quality_gate = false;
  // Here the request is in the OpenAI format and goes through the whole pipeline.
  Result<PipelineOutput> out = run_pipeline(input, Provider::OpenAi, config);
  ASSERT_TRUE(out.ok());
  const auto report = std::find_if(out->stages.begin(), out->stages.end(),
                                   [](const StageReport& r) { return r.name == "retrieve"; });
  ASSERT_NE(report, out->stages.end());
  EXPECT_TRUE(report->applied) << report->note.value_or("");
  EXPECT_LT(report->tokens_after, report->tokens_before);
  EXPECT_LT(out->input_tokens_after, out->input_tokens_before);
  // The marker text must reach the serialized request.
  EXPECT_NE(out->request_json.find("chunk(s) omitted"), std::string::npos);
}

TEST(RetrieveStageTest, PathologicalInputsStayFast) {
  // Many lines, a long query, and a long run without structure.
  std::string lines;
  // Only 97 distinct numbers follow "line", while each value number is unique, giving 20000 short
  // lines.
  for (int i = 0; i < 20000; ++i) lines += "line " + std::to_string(i % 97) + " value " + std::to_string(i) + "\n";
  std::vector<std::string> query;
  for (int i = 0; i < 3000; ++i) query.push_back("value" + std::to_string(i));
  query.push_back("line");
  // One run of 300000 bytes with no spaces or sentence ends.
  const std::string blob(300000, 'a');
  const auto start = std::chrono::steady_clock::now();
  RetrieveSettings s;
  EXPECT_TRUE(compress_text(lines, query, s).has_value());
  EXPECT_TRUE(compress_text(lines, {}, s).has_value());
  s.mmr = true;
  EXPECT_TRUE(compress_text(lines.substr(0, 100000), query, s).has_value());
  s.mmr = false;
  s.sentence = true;
  // The result is not checked; this call only has to finish in time.
  compress_text(lines, query, s);
  // In sentence mode the unbroken blob yields no rewrite.
  EXPECT_FALSE(compress_text(blob, query, s).has_value());
  std::string tags;
  // 20000 "<system " openings that never close, placed ahead of a long document.
  for (int i = 0; i < 20000; ++i) tags += "<system ";
  run_stage({{"user", tags + long_doc()}, {"assistant", "ok"}, {"user", "q"}});
  // The whole test, measured on the steady clock, must take under 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

}  // namespace
}  // namespace tersify
