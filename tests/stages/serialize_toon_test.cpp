/*
 * Tests the stage that rewrites JSON arrays of objects in message texts. A rewritten array becomes
 * a compact table, headed like "[3]{a,b}:" with indented rows, or CSV, and a legend for each
 * format used goes into the system prompt. run builds an Anthropic-style request from plain texts,
 * applies SerializeToonStage and collects the message texts and system text for comparison.
 * Configurations made through `with` switch the CSV preference, flattening, shape buckets, nested
 * tables and the row minimum. Separate tests pin is_uniform_table, sorted_keys and csv_encode.
 */
#include "stages/serialize_toon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "stages/csv.h"
#include "json_fixture.h"

namespace tersify {
namespace {

struct Outcome {
  std::vector<std::string> texts;
  std::optional<std::string> system;
};

// Runs the stage over an Anthropic request whose messages hold `texts`.
Outcome run(const DenseConfig& config, const std::vector<std::string>& texts) {
  // Each entry in texts becomes one message, and the request starts with no system text, so any
  // system text afterwards comes from the stage.
  Request request{anthropic_chat(texts), Provider::Anthropic};
  std::vector<Json> artifacts;
  SerializeToonStage stage(config);
  const Status st = stage.apply(request, adapter_for(Provider::Anthropic), artifacts);
  // An empty status means success. Otherwise its text is shown.
  EXPECT_FALSE(st.has_value()) << st->full_text();
  EXPECT_TRUE(artifacts.empty());
  Outcome out;
  for (const Json& m : request.body.get("messages")->as_array()) {
    out.texts.push_back(m.get("content")->as_string());
  }
  if (const Json* s = request.body.get("system")) out.system = s->as_string();
  return out;
}

// Owned copies of the two legends, so expected system texts can be built by concatenation.
const std::string kToon(kToonLegend);
const std::string kCsv(kCsvLegend);

DenseConfig with(void (*tweak)(DenseConfig&)) {
  DenseConfig c = default_config();
  // A null tweak leaves the defaults unchanged.
  if (tweak) tweak(c);
  return c;
}

TEST(SerializeToonStageTest, Legends) {
  // Lengths, the ending and the newline count are pinned, so any change to the legend text must
  // update these numbers.
  EXPECT_EQ(kToonLegend.size(), 718u);
  EXPECT_EQ(kCsvLegend.size(), 83u);
  EXPECT_TRUE(kToonLegend.ends_with("equivalent JSON.\n"));
  EXPECT_EQ(std::count(kToonLegend.begin(), kToonLegend.end(), '\n'), 8);
}

TEST(SerializeToonStageTest, Rewrites) {
  // system holds the expected system text: kToon, kCsv, or none when nothing was rewritten.
  struct Case {
    const char* name;
    void (*config)(DenseConfig&);
    const char* in;
    const char* out;
    std::optional<std::string> system;
  } cases[] = {
      {"one row is no table", nullptr, R"([{"a":1,"b":2}])", R"([{"a":1,"b":2}])", std::nullopt},
      {"one nested row is no table", nullptr, R"({"rows":[{"a":1}]})", R"({"rows":[{"a":1}]})",
       std::nullopt},
      {"uniform rows in any member order", nullptr,
       R"([{"a":1,"b":"x"},{"b":"y","a":2},{"a":3,"b":"z"}])",
       "[3]{a,b}:\n  1,x\n  2,y\n  3,z", kToon},
      {"already compact JSON", nullptr, "[{\"id\":1},{\"id\":2}]", "[2]{id}:\n  1\n  2", kToon},
      {"pretty JSON", nullptr, "[\n  {\"id\": 1},\n  {\"id\": 2}\n]", "[2]{id}:\n  1\n  2", kToon},
      {"sparse rows become CSV even without serialize_csv", nullptr,
       R"([{"a":1,"b":2},{"a":3},{"a":5,"b":6}])", "a,b\n1,2\n3,\n5,6", kCsv},
      {"too sparse stays", nullptr, R"([{"a":1},{"b":2},{"c":3}])", R"([{"a":1},{"b":2},{"c":3}])",
       std::nullopt},
      {"CSV when no longer than TOON", [](DenseConfig& c) { c.serialize_csv = true; },
       R"([{"a":1.0000},{"a":2.0000}])", "a\n1.0000\n2.0000", kCsv},
      {"TOON when shorter than CSV", [](DenseConfig& c) { c.serialize_csv = true; },
       R"([{"a":1.00000},{"a":2.00000}])", "[2]{a}:\n  1\n  2", kToon},
      {"flattened rows", [](DenseConfig& c) { c.serialize_flatten = true; },
       R"([{"id":1,"user":{"name":"a","x":{}}},{"id":2,"user":{"name":"b"}}])",
       "[2]{id,user.name}:\n  1,a\n  2,b", kToon},
      {"no flattening without the setting", nullptr,
       R"([{"id":1,"user":{"name":"a"}},{"id":2,"user":{"name":"b"}}])",
       R"([{"id":1,"user":{"name":"a"}},{"id":2,"user":{"name":"b"}}])", std::nullopt},
      {"an array anywhere stops flattening", [](DenseConfig& c) { c.serialize_flatten = true; },
       R"([{"id":1,"user":{"tags":[1]}},{"id":2,"user":{"tags":[2]}}])",
       R"([{"id":1,"user":{"tags":[1]}},{"id":2,"user":{"tags":[2]}}])", std::nullopt},
      {"a clashing dotted name stops flattening", [](DenseConfig& c) { c.serialize_flatten = true; },
       R"([{"user.name":"x","user":{"name":"y"}},{"user.name":"z","user":{"name":"w"}}])",
       R"([{"user.name":"x","user":{"name":"y"}},{"user.name":"z","user":{"name":"w"}}])",
       std::nullopt},
      {"shape buckets", [](DenseConfig& c) { c.serialize_buckets = true; },
       R"([{"a":1,"b":2},{"c":5},{"b":4,"a":3},{"c":6}])",
       "[2]{a,b}:\n  1,2\n  3,4\n\n[2]{c}:\n  5\n  6", kToon},
      {"a bucket below min_rows", [](DenseConfig& c) { c.serialize_buckets = true; },
       R"([{"a":1,"b":2},{"a":3,"b":4},{"a":5,"b":6},{"c":7}])",
       // a and b are in 3 of 4 rows (300 < 320): not common, so no CSV either.
       R"([{"a":1,"b":2},{"a":3,"b":4},{"a":5,"b":6},{"c":7}])", std::nullopt},
      {"nested table", nullptr, R"({"users":[{"id":1,"n":"A"},{"id":2,"n":"B"}],"total":2})",
       R"({"users":"[2]{id,n}:\n  1,A\n  2,B","total":2})", kToon},
      {"nested tables off", [](DenseConfig& c) { c.serialize_nested = false; },
       R"({"users":[{"id":1},{"id":2}]})", R"({"users":[{"id":1},{"id":2}]})", std::nullopt},
      {"array of empty objects", nullptr, R"([{},{},{}])", R"([{},{},{}])", std::nullopt},
      {"min_rows 0 still needs a row", [](DenseConfig& c) { c.serialize_min_rows = 0; },
       R"({"a":[],"b":[{"x":1}]})", R"({"a":[],"b":"[1]{x}:\n  1"})", kToon},
      {"not JSON", nullptr, "Here are rows: [{\"a\":1},{\"a\":2}]",
       "Here are rows: [{\"a\":1},{\"a\":2}]", std::nullopt},
      {"JSON scalar", nullptr, "\"[{}]\"", "\"[{}]\"", std::nullopt},
      {"a row that repeats a key stays", nullptr, R"([{"a":1,"a":2},{"a":3},{"a":4}])",
       R"([{"a":1,"a":2},{"a":3},{"a":4}])", std::nullopt},
  };
  // Each case sends a single text and compares it and the resulting system text.
  for (const auto& c : cases) {
    const Outcome got = run(with(c.config), {c.in});
    EXPECT_EQ(got.texts[0], c.out) << c.name;
    EXPECT_EQ(got.system, c.system) << c.name;
  }
}

TEST(SerializeToonStageTest, EachLegendOnceToonFirst) {
  const Outcome got = run(default_config(), {
                                                R"([{"a":1,"b":2},{"a":3}])",
                                                R"([{"id":1},{"id":2}])",
                                                "plain words",
                                                R"([{"id":3},{"id":4}])",
                                            });
  // The first text is CSV, yet the system text puts the table legend first. Each legend appears
  // once, even though two texts use the table form.
  EXPECT_EQ(got.texts[0], "a,b\n1,2\n3,");
  EXPECT_EQ(got.texts[1], "[2]{id}:\n  1\n  2");
  EXPECT_EQ(got.texts[2], "plain words");
  EXPECT_EQ(got.texts[3], "[2]{id}:\n  3\n  4");
  EXPECT_EQ(got.system, kToon + "\n\n" + kCsv);
}

TEST(SerializeToonStageTest, FrozenTextsAreLeftAlone) {
  Json body = parse(R"({"model":"claude-sonnet-4","messages":[
    {"role":"user","content":[{"type":"text","text":"[{\"a\":1},{\"a\":2}]",
                               "cache_control":{"type":"ephemeral"}}]},
    {"role":"user","content":"[{\"a\":3},{\"a\":4}]"}]})");
  Request request{std::move(body), Provider::Anthropic};
  std::vector<Json> artifacts;
  SerializeToonStage stage(default_config());
  ASSERT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  // The first text carries cache_control and must come back unchanged, while the identical shape
  // in the second message is rewritten.
  EXPECT_EQ(request.body.at_pointer("/messages/0/content/0/text")->as_string(),
            R"([{"a":1},{"a":2}])");
  EXPECT_EQ(request.body.at_pointer("/messages/1/content")->as_string(), "[2]{a}:\n  3\n  4");
}

