/*
 * Tests the TOON encoder, which turns uniform arrays of flat objects into a counted header with a
 * field list and indented comma rows, refuses other inputs, and quotes or canonicalises numbers,
 * strings and keys by fixed rules. Each test parses literal JSON and compares the exact output
 * text. The last test walks the published encode fixture directory and checks every case this
 * encoder can produce under default options. It requires at least one table and one scalar to have
 * been compared.
 */
#include "stages/toon.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include "json_fixture.h"

namespace tersify {
namespace {

// Folds a failure into a string prefixed with "ERROR: " and the error's full text, so a mismatch
// prints the encoder's reason instead of needing a separate ok() check.
std::string encode(std::string_view json) {
  auto r = toon_encode(parse(json));
  return r.ok() ? *r : "ERROR: " + r.error().full_text();
}

// Each case pairs JSON input with the exact output: a header "[count]{fields}:" and then one row
// per line, indented two spaces. The cases cover reordered fields, literals, and strings needing
// quotes or escapes (comma, quote, newline). A spaced key is quoted while a dotted key stays bare.
// A 21-digit integer is kept exact, -0.0 becomes 0, and 1.2345…e22 takes exponent form because it
// is at least 1e21.
TEST(ToonTest, Tables) {
  struct Case {
    const char* json;
    const char* toon;
  } cases[] = {
      {R"([{"id":1,"name":"Ada"},{"id":2,"name":"Bob"}])", "[2]{id,name}:\n  1,Ada\n  2,Bob"},
      // Fields follow the first row; later rows may list them in any order.
      {R"([{"a":1,"b":2},{"b":4,"a":3},{"a":5,"b":6}])", "[3]{a,b}:\n  1,2\n  3,4\n  5,6"},
      {R"([{"v":null},{"v":true},{"v":false}])", "[3]{v}:\n  null\n  true\n  false"},
      {R"([{"s":"a,b"},{"s":"say \"hi\""},{"s":"x\ny"}])",
       "[3]{s}:\n  \"a,b\"\n  \"say \\\"hi\\\"\"\n  \"x\\ny\""},
      {R"([{"full name":"Ada","ok.key_1":1}])", "[1]{\"full name\",ok.key_1}:\n  Ada,1"},
      {R"([{"n":123456789012345678901},{"n":-0.0},{"n":12345678901234567890123}])",
       "[3]{n}:\n  123456789012345678901\n  0\n  1.2345678901234567890123e+22"},
  };
  for (const auto& c : cases) EXPECT_EQ(encode(c.json), c.toon) << c.json;
}

// Every input must be rejected: an empty array, rows with no fields, non-arrays, rows whose key
// sets differ in either direction, nested arrays or objects as values, a non-object element, and a
// bare string.
TEST(ToonTest, RefusesWhatIsNotATable) {
  const char* cases[] = {
      R"([])",
      R"([{},{}])",  // TOON writes empty objects as list items, not a table
      R"({"a":1})",
      R"([{"a":1},{"b":1}])",
      R"([{"a":1},{"a":1,"b":2}])",
      R"([{"a":1,"b":2},{"a":1}])",
      R"([{"a":[1]},{"a":[2]}])",
      R"([{"a":{"b":1}}])",
      R"([{"a":1},2])",
      R"("text")",
  };
  for (const char* c : cases) EXPECT_FALSE(toon_encode(parse(c)).ok()) << c;
}

