/*
 * Checks minify_tool_schema on JSON schemas, either parsed from text or built by hand, by
 * comparing each result with the expected output. The table test compares `dump()` text, so a case
 * fails if the key order changes as well as if its content does. Two further tests cover how
 * shortening and repeat removal interact on long descriptions, and a schema nested to
 * `kJsonMaxDepth`.
 */
#include "stages/tool_schema.h"

#include <gtest/gtest.h>

#include <string>

#include "json_fixture.h"
#include "provider/shorten.h"

namespace tersify {
namespace {

// Parses, minifies in place and re-serializes. The default limit of 300 is far longer than any
// description in the table, so only the rewrite rules act there and shortening never does.
std::string minified(const char* schema, uint64_t limit = 300) {
  Json value = parse(schema);
  minify_tool_schema(value, limit);
  return value.dump();
}

// The table shows what is removed (annotation keywords, blank descriptions, repeated sibling
// descriptions) and what is reshaped (a one-string type list becomes a plain string). It also
// shows which keys are walked as sub-schemas and which values are left alone, such as `default`,
// `enum`, `const` and mistyped maps.
TEST(ToolSchemaTest, Rewrites) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"annotations go, order of the rest kept",
       R"({"$schema":"x","type":"object","title":"T","required":["a"],"examples":[1],"$comment":"c","x-extra":1})",
       R"({"type":"object","required":["a"],"x-extra":1})"},
      {"blank description removed", R"({"type":"string","description":" \t\n "})",
       R"({"type":"string"})"},
      {"no-break space counts as blank", "{\"description\":\"\xC2\xA0\"}", R"({})"},
      {"short description kept", R"({"description":"  The city.  "})",
       R"({"description":"  The city.  "})"},
      {"non-string description kept", R"({"description":{"title":"x"}})",
       R"({"description":{"title":"x"}})"},
      {"one-string type list", R"({"type":["string"]})", R"({"type":"string"})"},
      {"two-string type list stays", R"({"type":["string","null"]})",
       R"({"type":["string","null"]})"},
      {"one non-string type list stays", R"({"type":[1]})", R"({"type":[1]})"},
      {"empty type list stays", R"({"type":[]})", R"({"type":[]})"},
      {"repeated sibling descriptions",
       R"({"properties":{"a":{"description":"Same"},"b":{"description":"Same","type":"string"},"c":{"description":"Other"}}})",
       R"({"properties":{"a":{"description":"Same"},"b":{"type":"string"},"c":{"description":"Other"}}})"},
      {"blank sibling descriptions are not remembered",
       R"({"properties":{"a":{"description":" "},"b":{"description":" "}}})",
       R"({"properties":{"a":{},"b":{}}})"},
      {"repeats are per map, not across maps",
       R"({"properties":{"a":{"description":"D"}},"$defs":{"b":{"description":"D"}}})",
       R"({"properties":{"a":{"description":"D"}},"$defs":{"b":{"description":"D"}}})"},
      {"property names are never touched",
       R"({"properties":{"title":{"type":["integer"],"title":"t"},"description":{"description":"d"}}})",
       R"({"properties":{"title":{"type":"integer"},"description":{"description":"d"}}})"},
      {"every map and sub-schema keyword is walked",
       R"({"patternProperties":{"^x":{"title":"1"}},"$defs":{"d":{"title":"2"}},"definitions":{"e":{"title":"3"}},)"
       R"("items":{"title":"4"},"additionalItems":{"title":"5"},"contains":{"title":"6"},"not":{"title":"7"},)"
       R"("propertyNames":{"title":"8"},"allOf":[{"title":"9"}],"anyOf":[{"title":"10"}],"oneOf":[{"title":"11"}],)"
       R"("prefixItems":[{"title":"12"}],"additionalProperties":{"title":"13"}})",
       R"({"patternProperties":{"^x":{}},"$defs":{"d":{}},"definitions":{"e":{}},"items":{},"additionalItems":{},)"
       R"("contains":{},"not":{},"propertyNames":{},"allOf":[{}],"anyOf":[{}],"oneOf":[{}],"prefixItems":[{}],)"
       R"("additionalProperties":{}})"},
      {"items as an array of schemas", R"({"items":[{"title":"a"},true,{"$comment":"b"}]})",
       R"({"items":[{},true,{}]})"},
      {"additionalProperties true untouched", R"({"additionalProperties":true,"title":"x"})",
       R"({"additionalProperties":true})"},
      {"values are not schemas",
       R"({"default":{"title":"keep"},"enum":[{"examples":[1]}],"const":{"$schema":"s"},"x":{"title":"t"}})",
       R"({"default":{"title":"keep"},"enum":[{"examples":[1]}],"const":{"$schema":"s"},"x":{"title":"t"}})"},
      {"mistyped maps and lists are left alone",
       R"({"properties":[{"title":"t"}],"anyOf":{"title":"t"},"$defs":"x"})",
       R"({"properties":[{"title":"t"}],"anyOf":{"title":"t"},"$defs":"x"})"},
      {"array of schemas at the top", R"([{"title":"a"},{"type":["x"]}])", R"([{},{"type":"x"}])"},
      {"scalars untouched", R"("title")", R"("title")"},
  };
  // The case name is streamed with a failure so the failing row can be found among the twenty.
  for (const Case& c : cases) EXPECT_EQ(minified(c.in), c.out) << c.name;
}

