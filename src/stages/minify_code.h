// minify-code: removes the indentation and the blank lines of fenced code whose
// language ignores indentation. A line that touches a string literal or heredoc (any
// node whose kind contains "string" or "heredoc") is kept exactly as written; comments
// and spacing inside lines are not touched. Python fences and unknown tags are left
// alone (a known fence is only rebuilt, which drops a carriage return that ended its
// opening line).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"
#include "stages/code_pieces.h"
#include "stages/lang_spec.h"
#include "stages/parse_ledger.h"

namespace tersify {

class MinifyCodeStage : public Stage {
 public:
  explicit MinifyCodeStage(const DenseConfig& config, const PieceLimits& limits = kDefaultPieceLimits);
  // Parses fenced code on the accounts of `parses`, shared with the other stages of the
  // call; without it, each call of apply has a ledger of its own.
  MinifyCodeStage(const DenseConfig& config, std::shared_ptr<ParseLedger> parses);
  std::string_view name() const override { return "minify-code"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  PieceLimits limits_;
  std::shared_ptr<ParseLedger> parses_;
};

// The fence code with leading white space and white-space-only lines removed, except
// on lines that overlap a string or heredoc node of `tree` (nodes past the end of `code`,
// where the tree was parsed from longer code, touch no line).
std::string minify_code(std::string_view code, const SyntaxTree& tree);

// One text with every fence minified (or rebuilt, or left alone, as above), parsing on
// the accounts of `parses` when it is set: a block whose account gave up stays as written.
std::string minify_fences(std::string_view text, const PieceLimits& limits = kDefaultPieceLimits,
                          ParseLedger* parses = nullptr);

}  // namespace tersify
