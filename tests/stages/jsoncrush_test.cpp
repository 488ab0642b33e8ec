/*
 * Tests the JSON down-sampling stage. crush_array keeps at most max rows of an array of objects: a
 * head, a tail, outlier rows (error words, rare values of categorical columns), then a fill by
 * relevance to the given terms and then by index, in the original row order. It returns nullopt
 * when nothing would be dropped or when the array is not all objects. The helpers build rows whose
 * first key "r<i>" names the row, so indices_of turns kept rows back into indices. The stage tests
 * run JsonCrushStage on built requests through run(), and the last test runs the whole pipeline
 * with a preset.
 */
#include "stages/jsoncrush.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

using Indices = std::vector<size_t>;

// Rows [a, b] then the rows of `more`.
Indices span(size_t a, size_t b, Indices more = {}) {
  Indices out;
  // The range is inclusive, so span(0, 29) is 30 rows and span(41, 50) is 10.
  for (size_t i = a; i <= b; ++i) out.push_back(i);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Concatenates the parts without sorting or removing duplicates, so expected lists must be written
// in row order, as crush_array returns them.
Indices join(std::initializer_list<Indices> parts) {
  Indices out;
  for (const Indices& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Row i is {"r<i>":null<extra(i)>}: the key names the row, and a null value gives the
// selection no words, so such a row is only kept as head, tail or outlier.
std::string rows_text(size_t n, std::string (*extra)(size_t)) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ',';
    out += "{\"r" + std::to_string(i) + "\":null";
    if (extra) out += extra(i);
    out += '}';
  }
  return out + "]";
}

// A string of k blanks gives one distinct value per k and no words, so these rows feed only the
// column statistics and never the relevance scores.
std::string spaces(size_t k) { return ",\"s\":\"" + std::string(k, ' ') + "\""; }

Indices indices_of(const Json::Array& rows) {
  Indices out;
  for (const Json& row : rows) {
    // Relies on rows_text writing the "r<i>" member first; stoul then reads the index after the
    // 'r'.
    const std::string& key = row.as_object().members().front().key;
    out.push_back(std::stoul(key.substr(1)));
  }
  return out;
}

// Checks the length and both ends of the note the stage adds, so any edit to its wording shows up
// here.
TEST(JsonCrushTest, Note) {
  EXPECT_EQ(kJsonCrushNote.size(), 266u);
  EXPECT_TRUE(kJsonCrushNote.starts_with("Some large JSON arrays below were down-sampled"));
  EXPECT_TRUE(kJsonCrushNote.ends_with("not complete listings.\n"));
}

// The head is round(0.6·max) and the tail is round(0.2·max), with at least one row for each: for
// 51 rows and max 50 that keeps 0..29 and 41..50. Rare means at most 5 rows of 100. The
// categorical limits are found by trial: 10 distinct values in 100 rows count as categorical but
// 11 do not, and 24 in 300 do but 25 do not. In the string-"1" case the values give words, so 5
// outliers plus 30 head plus 10 tail leave 5 fill rows, 30..34.
TEST(JsonCrushTest, KeptRows) {
  struct Case {
    const char* name;
    size_t n;
    uint64_t max;
    std::string (*extra)(size_t);
    std::optional<Indices> kept;
  } cases[] = {
      {"exactly max rows", 50, 50, nullptr, std::nullopt},
      {"one more row: head 30, tail 10", 51, 50, nullptr, span(0, 29, span(41, 50))},
      {"100 rows, default max", 100, 50, nullptr, span(0, 29, span(90, 99))},
      {"max 0 keeps first and last", 3, 0, nullptr, Indices{0, 2}},
      {"max 1 keeps first and last", 3, 1, nullptr, Indices{0, 2}},
      {"max 1, two rows: nothing dropped", 2, 1, nullptr, std::nullopt},
      {"max 0, two rows: nothing dropped", 2, 0, nullptr, std::nullopt},
      {"max 0, one row: nothing dropped", 1, 0, nullptr, std::nullopt},
      {"max 2: head round(1.2), tail round(0.4) -> 1", 5, 2, nullptr, Indices{0, 4}},
      {"max 3: head round(1.8), tail round(0.6)", 5, 3, nullptr, Indices{0, 1, 4}},
      {"max 10: head 6, tail 2", 11, 10, nullptr, span(0, 5, {9, 10})},
      {"error word in a value", 100, 50,
       [](size_t i) { return std::string(i == 40 ? R"(,"m":"request Timeout")" : ""); },
       span(0, 29, span(40, 40, span(90, 99)))},
      {"error word in a key", 100, 50,
       [](size_t i) { return std::string(i == 40 ? R"(,"FAILED":null)" : ""); },
       span(0, 29, span(40, 40, span(90, 99)))},
      {"error words only as whole words", 100, 50,
       [](size_t i) { return std::string(i == 40 ? R"(,"timeouts":null,"error_x":null)" : ""); },
       span(0, 29, span(90, 99))},
      {"rare value in a categorical column", 100, 50,
       [](size_t i) { return spaces(i >= 40 && i < 45 ? 1 : 0); },
       span(0, 29, span(40, 44, span(90, 99)))},
      {"six of 100 is not rare", 100, 50,
       [](size_t i) { return spaces(i >= 40 && i < 46 ? 1 : 0); }, span(0, 29, span(90, 99))},
      {"ten distinct values of 100 are categorical", 100, 50,
       [](size_t i) { return spaces(i >= 50 && i < 59 ? i - 49 : 0); },
       span(0, 29, span(50, 58, span(90, 99)))},
      {"eleven distinct values of 100 are not", 100, 50,
       [](size_t i) { return spaces(i >= 50 && i < 60 ? i - 49 : 0); }, span(0, 29, span(90, 99))},
      {"20 rows: two distinct values are categorical", 20, 10,
       [](size_t i) { return spaces(i == 12 ? 1 : 0); }, span(0, 5, {12, 18, 19})},
      {"20 rows: three distinct values are not", 20, 10,
       [](size_t i) { return spaces(i == 12 ? 1 : i == 14 ? 2 : 0); }, span(0, 5, {18, 19})},
      {"24 distinct values at most, outliers stop at max", 300, 50,
       [](size_t i) { return spaces(i >= 100 && i < 123 ? i - 99 : 0); },
       join({span(0, 29), span(100, 109), span(290, 299)})},
      {"25 distinct values are not categorical", 300, 50,
       [](size_t i) { return spaces(i >= 100 && i < 124 ? i - 99 : 0); },
       span(0, 29, span(290, 299))},
      {"outliers stop at max", 100, 50,
       [](size_t i) { return std::string(i >= 40 && i < 60 ? R"(,"error":null)" : ""); },
       span(0, 29, span(40, 49, span(90, 99)))},
      {"outliers in the head are not counted again", 100, 50,
       [](size_t i) { return std::string(i < 46 ? R"(,"error":null)" : ""); },
       span(0, 39, span(90, 99))},
      {"the string 1 and the number 1 are different values", 100, 50,
       [](size_t i) { return std::string(i >= 80 && i < 85 ? R"(,"s":"1")" : R"(,"s":1)"); },
       join({span(0, 34), span(80, 84), span(90, 99)})},
      {"arrays and objects take no part in the statistics", 100, 50,
       [](size_t i) { return std::string(i >= 40 && i < 45 ? R"(,"s":[" "],"o":{"a":" "})"
                                                           : R"(,"s":[""],"o":{"a":""})"); },
       span(0, 29, span(90, 99))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json array = parse(rows_text(c.n, c.extra));
    const Json before = array;
    // Empty terms, so the fill in these cases rests only on index order.
    std::optional<Json::Array> kept = crush_array(array, c.max, {});
    // crush_array must not change the array it is given.
    EXPECT_EQ(array, before);
    ASSERT_EQ(kept.has_value(), c.kept.has_value());
    if (kept) EXPECT_EQ(indices_of(*kept), *c.kept);
  }
}

// Each case is rejected for a different reason: rows that are arrays, a number or a null row, an
// object at top level, a string that only looks like an array, and an empty array. All give
// nullopt even with max 1.
TEST(JsonCrushTest, OnlyArraysOfObjectsAreSampled) {
  const char* cases[] = {
      R"([[1],[2],[3],[4]])",
      R"([{"a":1},{"a":2},{"a":3},4])",
      R"([{"a":1},{"a":2},null,{"a":3}])",
      R"({"a":{},"b":{},"c":{},"d":{}})",
      R"("[{},{},{},{}]")",
      R"([])",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(crush_array(parse(text), 1, {}).has_value()) << text;
  }
}

// Rows whose values all give one word pair each; row 70 instead holds "Zebra 70".
std::string named(size_t i) {
  return std::string(",\"name\":\"") + (i == 70 ? "Zebra" : "item") + " " + std::to_string(i) + "\"";
}

// With max 50 there are 30 head rows, 10 tail rows and 10 fill rows. Without terms the fill takes
// 30..39. A term matching row 70's value (case-insensitive) or its key takes one fill slot, so row
// 39 drops out. "name" is a key in every row, so it prefers none of them.
TEST(JsonCrushTest, SelectionFillsTheRestByRelevanceThenIndex) {
  struct Case {
    const char* name;
    RelevanceTerms terms;
    Indices kept;
  } cases[] = {
      {"no terms: equal gains go to the smaller index", {}, span(0, 39, span(90, 99))},
      {"a term in a value", {"zebra"}, join({span(0, 38), {70}, span(90, 99)})},
      {"a term in a key", {"r70"}, join({span(0, 38), {70}, span(90, 99)})},
      {"a term every row holds", {"name"}, span(0, 39, span(90, 99))},
  };
  const Json array = parse(rows_text(100, named));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Json::Array> kept = crush_array(array, 50, c.terms);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(indices_of(*kept), c.kept);
  }
}

// Matching is case-insensitive and on whole words only: suffixes, underscores and longer words
// around the stem do not match, while the quoted key "error" does.
TEST(JsonCrushTest, ErrorWords) {
  struct Case {
    const char* text;
    bool match;
  } cases[] = {
      {"Error", true},        {"request failed", true}, {"FAILURE", true},  {"fail", true},
      {"fatal:", true},       {"panic!", true},         {"Exception", true}, {"access denied", true},
      {"invalid", true},      {"timeout", true},        {"errors", false},  {"failing", false},
      {"error_code", false},  {"timeouts", false},      {"terror", false},  {"", false},
      {"\"error\":1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_words_regex().contains(c.text), c.match) << c.text;
  }
}

// Each scalar is appended with a trailing blank. Numbers keep their text. null, empty arrays and
// object keys add nothing. Strings are copied as they are, line feed included. The "> " prefix
// shows that the function appends to out rather than replacing it.
TEST(JsonCrushTest, ValueToText) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {"null", ""},
      {R"("Hi there")", "Hi there "},
      {"1.50", "1.50 "},
      {"-0", "-0 "},
      {"true", "true "},
      {"false", "false "},
      {"[]", ""},
      {R"({"key":"v"})", "v "},
      {R"({"a":[1,{"b":null,"c":"x"}],"d":false,"e":"a\nb"})", "1 x false a\nb "},
  };
  for (const Case& c : cases) {
    std::string out = "> ";
    value_to_text(parse(c.json), out);
    EXPECT_EQ(out, std::string("> ") + c.text) << c.json;
  }
}