TEST(SerializeToonStageTest, UniformTable) {
  struct Case {
    const char* json;
    uint64_t min_rows;
    bool uniform;
  } cases[] = {
      {R"([{"a":1},{"a":2}])", 2, true},
      {R"([{"a":1},{"a":2}])", 3, false},
      {R"([{"a":1}])", 0, true},
      {R"([])", 0, false},
      {R"([{"a":1,"b":2},{"b":1,"a":2}])", 2, true},
      {R"([{"a":1,"b":2},{"a":1,"c":2}])", 2, false},
      {R"([{"a":1},{"a":{}}])", 2, false},
      {R"([{"a":1},{"a":[]}])", 2, false},
      {R"([{"a":1},"x"])", 2, false},
      {R"([{},{}])", 2, false},
      {R"({"a":1})", 1, false},
  };
  // The cases show that min_rows is a minimum row count, and [{"a":1}] passes with min 0 while []
  // does not. A value that is an object or array, a row that is not an object, a row with no keys
  // or a differing key set, and a top-level object all fail.
  for (const auto& c : cases) EXPECT_EQ(is_uniform_table(parse(c.json), c.min_rows), c.uniform) << c.json;
}

TEST(SerializeToonStageTest, SortedKeysAreByteOrdered) {
  const Json obj = parse(R"({"b":1,"B":2,"\u00e9":3,"a":4,"":5})");
  // The order is by byte: "" comes before "B" (0x42), which comes before "a" and "b" (0x61, 0x62).
  // "é" comes last because its UTF-8 form starts with byte 0xC3.
  EXPECT_EQ(sorted_keys(obj.as_object()),
            (std::vector<std::string_view>{"", "B", "a", "b", "\u00e9"}));
}

