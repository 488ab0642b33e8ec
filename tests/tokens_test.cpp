/*
 * Tests token counting: model names mapped to BPE encodings, the counter chosen per provider and
 * model, and the run-based estimate used when no exact vocabulary applies. It also covers memoised
 * content counts over JSON pointers, counting the compact tools text, and concurrent first use of
 * the vocabularies. Exact counters wrap a BPE vocabulary and report is_exact; heuristic ones give
 * the same counts as estimate_tokens. Two tests use a local TokenCounter that records its calls or
 * the counted text, checking what the library hands the counter rather than the counts it
 * produces.
 */
#include "tokens.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "json.h"

namespace tersify {
namespace {

// Covers dated and suffixed variants of each family, fine-tune wrappers, and names that must map
// to nothing. One "ft:" prefix is removed and the text up to the next colon is resolved:
// "ft:gpt-3.5-turbo-0613:acme::7p4l" resolves "gpt-3.5-turbo-0613". "ft:" alone leaves an empty
// name.
TEST(TokensTest, ModelNamesResolveToTheirEncoding) {
  struct Case {
    const char* model;
    std::optional<Encoding> want;
  } cases[] = {
      {"gpt-4o", Encoding::O200kBase},
      {"gpt-4o-mini", Encoding::O200kBase},
      {"gpt-4o-2024-08-06", Encoding::O200kBase},
      {"chatgpt-4o-latest", Encoding::O200kBase},
      {"o1", Encoding::O200kBase},
      {"o1-mini", Encoding::O200kBase},
      {"o3-pro", Encoding::O200kBase},
      {"o4-mini", Encoding::O200kBase},
      {"o4-mini-high", Encoding::O200kBase},
      {"gpt-4.1-nano", Encoding::O200kBase},
      {"gpt-4.5-preview", Encoding::O200kBase},
      {"gpt-5", Encoding::O200kBase},
      {"gpt-5-mini", Encoding::O200kBase},
      {"gpt-5.1", Encoding::O200kBase},
      {"codex-mini-latest", Encoding::O200kBase},
      {"gpt-4", Encoding::Cl100kBase},
      {"gpt-4-turbo", Encoding::Cl100kBase},
      {"gpt-4-0613", Encoding::Cl100kBase},
      {"gpt-3.5-turbo", Encoding::Cl100kBase},
      {"gpt-3.5-turbo-16k", Encoding::Cl100kBase},
      {"gpt-35-turbo-instruct", Encoding::Cl100kBase},
      {"gpt-3.5", Encoding::Cl100kBase},
      {"text-embedding-3-large", Encoding::Cl100kBase},
      {"gpt-oss-120b", Encoding::O200kHarmony},
      {"gpt-oss-20b", Encoding::O200kHarmony},
      {"text-davinci-003", Encoding::P50kBase},
      {"code-cushman-001", Encoding::P50kBase},
      {"davinci", Encoding::R50kBase},
      {"text-search-ada-doc-001", Encoding::R50kBase},
      {"code-davinci-edit-001", Encoding::P50kEdit},
      {"gpt2", Encoding::Gpt2},
      {"gpt-2", Encoding::Gpt2},
      // ft: wrappers are peeled down to the base model.
      {"ft:gpt-4o-mini:my-org:custom:abc123", Encoding::O200kBase},
      {"ft:gpt-3.5-turbo-0613:acme::7p4l", Encoding::Cl100kBase},
      {"ft:davinci", Encoding::R50kBase},
      {"ft:ft:gpt-4o", std::nullopt},  // the first peel leaves "ft"
      {"ft:", std::nullopt},
      // Whole, case-sensitive names; prefixes need their separator.
      {"GPT-4o", std::nullopt},
      {"gpt-4o ", std::nullopt},
      {"gpt-4x", std::nullopt},
      {"gpt-5x", std::nullopt},
      {"o1x", std::nullopt},
      {"davinci-003", std::nullopt},
      {"claude-3-5-sonnet", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoding_for_model(c.model), c.want) << c.model;
}

// OpenAI models with a known encoding get an exact tiktoken counter. Unknown or absent OpenAI
// models still get the o200k_base vocabulary but are labelled approximate. Other providers get a
// non-BPE counter equal to estimate_tokens, whatever the model name.
TEST(TokensTest, CounterChoiceFollowsProviderAndModel) {
  struct Case {
    Provider provider;
    std::optional<std::string> model;
    const char* label;
    bool exact;
    const char* vocabulary;  // nullptr for the heuristic
  } cases[] = {
      {Provider::OpenAi, "gpt-4o-mini", "tiktoken", true, "o200k_base"},
      {Provider::OpenAi, "gpt-4-turbo", "tiktoken", true, "cl100k_base"},
      {Provider::OpenAi, "gpt-oss-120b", "tiktoken", true, "o200k_harmony"},
      {Provider::OpenAi, "ft:gpt-4o-mini:org:name:id", "tiktoken", true, "o200k_base"},
      {Provider::OpenAi, "gpt-5.1", "tiktoken", true, "o200k_base"},
      {Provider::OpenAi, "my-local-model", "o200k-approx", false, "o200k_base"},
      {Provider::OpenAi, std::nullopt, "o200k-approx", false, "o200k_base"},
      {Provider::Anthropic, "gpt-4o", "approx(anthropic)", false, nullptr},
      {Provider::Anthropic, std::nullopt, "approx(anthropic)", false, nullptr},
      {Provider::Google, "gemini-2.0-flash", "approx(google)", false, nullptr},
  };
  for (const auto& c : cases) {
    auto counter = choose_token_counter(c.provider, c.model);
    ASSERT_TRUE(counter);
    EXPECT_EQ(counter->label(), c.label) << c.model.value_or("(none)");
    EXPECT_EQ(counter->is_exact(), c.exact) << c.model.value_or("(none)");
    // The concrete counter is identified by dynamic_cast; a null result means it is not a
    // BpeTokenCounter.
    auto* bpe = dynamic_cast<const BpeTokenCounter*>(counter.get());
    if (c.vocabulary) {
      ASSERT_TRUE(bpe) << c.model.value_or("(none)");
      EXPECT_EQ(bpe->vocabulary().name(), c.vocabulary);
    } else {
      EXPECT_FALSE(bpe);
      EXPECT_EQ(counter->count("abcd efgh"), estimate_tokens("abcd efgh"));
    }
  }
  // Exact counts come from the vocabulary, special tokens allowed.
  auto counter = choose_token_counter(Provider::OpenAi, "gpt-4o");
  // A total of 4 means the marker counts as a single special token rather than being split into
  // its punctuation pieces.
  EXPECT_EQ(counter->count("hello <|endoftext|> world"), 4u);
}

// The trailing comments give units times 0.72. A run of letters or digits costs one unit per
// started group of four code points. Every other visible character or invalid byte costs one unit.
// A white-space run of n costs ceil((n - 1) / 4) units, so a lone space is free. The total is
// rounded to the nearest integer, so 0.72 gives 1.
TEST(TokensTest, EstimateTokensByRuns) {
  struct Case {
    const char* text;
    uint64_t want;
  } cases[] = {
      {"", 0},
      {"abcd", 1},       // 0.72 x 1
      {"abcde", 1},      // 0.72 x 2 = 1.44
      {"a b", 1},        // single space is free: 0.72 x 2
      {"a  b", 2},       // 0.72 x 3 = 2.16
      {"!!!!", 3},       // 0.72 x 4 = 2.88
      {" ", 0},
      {"     ", 1},      // run of 5: ceil(4 / 4)
      {"      ", 1},     // run of 6: 2 x 0.72 = 1.44
      {"a", 1},          // 0.72 rounds to 1
      {"ab!", 1},        // 0.72 x 2
      {"a!b!c", 4},      // 0.72 x 5 = 3.6
      {"12345678", 1},   // digits are alphanumeric: 0.72 x 2
      {"\xc3\xa9t\xc3\xa9", 1},                      // "été": one run of three
      {"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\xe7\xac\xa6", 1},  // four Han: one run
      {"\xc2\xaa\xc2\xb2\xc2\xbd", 1},               // ª (Lo), ² ½ (No): one run
      {"\xc2\xa9\xc2\xa9", 1},                       // © is no letter: 0.72 x 2
      {"a\xc2\xa0\xc2\xa0" "b", 2},                  // NBSP run of two: 0.72 x 3
      {"a\xe1\xa0\x8e" "b", 2},                      // U+180E is not white space: 0.72 x 3
      {"a\xc2\x85\xe3\x80\x80" "b", 2},              // U+0085 U+3000: 0.72 x 3
      {"\xff\xfe", 1},                               // invalid bytes cost 1 each: 1.44
      {"x\xcc\x81", 1},  // a combining acute is no letter: 0.72 x 2
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(c.text), c.want) << c.text;
}

// Each '!' is one unit, so 57 gives 41.04 → 41, 59 gives 42.48 → 42, 61 gives 43.92 → 44, and 625
// gives exactly 450.
TEST(TokensTest, EstimateTokensRoundsToNearest) {
  struct Case {
    size_t bangs;  // each costs 1
    uint64_t want;
  } cases[] = {{57, 41}, {59, 42}, {61, 44}, {625, 450}, {1, 1}};
  for (const auto& c : cases) EXPECT_EQ(estimate_tokens(std::string(c.bangs, '!')), c.want) << c.bangs;
}

// The local counter returns byte length and counts its calls, so the call count shows how many
// distinct texts reached it past the memo.
TEST(TokensTest, ContentCountsUseTheMemoPerText) {
  struct Counting : TokenCounter {
    mutable int calls = 0;
    uint64_t count(std::string_view t) const override {
      ++calls;
      return t.size();
    }
    bool is_exact() const override { return true; }
    std::string_view label() const override { return "test"; }
  };
  auto body = parse_json(
      R"({"messages":[{"content":"hello"},{"content":"hello"},{"content":42},)"
      R"({"content":"hi"},{"content":["hello"]}]})");
  ASSERT_TRUE(body.ok());
  // The pointers hit strings, a number, an array, an out-of-range index, and an element inside the
  // array. Only string values count, including the nested "hello" reached through the array, while
  // the array itself adds nothing.
  std::vector<ContentPointer> pointers = {
      "/messages/0/content", "/messages/1/content", "/messages/2/content",
      "/messages/3/content", "/messages/4/content", "/messages/9/content",
      "/messages/4/content/0",
  };
  Counting counter;
  TokenMemo memo;
  // hello x3 (counted once), 42 and the array add nothing, missing pointer nothing.
  EXPECT_EQ(count_content_tokens(*body, pointers, counter, memo), 5u + 5u + 2u + 5u);
  EXPECT_EQ(counter.calls, 2);
  EXPECT_EQ(memo.size(), 2u);
  // A later count in the same call reuses the memo.
  EXPECT_EQ(count_content_tokens(*body, pointers, counter, memo), 17u);
  EXPECT_EQ(counter.calls, 2);
}

// count_tool_tokens sends the top-level "tools" value, of any type, re-serialised without white
// space and with number text kept as written (1.50). It returns that count; a body that is not an
// object, or lacks tools, never reaches the counter.
TEST(TokensTest, ToolTokensCountTheCompactToolsText) {
  struct Counting : TokenCounter {
    mutable std::string seen;
    uint64_t count(std::string_view t) const override {
      seen = std::string(t);
      return t.size();
    }
    bool is_exact() const override { return true; }
    std::string_view label() const override { return "test"; }
  };
  // `seen` is the text counted; empty when nothing is.
  struct Case {
    const char* body;
    const char* seen;
  } cases[] = {
      {R"({"model":"x"})", ""},
      {R"({"tools":[]})", "[]"},
      {R"({"tools": [ {"name" : "f", "n": 1.50} ]})", R"([{"name":"f","n":1.50}])"},
      {R"({"tools":{"a":null}})", R"({"a":null})"},
      {R"({"tools":"a\"b"})", R"("a\"b")"},
      {R"([{"tools":[]}])", ""},
      {R"("tools")", ""},
  };
  for (const auto& c : cases) {
    auto body = parse_json(c.body);
    ASSERT_TRUE(body.ok()) << c.body;
    Counting counter;
    EXPECT_EQ(count_tool_tokens(*body, counter), std::string_view(c.seen).size()) << c.body;
    EXPECT_EQ(counter.seen, c.seen) << c.body;
  }
}

// First use from many threads at once builds each vocabulary once and gives every
// thread the same, complete encoding.
TEST(TokensTest, ConcurrentFirstUseIsSafe) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Eight threads cycle through every encoding, so when there are fewer than eight encodings,
      // several threads request the same one at once.
      Encoding e = kAllEncodings[i % std::size(kAllEncodings)];
      const BytePairEncoding* first = &bpe_for(e);
      for (int k = 0; k < 20; ++k) {
        // A second build would give a different address, and a partly built table would miscount
        // "hello world", which must be two tokens; both are checked on every call.
        if (&bpe_for(e) != first || first->count("hello world") != 2) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tersify