// 500 levels of nesting still reach the inner string.
TEST(JsonCrushTest, ValueToTextOnDeepNesting) {
  std::string text(500, '[');
  text += "\"x\"";
  text += std::string(500, ']');
  std::string out;
  value_to_text(parse(text), out);
  EXPECT_EQ(out, "x ");
}

// A text gives terms only if it has at most three lines and fewer than 600 bytes; a final line
// feed does not start a fourth line, but an empty line counts. Terms are lowercased words, so
// "Alpha" counts as "alpha".
TEST(JsonCrushTest, RelevanceTermsComeFromShortTexts) {
  struct Case {
    const char* name;
    std::string text;
    bool counted;
  } cases[] = {
      {"three lines", "Alpha\nb\nc", true},
      {"three lines and a final line feed", "Alpha\nb\nc\n", true},
      {"four lines", "Alpha\nb\nc\nd", false},
      {"three line feeds and a fourth line", "Alpha\n\n\nd", false},
      {"599 bytes", "Alpha " + std::string(593, 'x'), true},
      {"600 bytes", "Alpha " + std::string(594, 'x'), false},
  };
  for (const Case& c : cases) {
    RelevanceTerms terms = relevance_terms({c.text});
    EXPECT_EQ(terms.count("alpha"), c.counted ? 1u : 0u) << c.name;
  }
  // Lowercasing also covers non-ASCII letters ("Ü" to "ü"), and a one-letter word is still a term.
  EXPECT_EQ(relevance_terms({"Der Übergang", "x"}),
            (RelevanceTerms{"der", "übergang", "x"}));
}

