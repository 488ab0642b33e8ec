// Behaviour shared by the three adapters, and the helpers they share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/adapter_util.h"
#include "provider/base64.h"
#include "provider/media.h"
#include "provider/png_codec.h"
#include "provider/request.h"
#include "provider/shorten.h"
#include "json_fixture.h"

namespace tersify {
namespace {

// Every cross-provider loop below runs over these three adapters.
constexpr Provider kProviders[] = {Provider::OpenAi, Provider::Anthropic, Provider::Google};

// For each JSON value that is not an object, the getters must report nothing and none of the
// mutators may change the body.
TEST(AdaptersTest, EveryOperationIgnoresABodyThatIsNotAnObject) {
  for (Provider p : kProviders) {
    const ProviderAdapter& a = adapter_for(p);
    // The array holding an object with a "messages" key catches an adapter that would look inside
    // a top-level array.
    for (const char* text : {"null", "[]", R"(["messages",{"messages":[]}])", R"("input")", "12", "true"}) {
      const Json original = parse(text);
      Json body = original;
      EXPECT_TRUE(a.content_pointers(body).empty()) << text;
      EXPECT_EQ(a.role_at(body, "/messages/0/content"), std::nullopt) << text;
      EXPECT_EQ(a.role_at(body, "/input/0/content"), std::nullopt) << text;
      EXPECT_EQ(a.role_at(body, "/contents/0/parts/0/text"), std::nullopt) << text;
      EXPECT_EQ(a.get_max_tokens(body), std::nullopt) << text;
      EXPECT_TRUE(a.list_tools(body).empty()) << text;
      EXPECT_EQ(a.response_text(body), std::nullopt) << text;
      a.set_max_tokens(body, 5);
      a.add_stop_sequence(body, "s");
      EXPECT_EQ(a.append_system_text(body, "t"), std::nullopt) << text;
      a.set_response_schema(body, "n", parse("{}"));
      a.add_cache_breakpoints(body, 4);
      a.set_prompt_cache_key(body, "k");
      a.retain_tools(body, {false});
      a.shorten_tool_descriptions(body, 1);
      a.set_image_detail(body, "low");
      a.compress_images(body);
      // Comparing dumps once, after all mutators, catches any one of them writing into the body.
      EXPECT_EQ(body.dump(), original.dump()) << provider_name(p) << " " << text;
    }
  }
}

TEST(AdaptersTest, OperationsForOtherProvidersDoNothing) {
  // The body holds fields of all three providers' shapes, so an operation left unchanged here
  // really declined to act, not just found no target.
  const char* text =
      R"({"system":"s","tools":[{"name":"t"}],"messages":[{"role":"user","content":[{"type":"image_url","image_url":{"url":"u"}}]},)"
      R"({"role":"user","content":[{"type":"input_image","image_url":"u"}]}],)"
      R"("contents":[{"role":"user","parts":[{"text":"x"}]}]})";
  struct Case {
    Provider provider;
    void (*edit)(const ProviderAdapter&, Json&);
  } cases[] = {
      {Provider::OpenAi, [](const ProviderAdapter& a, Json& b) { a.add_cache_breakpoints(b, 4); }},
      {Provider::Google, [](const ProviderAdapter& a, Json& b) { a.add_cache_breakpoints(b, 4); }},
      {Provider::Anthropic, [](const ProviderAdapter& a, Json& b) { a.set_prompt_cache_key(b, "k"); }},
      {Provider::Google, [](const ProviderAdapter& a, Json& b) { a.set_prompt_cache_key(b, "k"); }},
      {Provider::Anthropic, [](const ProviderAdapter& a, Json& b) { a.set_image_detail(b, "low"); }},
      {Provider::Google, [](const ProviderAdapter& a, Json& b) { a.set_image_detail(b, "low"); }},
  };
  for (const auto& c : cases) {
    Json body = parse(text);
    c.edit(adapter_for(c.provider), body);
    EXPECT_EQ(body.dump(), parse(text).dump()) << provider_name(c.provider);
  }
}

// Where each adapter keeps its output limit, as a body template around "%".
const char* max_tokens_template(Provider p) {
  // OpenAI and Anthropic read a top-level "max_tokens"; Google nests "maxOutputTokens" inside
  // "generationConfig".
  switch (p) {
    case Provider::OpenAi:
      return R"({"max_tokens":%,"messages":[]})";
    case Provider::Anthropic:
      return R"({"max_tokens":%,"messages":[]})";
    case Provider::Google:
      return R"({"generationConfig":{"maxOutputTokens":%},"contents":[]})";
  }
  return "";
}

std::string fill(const char* pattern, std::string_view value) {
  std::string out(pattern);
  // Only the first '%' is replaced, and the pattern must contain one: with no '%', find returns
  // npos and std::string::replace throws out_of_range.
  out.replace(out.find('%'), 1, value);
  return out;
}

// Only a plain non-negative integer literal that fits in uint64_t counts: UINT64_MAX is accepted,
// one above it overflows, and exponents, fractions, signs, "-0", strings, null and booleans give
// nullopt.
TEST(AdaptersTest, MaxTokensFollowTheUnsignedIntegerRule) {
  struct Case {
    const char* value;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"500", 500},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"1e3", std::nullopt},
      {"1E3", std::nullopt},
      {"10.0", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {R"("500")", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (Provider p : kProviders) {
    const ProviderAdapter& a = adapter_for(p);
    for (const auto& c : cases) {
      Json body = parse(fill(max_tokens_template(p), c.value));
      EXPECT_EQ(a.get_max_tokens(body), c.expected) << provider_name(p) << " " << c.value;
      // Setting overwrites whatever value was there, even a rejected one, so the dump must match
      // the template with the literal written as a plain integer in place.
      a.set_max_tokens(body, UINT64_MAX);
      EXPECT_EQ(body.dump(), fill(max_tokens_template(p), "18446744073709551615")) << provider_name(p) << " " << c.value;
      EXPECT_EQ(a.get_max_tokens(body), UINT64_MAX) << provider_name(p);
    }
  }
}

// One leading '+' and leading zeros are accepted; an empty string, a lone sign, a minus, a doubled
// '+', trailing space, a fraction or overflow give nullopt. The last case is UINT64_MAX with a
// zero appended, which overflows.
TEST(AdaptersTest, ParseUnsignedDecimal) {
  struct Case {
    const char* text;
    std::optional<uint64_t> expected;
  } cases[] = {
      {"0", 0},      {"+7", 7},          {"0042", 42},          {"18446744073709551615", UINT64_MAX},
      {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {"++1", std::nullopt},
      {"1 ", std::nullopt}, {"1.0", std::nullopt}, {"18446744073709551616", std::nullopt},
      {"184467440737095516150", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_decimal(c.text), c.expected) << c.text;
}

// A string value becomes a two-element list, an array is appended to whatever it holds, an object
// or null is replaced by ["x"], a missing key is added last, and a non-object body is left as it
// is.
TEST(AdaptersTest, PushToStringList) {
  struct Case {
    const char* body;
    const char* after;
  } cases[] = {
      {R"({"k":"a","z":1})", R"({"k":["a","x"],"z":1})"},
      {R"({"k":[1,{}],"z":1})", R"({"k":[1,{},"x"],"z":1})"},
      {R"({"k":{"a":"b"},"z":1})", R"({"k":["x"],"z":1})"},
      {R"({"k":null,"z":1})", R"({"k":["x"],"z":1})"},
      {R"({"z":1})", R"({"z":1,"k":["x"]})"},
      {R"(["k"])", R"(["k"])"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    push_to_string_list(body, "k", "x");
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

// Tools beyond the end of the mask are kept (the fourth tool stays), extra mask flags are ignored,
// an empty mask keeps everything, and a "tools" value that is not an array is left alone.
TEST(AdaptersTest, RetainToolsByMask) {
  struct Case {
    const char* body;
    std::vector<bool> keep;
    const char* after;
  } cases[] = {
      {R"({"tools":[1,2,3,4]})", {true, false, true}, R"({"tools":[1,3,4]})"},
      {R"({"tools":[1,2]})", {false, false, false, false}, R"({"tools":[]})"},
      {R"({"tools":[1,2]})", {}, R"({"tools":[1,2]})"},
      {R"({"tools":{"0":1}})", {false}, R"({"tools":{"0":1}})"},
      {R"({"tools":null})", {false}, R"({"tools":null})"},
  };
  for (const auto& c : cases) {
    Json body = parse(c.body);
    retain_tools_by_mask(body, c.keep);
    EXPECT_EQ(body.dump(), c.after) << c.body;
  }
}

// One tool per adapter: the description that must be shortened, and a neighbour
// that must not be touched.
struct ShortenCase {
  Provider provider;
  const char* body;
  // nullptr when the case expects no description to change.
  const char* shortened;  // pointer of the description that is shortened
  // Pointers whose text must stay the full, unshortened description.
  std::vector<const char*> untouched;
};

TEST(AdaptersTest, ShortenToolDescriptionsReachesTheRightDescriptions) {
  const std::string long_text =
      "Reads a file from the workspace. Use read_file for text files only. The path argument is relative "
      "to the repository root. Large files are truncated at max_bytes. Binary files are refused. "
      "Symlinks are followed once. Returns the content with line numbers. Errors name the path.";
  std::string expected = long_text;
  // The expected text comes from shorten_description itself, so the adapter must call it with the
  // same limit of 40.
  shorten_description(expected, 40);

  // OpenAI shortens the nested function description when "function" is an object, shortens nothing
  // when that object lacks a description, and shortens the outer one when "function" is a string.
  // Anthropic leaves the schema's description. Google shortens the "functionDeclarations" entry
  // but neither the tool's own description nor the "function_declarations" spelling.
  const ShortenCase cases[] = {
      {Provider::OpenAi, R"({"tools":[{"type":"function","description":"$","function":{"name":"f","description":"$"}}]})",
       "/tools/0/function/description", {"/tools/0/description"}},
      {Provider::OpenAi, R"({"tools":[{"description":"$","function":{"name":"f"}}]})", nullptr,
       {"/tools/0/description"}},
      {Provider::OpenAi, R"({"tools":[{"description":"$","function":"f"}]})", "/tools/0/description", {}},
      {Provider::Anthropic, R"({"tools":[{"name":"f","description":"$","input_schema":{"description":"$"}}]})",
       "/tools/0/description", {"/tools/0/input_schema/description"}},
      {Provider::Google,
       R"({"tools":[{"description":"$","functionDeclarations":[{"name":"f","description":"$"}]},{"function_declarations":[{"description":"$"}]}]})",
       "/tools/0/functionDeclarations/0/description", {"/tools/0/description", "/tools/1/function_declarations/0/description"}},
  };
  for (const ShortenCase& c : cases) {
    std::string text = c.body;
    // Searching again from the start is fine because the long text holds no '$'.
    for (size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, long_text);
    Json body = parse(text);
    adapter_for(c.provider).shorten_tool_descriptions(body, 40);
    if (c.shortened) {
      ASSERT_NE(body.at_pointer(c.shortened), nullptr) << c.shortened;
      EXPECT_EQ(body.at_pointer(c.shortened)->as_string(), expected) << provider_name(c.provider) << c.shortened;
    }
    for (const char* p : c.untouched) {
      ASSERT_NE(body.at_pointer(p), nullptr) << p;
      EXPECT_EQ(body.at_pointer(p)->as_string(), long_text) << provider_name(c.provider) << p;
    }
  }
}

// A noisy PNG wider than every provider's long-edge target: each target shrinks it,
// and noise keeps the smaller image smaller once encoded.
std::string wide_png_base64() {
  // 3200 pixels is wider than every provider's long-edge target; one channel keeps the raster at
  // 128000 bytes.
  Raster r;
  r.width = 3200;
  r.height = 40;
  r.channels = 1;
  r.pixels.resize(size_t{r.width} * r.height);
  // A linear congruential generator; only the top byte is used, since the low bits of such a
  // generator repeat with short periods.
  uint32_t state = 12345;
  for (uint8_t& px : r.pixels) {
    state = state * 1664525u + 1013904223u;
    px = static_cast<uint8_t>(state >> 24);
  }
  // If encoding fails, the failure is recorded and an empty payload is returned, so later
  // recompression assertions fail too.
  std::optional<std::vector<uint8_t>> png = encode_png(r);
  EXPECT_TRUE(png.has_value());
  return png ? base64_encode(*png) : std::string();
}

struct ImageWalkCase {
  Provider provider;
  const char* body;                  // "$" stands for the base64 payload
  // Listed in the order string_leaf_pointers visits them, since the whole vector is compared.
  std::vector<const char*> changed;  // pointers whose text is recompressed
};

TEST(AdaptersTest, CompressImagesVisitsExactlyTheInlineImagesOfEachShape) {
  const std::string png = wide_png_base64();
  // Checking the codec at all three targets first means a case-table failure points at the walk,
  // not at recompression.
  ASSERT_TRUE(recompress_image(png, OPENAI_IMAGE_TARGET).has_value());
  ASSERT_TRUE(recompress_image(png, ANTHROPIC_IMAGE_TARGET).has_value());
  ASSERT_TRUE(recompress_image(png, GOOGLE_IMAGE_TARGET).has_value());

  // OpenAI rewrites only ";base64" data URLs under image_url.url or an input_image's image_url
  // string, not plain strings or text parts that merely look like URLs. Anthropic rewrites message
  // images with source type "base64" (case-sensitive) and images directly inside a tool_result,
  // but not system images or a tool_result nested inside another. Google skips systemInstruction,
  // prefers inlineData over inline_data in the same part, and falls back to inline_data when
  // inlineData has no data.
  const ImageWalkCase cases[] = {
      {Provider::OpenAi,
       R"({"messages":[{"content":[{"type":"image_url","image_url":{"url":"data:image/png;base64,$","detail":"low"}},
          {"type":"image_url","image_url":{"url":"data:image/png,$"}},
          {"type":"input_image","image_url":"data:image/png;base64,$"},
          {"type":"image_url","image_url":"data:image/png;base64,$"}]},
          {"content":"data:image/png;base64,$"}]})",
       {"/messages/0/content/0/image_url/url", "/messages/0/content/2/image_url"}},
      {Provider::OpenAi,
       R"({"input":[{"role":"user","content":[{"type":"input_image","image_url":"data:image/png;base64,$"},
          {"type":"input_text","text":"data:image/png;base64,$"}]}]})",
       {"/input/0/content/0/image_url"}},
      {Provider::Anthropic,
       R"({"system":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"$"}}],
          "messages":[{"role":"user","content":[
            {"type":"image","source":{"type":"base64","media_type":"image/png","data":"$"}},
            {"type":"image","source":{"type":"Base64","media_type":"image/png","data":"$"}},
            {"type":"tool_result","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"$"}},
              {"type":"tool_result","content":[{"type":"image","source":{"type":"base64","media_type":"image/png","data":"$"}}]}]}]}]})",
       {"/messages/0/content/0/source/data", "/messages/0/content/2/content/0/source/data"}},
      {Provider::Google,
       R"({"systemInstruction":{"parts":[{"inlineData":{"mimeType":"image/png","data":"$"}}]},
          "contents":[{"role":"user","parts":[{"inlineData":{"mimeType":"image/png","data":"$"},"inline_data":{"data":"$"}},
            {"inline_data":{"mime_type":"image/png","data":"$"}},
            {"inlineData":{"mimeType":"image/png"},"inline_data":{"data":"$"}}]}]})",
       {"/contents/0/parts/0/inlineData/data", "/contents/0/parts/1/inline_data/data",
        "/contents/0/parts/2/inline_data/data"}},
  };
  for (const ImageWalkCase& c : cases) {
    std::string text = c.body;
    for (size_t at; (at = text.find('$')) != std::string::npos;) text.replace(at, 1, png);
    const Json original = parse(text);
    Json body = original;
    adapter_for(c.provider).compress_images(body);
    std::vector<std::string> changed;
    std::vector<ContentPointer> all;
    // Every string leaf of the original is checked, so a rewrite anywhere outside the expected
    // pointers shows up as an extra entry.
    string_leaf_pointers(original, "", all);
    for (const ContentPointer& p : all)
      if (*body.at_pointer(p) != *original.at_pointer(p)) changed.push_back(p);
    EXPECT_EQ(changed, std::vector<std::string>(c.changed.begin(), c.changed.end())) << provider_name(c.provider);
    for (const std::string& p : changed) {
      const std::string& before = original.at_pointer(p)->as_string();
      const std::string& after = body.at_pointer(p)->as_string();
      EXPECT_LT(after.size(), before.size()) << p;
      // Data URLs keep their header; raw payloads stay raw base64.
      const size_t header = before.find(',') == std::string::npos ? 0 : before.find(',') + 1;
      EXPECT_EQ(after.substr(0, header), before.substr(0, header)) << p;
      // What follows the header must still decode as base64.
      EXPECT_TRUE(base64_decode(std::string_view(after).substr(header)).has_value()) << p;
    }
  }
}

}  // namespace
}  // namespace tersify