TEST(CsvTest, Encode) {
  struct Case {
    const char* json;
    std::optional<std::string> csv;
  } cases[] = {
      {R"({"a":1})", std::nullopt},
      {R"([])", std::nullopt},
      {R"([1,2])", std::nullopt},
      {R"([{},{}])", std::nullopt},
      // Most frequent column first, then byte order.
      {R"([{"b":1,"a":2},{"z":3,"b":4}])", "b,a,z\n1,2,\n4,,3"},
      {R"([{"s":"x,y"},{"s":"say \"hi\""}])", "s\n\"x,y\"\n\"say \"\"hi\"\"\""},
      {R"([{"s":"two\nlines","t":"cr\r"}])", "s,t\n\"two\nlines\",\"cr\r\""},
      {R"([{"a":null,"b":1},{"b":2}])", "b,a\n1,\n2,"},
      {R"([{"a":true,"b":1.50},"text",{"a":false,"b":-0}])", "a,b\ntrue,1.50\n,\nfalse,-0"},
      {R"([{"a":[1,2],"b":{"k":"v"}}])", "a,b\n\"[1,2]\",\"{\"\"k\"\":\"\"v\"\"}\""},
      {R"([{"a,b":1}])", "\"a,b\"\n1"},
      // A record whose only field is empty stays a record.
      {R"([{"a":null},{"a":""},{"a":1}])", "a\n\"\"\n\"\"\n1"},
      {R"([{"a":1},{"a":null}])", "a\n1\n\"\""},
  };
  // The cases expect no CSV for a non-array, an empty array, scalar rows or keyless rows. Null and
  // missing fields are both empty, and numbers keep their written form, as in 1.50 and -0. A
  // non-object row becomes empty fields, and nested values are written as quoted JSON.
  for (const auto& c : cases) EXPECT_EQ(csv_encode(parse(c.json)), c.csv) << c.json;
}

}  // namespace
}  // namespace tersify