struct Outcome {
  std::vector<std::string> texts;
  std::optional<std::string> system;
};

// Runs the stage over an Anthropic request whose user messages hold `texts`.
Outcome run(uint64_t max_rows, const std::vector<std::string>& texts,
            const char* first_block_cache = nullptr) {
  // Every message is a user message. Only the first one can carry a content block with
  // cache_control; the others have plain string content.
  Json::Array messages;
  for (size_t i = 0; i < texts.size(); ++i) {
    JsonObject m;
    m.set("role", Json::string("user"));
    if (i == 0 && first_block_cache) {
      m.set("content", parse(std::string(R"([{"type":"text","text":"","cache_control":)") +
                             first_block_cache + "}]"));
      // The text goes in after parsing, so an arbitrary text never has to be escaped into the JSON
      // literal.
      m.find("content")->as_array()[0].as_object().set("text", Json::string(texts[i]));
    } else {
      m.set("content", Json::string(texts[i]));
    }
    messages.push_back(Json::object(std::move(m)));
  }
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("messages", Json::array(std::move(messages)));
  Request request{Json::object(std::move(body)), Provider::Anthropic};
  // default_config with only the row limit changed, so the other stages' settings do not matter to
  // JsonCrushStage here.
  DenseConfig config = default_config();
  config.json_crush_max_rows = max_rows;
  JsonCrushStage stage(config);
  std::vector<Json> artifacts;
  const Status st = stage.apply(request, adapter_for(Provider::Anthropic), artifacts);
  EXPECT_FALSE(st.has_value());
  EXPECT_TRUE(artifacts.empty());
  Outcome out;
  for (const Json& m : request.body.get("messages")->as_array()) {
    const Json* content = m.get("content");
    // Reads back either the plain string or the first block's text, matching the two shapes built
    // above.
    out.texts.push_back(content->is_string() ? content->as_string()
                                              : content->as_array()[0].get("text")->as_string());
  }
  // system is present only if the stage added the note.
  if (const Json* s = request.body.get("system")) out.system = s->as_string();
  return out;
}