// The keyed form puts the key before the header; "my-users" is quoted because a hyphen keeps a key
// from being bare, as the Keys test also shows.
TEST(ToonTest, KeyedHeader) {
  auto r = toon_encode_keyed("my-users", parse(R"([{"id":1},{"id":2}])"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "\"my-users\"[2]{id}:\n  1\n  2");
}

// append_toon_number works from the number's text, not a double. Any zero becomes 0 and trailing
// fractional zeros go. Values from 1e-6 up to below 1e21 are written as plain decimals; outside
// that range exponent form is used, with "+" on positive exponents. Digits past double precision
// survive, as 9007199254740993 and the long 0.1… show. Exponents too large to handle come back
// exactly as written.
TEST(ToonTest, NumbersAreCanonicalisedFromTheirText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"-0.000e5", "0"},
      {"0e999999999999999999999999", "0"},
      {"1.5000", "1.5"},
      {"1.0", "1"},
      {"-7", "-7"},
      {"1e6", "1000000"},
      {"1E+2", "100"},
      {"1e-6", "0.000001"},
      {"1.5e-6", "0.0000015"},
      {"9.99e-7", "9.99e-7"},
      {"1e-7", "1e-7"},
      {"123.456e1", "1234.56"},
      {"0.001230", "0.00123"},
      {"1e20", "100000000000000000000"},
      {"999999999999999999999", "999999999999999999999"},  // < 1e21
      {"1e21", "1e+21"},
      {"-12.5e30", "-1.25e+31"},
      {"9007199254740993", "9007199254740993"},  // past 2^53, kept exact
      {"0.1000000000000000055511151231257827", "0.1000000000000000055511151231257827"},
      {"1e400", "1e+400"},
      {"-2.50e-400", "-2.5e-400"},
      {"1e99999999999999999999", "1e99999999999999999999"},  // kept a number, as written
      {"-2.50E+00099999999999999999999", "-2.50E+00099999999999999999999"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_toon_number(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// A string stays bare unless it would read as something else or break a row. Quoting is needed
// for: empty text; leading or trailing white space, including U+00A0 and U+3000; the exact
// literals true and null (so True stays bare); number-like text such as 05 or 1E+5; a leading
// hyphen; colons, brackets or braces; and backslashes or control characters, which are also
// escaped. "1." and "12ab" are not numbers, and DEL is left unescaped.
TEST(ToonTest, StringQuoting) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"hello world", "hello world"},
      {"caf\u00e9 \U0001F680", "caf\u00e9 \U0001F680"},
      {"", "\"\""},
      {" padded", "\" padded\""},
      {"padded\u00a0", "\"padded\u00a0\""},
      {"\u3000x", "\"\u3000x\""},
      {"true", "\"true\""},
      {"True", "True"},
      {"null", "\"null\""},
      {"42", "\"42\""},
      {"-3.14", "\"-3.14\""},
      {"1E+5", "\"1E+5\""},
      {"05", "\"05\""},
      {"1.", "1."},
      {"12ab", "12ab"},
      {"-", "\"-\""},
      {"-x", "\"-x\""},
      {"a-b", "a-b"},
      {"a:b", "\"a:b\""},
      {"[5]", "\"[5]\""},
      {"{k}", "\"{k}\""},
      {"C:\\dir", "\"C:\\\\dir\""},
      {"tab\there", "\"tab\\there\""},
      {"cr\rlf", "\"cr\\rlf\""},
      {"bell\x07", "\"bell\\u0007\""},
      {"del\x7f", "del\x7f"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_toon_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
  std::string out;
  append_toon_string(out, std::string_view("a\0b", 3));
  EXPECT_EQ(out, "\"a\\u0000b\"");
}

// Keys are stricter than values: bare only when they start with an ASCII letter or underscore and
// continue with letters, digits, underscores or dots. A hyphen, leading digit or dot, space, or
// non-ASCII letter forces quotes, with the same escapes as strings.
TEST(ToonTest, Keys) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"id", "id"},         {"_x.y_2", "_x.y_2"},   {"A", "A"},
      {"", "\"\""},         {"1st", "\"1st\""},     {"my-key", "\"my-key\""},
      {".a", "\".a\""},     {"a b", "\"a b\""},     {"caf\u00e9", "\"caf\u00e9\""},
      {"q\"k", "\"q\\\"k\""}, {"l\nb", "\"l\\nb\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_toon_key(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The published encode fixtures, restricted to what this encoder writes: root tables,
// tables under a single key, scalars, and single scalar fields (which exercise the
// same key and value quoting), with the default options (comma, indent 2, no folding).
TEST(ToonTest, AgreesWithThePublishedEncodeFixtures) {
  const std::filesystem::path dir = std::filesystem::path(TERSIFY_TOON_SPEC_DIR) / "tests" /
                                    "fixtures" / "encode";
  ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
  // A value counts as a table exactly when toon_encode accepts it, so the loop skips inputs the
  // encoder refuses instead of failing on them.
  const auto is_table = [](const Json& v) { return toon_encode(v).ok(); };
  size_t tables = 0;
  size_t scalars = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    auto file = parse_json(buf.str());
    ASSERT_TRUE(file.ok()) << entry.path();
    const Json* tests = file->get("tests");
    ASSERT_TRUE(tests && tests->is_array()) << entry.path();
    for (const Json& t : tests->as_array()) {
      const Json* input = t.get("input");
      const Json* expected = t.get("expected");
      const Json* name = t.get("name");
      // Cases without a string expected output, or those meant to raise an error, cannot be
      // compared here and are skipped.
      if (!input || !expected || !expected->is_string() || t.has("shouldError")) continue;
      if (const Json* options = t.get("options")) {
        // Options pass only if every key present is one of the three defaults with its default
        // value; any other key or value turns defaults false and skips the case, while an empty
        // options object passes.
        bool defaults = true;
        for (const auto& m : options->as_object()) {
          const Json& v = m.value;
          defaults = defaults &&
                     ((m.key == "delimiter" && v.is_string() && v.as_string() == ",") ||
                      (m.key == "indent" && v.is_number() && v.as_number_text() == "2") ||
                      (m.key == "keyFolding" && v.is_string() && v.as_string() == "off"));
        }
        if (!defaults) continue;
      }
      const std::string label = entry.path().filename().string() + ": " +
                                (name && name->is_string() ? name->as_string() : "");
      std::string got;
      if (input->is_array()) {
        if (!is_table(*input)) continue;
        got = *toon_encode(*input);
        ++tables;
      } else if (input->is_object() && input->as_object().size() == 1) {
        const JsonMember& m = input->as_object().members()[0];
        if (is_table(m.value)) {
          got = *toon_encode_keyed(m.key, m.value);
          ++tables;
        } else if (append_toon_key(got, m.key), got += ": ", append_toon_scalar(got, m.value)) {
          ++scalars;
        } else {
          continue;
        }
      } else if (append_toon_scalar(got, *input)) {
        ++scalars;
      } else {
        continue;
      }
      EXPECT_EQ(got, expected->as_string()) << label;
    }
  }
  // Without these two checks, a directory whose cases were all skipped would pass with nothing
  // compared.
  EXPECT_GT(tables, 0u);
  EXPECT_GT(scalars, 0u);
}

}  // namespace
}  // namespace tersify
