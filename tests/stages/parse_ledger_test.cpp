// What parsing a block of fenced code may cost over a whole call: one account per block,
// shared by every stage and check that parses it or code made from it, and a bound on
// the memory of each parse.
#include "stages/parse_ledger.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "json_fixture.h"
#include "stages/minify_code.h"
#include "stages/skeleton.h"

namespace tersify {
namespace {

std::string repeated(std::string_view unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Indented C with function bodies: skeleton and minify-code both rewrite it.
std::string ordinary_c(size_t functions) {
  std::string code;
  for (size_t i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    code += "static int step" + n + "(int x) {\n    int y = x * " + n + ";\n";
    code += "    if (y > 3) {\n        y -= 3;\n    }\n    return y;\n}\n\n";
  }
  return code;
}

std::string fenced(std::string_view tag, std::string_view code) {
  return "Why is step0 slow?\n```" + std::string(tag) + "\n" + std::string(code) + "```\n";
}

std::string text_after(Stage& stage, const std::string& text) {
  Request request{anthropic_chat({text}), Provider::Anthropic};
  std::vector<Json> artifacts;
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  return request.body.at_pointer("/messages/0/content")->as_string();
}

// Each parse spends from the block's account and is bounded by what is left of it; once
// a parse ran out, the block gives no tree again, at no cost, however ordinary its code.
TEST(ParseAccountTest, ParsesSpendFromTheBlocksAccount) {
  const LangSpec& c = *lang_spec_for_tag("c");
  const std::string code = ordinary_c(200);
  struct Case {
    const char* name;
    ParseAccount account;
    bool tree;
    bool given_up;
  };
  const Case cases[] = {
      {"full account", parse_account_for(code.size()), true, false},
      {"little left", ParseAccount{20'000, false}, false, true},
      {"gave up before", ParseAccount{parse_account_for(code.size()).work_left, true}, false, true},
  };
  for (const Case& k : cases) {
    ParseAccount account = k.account;
    ParseUse use;
    const std::optional<SyntaxTree> tree =
        parse_fence_code_within(c, code, parse_limits_for(code.size()), &use, &account);
    EXPECT_EQ(tree.has_value(), k.tree) << k.name;
    EXPECT_EQ(account.given_up, k.given_up) << k.name;
    EXPECT_EQ(account.work_left, k.account.work_left - std::min(k.account.work_left, use.work)) << k.name;
    if (k.account.given_up) EXPECT_EQ(use.work, 0u) << k.name;
    if (k.tree) EXPECT_GT(use.work, 0u) << k.name;
  }
}

// A parse holds its stack versions, the nodes they hold and the tree; past the memory
// bound it gives up, holding little more than the bound, and the block stays as
// written. Ordinary code stays well within the bound of its size; open brackets under
// Rust, or nested interpolations under C#, reach it before their work bound.
TEST(ParseMemoryTest, ParseOverItsMemoryBoundGivesUp) {
  struct Case {
    const char* tag;
    std::string code;
    uint64_t memory;  // 0: the bound of the code's size
    bool tree;
  };
  const std::string ordinary = ordinary_c(200);
  const Case cases[] = {
      {"c", ordinary, 0, true},
      {"c", ordinary, 256 << 10, false},
      {"rs", repeated("{[(<", 25'000), 0, false},
      {"cs", repeated("$\"{", 33'000), 0, false},
  };
  for (const Case& k : cases) {
    ParseLimits limits = parse_limits_for(k.code.size());
    if (k.memory) limits.memory = k.memory;
    ParseUse use;
    const std::optional<SyntaxTree> tree = parse_fence_code_within(*lang_spec_for_tag(k.tag), k.code, limits, &use);
    EXPECT_EQ(tree.has_value(), k.tree) << k.tag << " " << k.memory;
    if (k.tree) {
      EXPECT_LT(use.memory, limits.memory / 2) << k.tag;
      continue;
    }
    EXPECT_TRUE(use.exhausted) << k.tag;
    EXPECT_GE(use.memory, limits.memory) << k.tag << " " << k.memory;
    EXPECT_LT(use.memory, limits.memory + limits.memory / 4) << k.tag << " " << k.memory;
    EXPECT_LT(use.work, limits.work) << k.tag << " " << k.memory;
  }
}

// A block whose account gave up in an earlier stage is left as written by skeleton and
// minify-code, which would both rewrite it otherwise.
TEST(ParseLedgerTest, BlockThatGaveUpStaysAsWritten) {
  const DenseConfig config = preset_config("code").value_or(default_config());
  const std::string code = ordinary_c(3);
  const std::string text = fenced("c", code);
  struct Case {
    const char* stage;
    std::function<std::unique_ptr<Stage>(std::shared_ptr<ParseLedger>)> make;
  };
  const Case cases[] = {
      {"skeleton", [&](std::shared_ptr<ParseLedger> l) { return std::make_unique<SkeletonStage>(config, l); }},
      {"minify-code", [&](std::shared_ptr<ParseLedger> l) { return std::make_unique<MinifyCodeStage>(config, l); }},
  };
  for (const Case& k : cases) {
    auto fresh = std::make_shared<ParseLedger>();
    EXPECT_NE(text_after(*k.make(fresh), text), text) << k.stage;
    auto spent = std::make_shared<ParseLedger>();
    spent->account(*lang_spec_for_tag("c"), code).given_up = true;
    EXPECT_EQ(text_after(*k.make(spent), text), text) << k.stage;
  }
}

// Hostile code that runs out in skeleton costs minify-code nothing; code skeleton rewrote
// is parsed by minify-code on the account of the code it came from.
TEST(ParseLedgerTest, LaterStagesDrawOnTheSameAccount) {
  const DenseConfig config = preset_config("code").value_or(default_config());
  const LangSpec& cs = *lang_spec_for_tag("cs");
  const LangSpec& c = *lang_spec_for_tag("c");
  {
    const std::string hostile = repeated("\u00e9\u65e5\U0001F600\u0301(\u0639{\"", 3'000) + "\n";
    auto ledger = std::make_shared<ParseLedger>();
    SkeletonStage skeleton(config, ledger);
    MinifyCodeStage minify(config, ledger);
    const std::string text = fenced("cs", hostile);
    EXPECT_EQ(text_after(skeleton, text), text);
    ASSERT_NE(ledger->find(cs, hostile), nullptr);
    const ParseAccount after_skeleton = *ledger->find(cs, hostile);
    EXPECT_TRUE(after_skeleton.given_up);
    EXPECT_EQ(text_after(minify, text), text);
    EXPECT_EQ(ledger->find(cs, hostile)->work_left, after_skeleton.work_left);
  }
  {
    const std::string code = ordinary_c(3);
    auto ledger = std::make_shared<ParseLedger>();
    SkeletonStage skeleton(config, ledger);
    const std::string text = text_after(skeleton, fenced("c", code));
    const size_t open = text.find("```c\n") + 5;
    const std::string rewritten = text.substr(open, text.rfind("```") - open);
    ASSERT_NE(rewritten, code);
    const ParseAccount* account = ledger->find(c, code);
    ASSERT_NE(account, nullptr);
    EXPECT_LT(account->work_left, parse_account_for(code.size()).work_left);
    EXPECT_EQ(ledger->find(c, rewritten), account);
  }
}

// Copies of a block in one request each bring a block's allowance, once, however many
// passes meet them: two copies of code that takes most of one allowance are both parsed.
TEST(ParseLedgerTest, CopiesOfABlockEachBringAnAllowance) {
  const LangSpec& c = *lang_spec_for_tag("c");
  const std::string code = ordinary_c(3);
  const uint64_t allowance = parse_account_for(code.size()).work_left;
  ParseLedger ledger;
  struct Step {
    int copies_met;
    uint64_t allowances;
  };
  const Step steps[] = {{1, 1}, {2, 2}, {2, 2}, {1, 2}, {3, 3}};
  for (const Step& step : steps) {
    ledger.begin_pass();
    for (int i = 0; i < step.copies_met; ++i) ledger.account(c, code);
    EXPECT_EQ(ledger.find(c, code)->work_left, step.allowances * allowance) << step.copies_met;
  }
}

}  // namespace
}  // namespace tersify