// With max 1, three rows keep the first and last. Only a top-level array, or the arrays that are
// direct members of a top-level object, are sampled, and a rewritten text comes back compact with
// number texts such as 1.0 kept. Invalid JSON, JSON followed by prose, and a repeated key leave
// the text alone.
TEST(JsonCrushStageTest, Rewrites) {
  const std::string note(kJsonCrushNote);
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"pretty JSON without a large array stays byte for byte",
       "{\n  \"a\": [1, 2],\n  \"b\": [{\"x\": 1}, {\"x\": 2}]\n}",
       "{\n  \"a\": [1, 2],\n  \"b\": [{\"x\": 1}, {\"x\": 2}]\n}"},
      {"a sampled array comes back compact",
       "  [\n  {\"r0\": null},\n  {\"r1\": null},\n  {\"r2\": null}\n]\n",
       R"([{"r0":null},{"r2":null}])"},
      {"only the large member of an object; order and the rest kept",
       R"({ "meta": [{"a": 1}, {"a": 2}], "items": [{"r0": 1.0}, {"r1": 2}, {"r2": 3}], "z": [1, 2, 3] })",
       R"({"meta":[{"a":1},{"a":2}],"items":[{"r0":1.0},{"r2":3}],"z":[1,2,3]})"},
      {"every large member of an object",
       R"({"a": [{"r0": 1}, {"r1": 2}, {"r2": 3}], "b": [{"r0": 1}, {"r1": 2}, {"r2": 3}]})",
       R"({"a":[{"r0":1},{"r2":3}],"b":[{"r0":1},{"r2":3}]})"},
      {"arrays nested deeper are never sampled",
       R"({"data": {"items": [{"r0": 1}, {"r1": 2}, {"r2": 3}]}})",
       R"({"data": {"items": [{"r0": 1}, {"r1": 2}, {"r2": 3}]}})"},
      {"nor arrays inside arrays",
       R"([[{"r0": 1}, {"r1": 2}, {"r2": 3}]])", R"([[{"r0": 1}, {"r1": 2}, {"r2": 3}]])"},
      {"mixed rows", R"([{"r0": 1}, {"r1": 2}, 3])", R"([{"r0": 1}, {"r1": 2}, 3])"},
      {"not JSON", R"([{"r0": 1}, {"r1": 2}, {"r2": 3})", R"([{"r0": 1}, {"r1": 2}, {"r2": 3})"},
      {"JSON followed by prose", R"([{"r0": 1}, {"r1": 2}, {"r2": 3}] see above)",
       R"([{"r0": 1}, {"r1": 2}, {"r2": 3}] see above)"},
      {"a row that repeats a key stays", R"([{"r0": 1, "r0": 5}, {"r1": 2}, {"r2": 3}])",
       R"([{"r0": 1, "r0": 5}, {"r1": 2}, {"r2": 3}])"},
      {"prose", "plain words", "plain words"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = run(1, {c.in});
    ASSERT_EQ(o.texts.size(), 1u);
    EXPECT_EQ(o.texts[0], c.out);
    // The note goes with any change: an unchanged text must leave system absent.
    if (o.texts[0] == c.in) {
      EXPECT_FALSE(o.system.has_value());
    } else {
      EXPECT_EQ(o.system, note);
    }
  }
}

