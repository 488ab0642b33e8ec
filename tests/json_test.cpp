/*
 * Exercises parse_json and Json across several areas. It checks byte-for-byte round trips of
 * compact text, number text kept verbatim even with exponents past 64 bits, and escape
 * normalisation by dump. It also covers duplicate and unique key handling, error messages carrying
 * line, column and byte, the kJsonMaxDepth limit, structural equality, JSON Pointer lookup and
 * replacement, and object set. Most tests go through round_trip, which turns both success and
 * failure into a string, so each case compares against one expected text.
 */
#include "json.h"

#include <gtest/gtest.h>

#include <string>

#include "json_scan.h"

namespace tersify {
namespace {

// A failed parse comes back as "ERROR: " plus the full error text, so it shows in the test output
// as a wrong string instead of stopping the test.
std::string round_trip(std::string_view text) {
  auto r = parse_json(text);
  if (!r.ok()) return "ERROR: " + r.error().full_text();
  return r->dump();
}

TEST(JsonTest, CompactTextRoundTripsByteForByte) {
  // Values such as 1.0, -0, 1e400 and a twenty-digit integer must come back unchanged, and keys
  // keep their written order ("b" before "a"). So number text and member order are both preserved.
  const char* cases[] = {
      R"({"b":1,"a":[1.0,-0,1e400,12345678901234567890,-1.5E-7]})",
      R"({"s":"q\"b\\s/\u0001\b\f\n\r\t","u":"héllo ✓ 😀"})",
      R"([true,false,null,{},[],""])",
      R"(0)",
      R"({"z":{"y":{"x":[[[]]]}}})",
  };
  for (const char* c : cases) EXPECT_EQ(round_trip(c), c) << c;
}

// Exponents past 32 bits are valid JSON; they keep their text like any other number,
// also when strings around them hold digits, escaped quotes or exponents of their own.
TEST(JsonTest, HugeExponentsRoundTripByteForByte) {
  const char* cases[] = {
      R"({"temperature":1e9999999999,"top_p":0.9})",
      R"([1E+00000000000000000007,-2.5e-99999999999999999999,3e2147483648,"x\"1e99999999999",7])",
      R"({"rows":[{"id":1,"v":1.5e10000000000},{"id":2,"v":12345678901234567890e-31415926535}]})",
  };
  for (const char* c : cases) EXPECT_EQ(round_trip(c), c) << c;

  // A valid huge exponent does not excuse what follows it: a trailing comma or stray word still
  // makes the parse fail.
  const std::string broken[] = {R"([1e99999999999,])", R"({"a":1e99999999999 x})"};
  for (const std::string& b : broken) EXPECT_FALSE(parse_json(b).ok()) << b;
}

// A number is JSON only when its whole text follows the number grammar, however long its
// exponent: the valid ones keep their text, every other form is refused where it goes
// wrong, and the scan that only tells JSON from prose agrees on each.
TEST(JsonTest, HugeExponentsFollowTheNumberGrammar) {
  const char* valid[] = {
      "1e99999999999", "-0.5E+00000000000000000001", "2e-99999999999", "0e99999999999",
      "-0E-99999999999", "1E+2147483648", "123.456e18446744073709551616",
      "1e0000000000099999999999", "-12345678901234567890.5e+31415926535",
  };
  for (const char* number : valid) {
    // Each number is tried twice: as a member value inside an object, and alone as the whole
    // document, since a top-level scalar must round-trip too.
    const std::string text = std::string(R"({"model":"gpt-4o","n":)") + number + "}";
    EXPECT_EQ(round_trip(text), text);
    EXPECT_TRUE(is_json_container_text(text)) << text;
    EXPECT_EQ(round_trip(number), number);
  }

  struct Case {
    const char* number;
    size_t wrong_at;  // offset in `number` of the byte that breaks it
  };
  // wrong_at is the first byte that cannot continue the number. In "1e9999999999-" the minus sign
  // sits at offset 12 after twelve valid bytes. In "1.e99999999999" it is the 'e' at offset 2,
  // because a digit must follow the dot.
  const Case malformed[] = {
      {"1e9999999999-", 12},         {"2E5000000000.0", 12},
      {"1e+99999999999..5e-", 14},   {"1e99999999999e5", 13},
      {"1e5000000000+3", 12},        {"1e99999999999.", 13},
      {"1.e99999999999", 2},         {"-e99999999999", 1},
      {"01e99999999999", 1},         {"1E99999999999E99999999999", 13},
      {"1e99999999999-1e5", 13},     {"1e-99999999999+", 14},
      {"1e99999999999 2", 14},       {"1e5-3e99999999999", 3},
  };
  for (const Case& c : malformed) {
    const std::string prefix = R"({"model":"gpt-4o","messages":[],"n":)";
    const std::string text = prefix + c.number + "}";
    const Result<Json> parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok()) << text << " -> " << parsed->dump();
    // The reported byte is counted from the start of the whole text, so the prefix length is added
    // to the offset within the number.
    const std::string at = "(byte " + std::to_string(prefix.size() + c.wrong_at) + ")";
    EXPECT_NE(parsed.error().full_text().find(at), std::string::npos)
        << text << " -> " << parsed.error().full_text() << ", want " << at;
    EXPECT_FALSE(is_json_container_text(text)) << text;
    // The malformed number must also fail when parsed alone, not only inside the object.
    EXPECT_FALSE(parse_json(c.number).ok()) << c.number;
  }
}