// Checks that long descriptions are shortened, and that a repeated long description is still
// dropped as a repeat after the root and the first sibling have been shortened.
TEST(ToolSchemaTest, LongDescriptionsAreShortenedAfterRepeatsAreFound) {
  std::string long_text = "Returns the forecast for a city.";
  // Twenty extra sentences push the text far past the limit of 80, so shortening must change it;
  // the `ASSERT_NE` below stops the test from passing vacuously if it did not.
  for (int i = 0; i < 20; ++i) long_text += " Another sentence about option_" + std::to_string(i) + ".";
  std::string expected = long_text;
  shorten_description(expected, 80);
  ASSERT_NE(expected, long_text);

  // The root and the two property schemas all hold the same long text, but the root is not a
  // sibling of `a` or `b`, so only `b` counts as a repeat.
  JsonObject a;
  a.set("description", Json::string(long_text));
  JsonObject b;
  b.set("description", Json::string(long_text));
  JsonObject props;
  props.set("a", Json::object(std::move(a)));
  props.set("b", Json::object(std::move(b)));
  JsonObject root;
  root.set("description", Json::string(long_text));
  root.set("properties", Json::object(std::move(props)));
  Json schema = Json::object(std::move(root));

  // The same limit of 80 is passed here as to `shorten_description` above, so the kept
  // descriptions must match `expected` exactly.
  minify_tool_schema(schema, 80);
  EXPECT_EQ(schema.get("description")->as_string(), expected);
  EXPECT_EQ(schema.at_pointer("/properties/a/description")->as_string(), expected);
  // A missing key reads back as a null pointer from `at_pointer`, which shows that `b`'s
  // description was removed rather than emptied.
  EXPECT_EQ(schema.at_pointer("/properties/b/description"), nullptr);
}

// Builds `kJsonMaxDepth - 1` wrapper objects around an innermost `{}`, so the nesting reaches
// `kJsonMaxDepth` objects. Each wrapper carries a `title` and nests the next level under `items`.
TEST(ToolSchemaTest, DeepNestingDoesNotExhaustTheStack) {
  std::string text;
  for (size_t i = 0; i + 1 < kJsonMaxDepth; ++i) text += R"({"title":"t","items":)";
  text += "{}";
  for (size_t i = 0; i + 1 < kJsonMaxDepth; ++i) text += "}";
  Json schema = parse(text);
  minify_tool_schema(schema, 300);
  // No `title` may survive, which proves that every level down to the deepest one was visited.
  EXPECT_EQ(schema.dump().find("title"), std::string::npos);
}

}  // namespace
}  // namespace tersify