TEST(JsonCrushStageTest, NoteOnceForSeveralTexts) {
  const std::string array = R"([{"r0":1},{"r1":2},{"r2":3}])";
  Outcome o = run(1, {array, "between", array});
  EXPECT_EQ(o.texts, (std::vector<std::string>{R"([{"r0":1},{"r2":3}])", "between",
                                               R"([{"r0":1},{"r2":3}])"}));
  // The note is added once even though two texts were sampled.
  EXPECT_EQ(o.system, std::string(kJsonCrushNote));
}

TEST(JsonCrushStageTest, FrozenTextsAreLeftAlone) {
  const std::string array = R"([{"r0":1},{"r1":2},{"r2":3}])";
  Outcome o = run(1, {array, array}, R"({"type":"ephemeral"})");
  // The cache-marked first message keeps its full array; only the later copy is sampled.
  EXPECT_EQ(o.texts, (std::vector<std::string>{array, R"([{"r0":1},{"r2":3}])"}));
}

// A listing too long to give relevance words itself; row 12 is the zebra.
std::string listing() {
  // 40 rows, each over 15 bytes, so the listing is longer than the 599-byte limit and gives no
  // terms of its own.
  std::string out = "[";
  for (size_t i = 0; i < 40; ++i) {
    if (i) out += ',';
    out += "{\"r" + std::to_string(i) + "\":null,\"name\":\"" + (i == 12 ? "zebra" : "item") +
           " " + std::to_string(i) + "\"}";
  }
  return out + "]";
}

TEST(JsonCrushStageTest, ShortTextsMakeRowsRelevant) {
  const std::string rows = listing();
  ASSERT_GT(rows.size(), 599u);
  // max 10: head 6, tail 2, two rows chosen.
  const std::string plain = run(10, {rows, "List them."}).texts[0];
  const std::string asked = run(10, {rows, "Which one is the zebra?"}).texts[0];
  EXPECT_EQ(indices_of(parse(plain).as_array()), join({span(0, 7), {38, 39}}));
  // max 10 gives head 6, tail 2 and two fill rows. Plain takes rows 6 and 7 by index; the
  // question's "zebra" moves row 12 ahead of row 7.
  EXPECT_EQ(indices_of(parse(asked).as_array()), join({span(0, 6), {12, 38, 39}}));
  // A long question gives no terms.
  const std::string long_question = "Which one is the zebra?\n\n\n\nThanks.";
  // Four line feeds make five lines, so the question gives no terms and the result matches plain.
  EXPECT_EQ(run(10, {rows, long_question}).texts[0], plain);
}