TEST(JsonTest, WriterNormalisesEscapesToTheMinimalForm) {
  struct Case { const char* in; const char* out; } cases[] = {
      {R"("\/")", R"("/")"},
      {R"("\u00e9")", "\"\xC3\xA9\""},
      {R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {R"("\u001F")", R"("\u001f")"},
      {R"("\u007f")", "\"\x7F\""},
      {" \n\t{ \"a\" : [ 1 , 2 ] }\r\n ", R"({"a":[1,2]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonTest, DuplicateKeyKeepsFirstPositionAndLaterValue) {
  // The repeated key keeps the slot where it first appeared and takes the later value.
  EXPECT_EQ(round_trip(R"({"a":1,"b":2,"a":3})"), R"({"a":3,"b":2})");
  // Past the size where the parser switches to a hash index.
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  big += "\"k3\":\"x\"}";
  auto r = parse_json(big);
  ASSERT_TRUE(r.ok());
  // Forty distinct keys remain, and the fourth member holds the later string.
  EXPECT_EQ(r->as_object().size(), 40u);
  EXPECT_EQ(r->as_object().members()[3].value.as_string(), "x");
}

TEST(JsonTest, UniqueKeyParseRefusesARepeatedKeyAtAnyDepth) {
  std::string big = "{";
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  struct Case {
    std::string text;
    bool unique;
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":2})", true},
      {R"({"a":1,"b":2,"a":3})", false},
      {R"([{"a":1},{"a":2}])", true},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"({"a\u0062":1,"ab":2})", false},
      {big + "\"k0\":0}", false},
      {big + "\"k40\":0}", true},
      {R"({"n":1e99999999999,"n":1})", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(parse_json(c.text).ok()) << c.text;
    EXPECT_EQ(parse_json_unique_keys(c.text).ok(), c.unique) << c.text;
  }
}

TEST(JsonTest, RejectsInvalidInputWithPosition) {
  // In "{} x" the stray byte is reported at column 4 and byte 3, so columns count from one and
  // bytes from zero. A byte order mark and empty input both fail at byte 0.
  struct Case { std::string in; std::string fragment; } cases[] = {
      {"{} x", "trailing characters at line 1, column 4 (byte 3)"},
      {"{}{}", "trailing characters"},
      {"[1,]", "line 1"},
      {"\"\xC3\x28\"", "byte"},                 // invalid UTF-8
      {"\"\xED\xA0\x80\"", "byte"},             // encoded surrogate
      {R"("\udc00")", "byte"},                  // lone low surrogate
      {R"("\ud800x")", "byte"},                 // lone high surrogate
      {"\xEF\xBB\xBF{}", "byte 0"},             // BOM
      {"", "byte 0"},
      {"{\n  \"a\": tru }", "line 2"},
      {"01", "byte"},
      {"NaN", "byte"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_NE(r.error().full_text().find(c.fragment), std::string::npos)
        << c.in << " -> " << r.error().full_text();
  }
}

TEST(JsonTest, NestingAtTheLimitParsesAndPastItFails) {
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly kJsonMaxDepth levels must parse. A copy must compare equal and dump to the same text.
  auto ok = parse_json(nested(kJsonMaxDepth));
  ASSERT_TRUE(ok.ok()) << ok.error().full_text();
  Json copy = *ok;
  EXPECT_TRUE(copy == *ok);
  EXPECT_EQ(copy.dump(), nested(kJsonMaxDepth));

  auto deep = parse_json(nested(kJsonMaxDepth + 1));
  ASSERT_FALSE(deep.ok());
  // The expected message fixes kJsonMaxDepth at 512, so changing the constant means changing this
  // text.
  EXPECT_NE(deep.error().message().find("nesting deeper than 512"), std::string::npos);
  // Far past the limit still fails cleanly rather than exhausting the stack.
  EXPECT_FALSE(parse_json(std::string(1'000'000, '[')).ok());
  EXPECT_FALSE(parse_json(std::string(1'000'000, '{')).ok());
}

TEST(JsonTest, EqualityIgnoresKeyOrderButNotNumberText) {
  // Object member order does not affect equality, but number text does (1.0 differs from 1). Array
  // order matters too, a null member differs from a missing one, and a string never equals a
  // number.
  struct Case { const char* a; const char* b; bool equal; } cases[] = {
      {R"({"a":1,"b":[2,{"c":3,"d":4}]})", R"({"b":[2,{"d":4,"c":3}],"a":1})", true},
      {R"({"a":1.0})", R"({"a":1})", false},
      {R"([1,2])", R"([2,1])", false},
      {R"({"a":null})", R"({})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {R"("1")", R"(1)", false},
  };
  for (const auto& c : cases) {
    auto a = parse_json(c.a);
    auto b = parse_json(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(*a == *b, c.equal) << c.a << " vs " << c.b;
  }
  // Two fifty-key objects written in opposite orders must also compare equal.
  std::string x = "{", y = "{";
  for (int i = 0; i < 50; ++i) {
    x += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":" + std::to_string(i));
    y += (i ? "," : "") + ("\"k" + std::to_string(49 - i) + "\":" + std::to_string(49 - i));
  }
  EXPECT_TRUE(*parse_json(x + "}") == *parse_json(y + "}"));
}

TEST(JsonTest, PointerReadAndReplace) {
  auto doc = parse_json(R"({"a/b":{"c~d":[10,{"e":"x"}]},"":{"":1},"l":[0,1]})");
  ASSERT_TRUE(doc.ok());
  Json& j = *doc;
  // A null expectation means the pointer must return the root itself, and "-" means it must return
  // null. The cases check that ~1 decodes to a slash and ~0 to a tilde, and that "//" names the
  // empty key twice. They also check that array indexes with a leading zero, a plus sign, "-" or
  // past the end fail, as does a pointer that does not start with a slash.
  struct Case { const char* ptr; const char* dumped; } cases[] = {
      {"", nullptr},
      {"/a~1b/c~0d/1/e", R"("x")"},
      {"/a~1b/c~0d/0", "10"},
      {"//", "1"},
      {"/l/1", "1"},
      {"/l/01", "-"},
      {"/l/-", "-"},
      {"/l/2", "-"},
      {"/l/+1", "-"},
      {"/missing", "-"},
      {"/l/0/x", "-"},
      {"nope", "-"},
  };
  for (const auto& c : cases) {
    const Json* v = j.at_pointer(c.ptr);
    if (!c.dumped) {
      EXPECT_EQ(v, &j);
    } else if (std::string(c.dumped) == "-") {
      EXPECT_EQ(v, nullptr) << c.ptr;
    } else {
      ASSERT_NE(v, nullptr) << c.ptr;
      EXPECT_EQ(v->dump(), c.dumped) << c.ptr;
    }
  }
  // A replacement at an existing path returns true, while a path that cannot be resolved returns
  // false. The final dump shows only the one value changed.
  EXPECT_TRUE(j.replace_at("/a~1b/c~0d/1/e", Json::string("y")));
  EXPECT_FALSE(j.replace_at("/zz/0", Json()));
  EXPECT_EQ(j.dump(), R"({"a/b":{"c~d":[10,{"e":"y"}]},"":{"":1},"l":[0,1]})");
}

TEST(JsonTest, SetReplacesInPlaceAndAppendsNewKeys) {
  auto doc = parse_json(R"({"a":1,"b":2})");
  ASSERT_TRUE(doc.ok());
  // Setting an existing key replaces its value in place, keeping its position, and a new key goes
  // at the end. The largest 64-bit unsigned value keeps all its digits.
  doc->as_object().set("a", Json::string("x"));
  doc->as_object().set("c", Json::number(18446744073709551615ull));
  EXPECT_EQ(doc->dump(), R"({"a":"x","b":2,"c":18446744073709551615})");
  // The tilde is escaped before the slash, so "~/a" becomes "~0~1a" and not "~01a". pointer_append
  // escapes its token the same way before joining with a slash.
  EXPECT_EQ(escape_pointer_token("~/a"), "~0~1a");
  EXPECT_EQ(pointer_append("/m", "a/b"), "/m/a~1b");
}

}  // namespace
}  // namespace tersify