TEST(JsonCrushStageTest, LargeListingStaysFast) {
  // Rows that share most word pairs keep the lazy selection re-evaluating; long values
  // and many members stress the statistics and the error scan.
  std::string text = "[";
  // i % 7 and i % 50 repeat across rows, and each 200-byte blob is one of 26 letters, so many rows
  // share values.
  for (size_t i = 0; i < 20000; ++i) {
    if (i) text += ',';
    text += "{\"id\":" + std::to_string(i) + ",\"kind\":\"k" + std::to_string(i % 7) +
            "\",\"msg\":\"the same words again and again " + std::to_string(i % 50) +
            "\",\"blob\":\"" + std::string(200, 'a' + static_cast<char>(i % 26)) + "\"}";
  }
  text += "]";
  const Json array = parse(text);
  // Both a small limit and one of 5000 are timed, each against its own 20-second limit.
  for (uint64_t max : {uint64_t{50}, uint64_t{5000}}) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Json::Array> kept = crush_array(array, max, {"again", "7"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(kept.has_value());
    EXPECT_LE(kept->size(), max);
    EXPECT_LT(seconds, 20.0) << "max " << max;
  }
}

// 200 rows where only row 120 has status "failed". With the agent preset, "row-" must appear
// exactly 50 times in the first message, row 120 must survive, and the note must be in system.
TEST(JsonCrushStageTest, EndToEnd) {
  std::string rows = "[";
  for (size_t i = 0; i < 200; ++i) {
    if (i) rows += ',';
    rows += "{\"id\":\"row-" + std::to_string(i) + "\",\"city\":\"" +
            (i % 3 ? "Paris" : "Lyon") + "\",\"status\":\"" + (i == 120 ? "failed" : "ok") +
            "\",\"amount\":" + std::to_string(i * 7 % 101) + "}";
  }
  rows += "]";
  JsonObject message;
  message.set("role", Json::string("user"));
  message.set("content", Json::string(rows));
  JsonObject question;
  question.set("role", Json::string("user"));
  question.set("content", Json::string("Which orders failed?"));
  JsonObject body;
  body.set("model", Json::string("claude-sonnet-4"));
  body.set("max_tokens", Json::number(1024));
  body.set("messages",
           Json::array({Json::object(std::move(message)), Json::object(std::move(question))}));
  const std::string input = Json::object(std::move(body)).dump();

  std::optional<DenseConfig> agent = preset_config("agent");
  ASSERT_TRUE(agent.has_value());
  ASSERT_TRUE(agent->json_crush);
  Result<PipelineOutput> out = run_pipeline(input, Provider::Anthropic, *agent);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  const StageReport* report = nullptr;
  for (const StageReport& r : out->stages)
    if (r.name == "json-crush") report = &r;
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->applied);
  EXPECT_LT(report->tokens_after, report->tokens_before);
  const Json result = parse(out->request_json);
  const std::string sent = result.get("messages")->as_array()[0].dump();
  // Counts each "row-" id in the dumped first message; every kept row has exactly one.
  size_t shown = 0;
  for (size_t at = sent.find("row-"); at != std::string::npos; at = sent.find("row-", at + 1))
    ++shown;
  EXPECT_EQ(shown, 50u);
  EXPECT_NE(sent.find("row-120"), std::string::npos);  // the failed order
  EXPECT_NE(result.get("system")->dump().find("were down-sampled"), std::string::npos);

  // Too small to pay for the note: the driver undoes the stage, note and all.
  DenseConfig tiny = *agent;
  // A three-row text sampled to two saves too few tokens to pay for the note, so the stage must be
  // reported as not applied.
  tiny.json_crush_max_rows = 1;
  const std::string small =
      R"({"model":"claude-sonnet-4","max_tokens":10,"messages":[{"role":"user","content":"[{\"a\":1},{\"a\":2},{\"a\":3}]"}]})";
  Result<PipelineOutput> undone = run_pipeline(small, Provider::Anthropic, tiny);
  ASSERT_TRUE(undone.ok());
  for (const StageReport& r : undone->stages) {
    if (r.name != "json-crush") continue;
    EXPECT_FALSE(r.applied);
    EXPECT_EQ(r.note, std::string(kNoReductionNote));
  }
  // The note is removed together with the rows, so the request carries no trace of the stage.
  EXPECT_EQ(undone->request_json.find("down-sampled"), std::string::npos);
}

}  // namespace
}  // namespace tersify
