// toolout: shortens long machine-made texts (build and test logs, unified diffs, search
// results, generated files, other long listings) wherever they stand in the editable
// part of the request: tool results, tool-call arguments and plain turns alike. The
// kind of a text and its length decide, never its role.
//
// For each editable string, in order:
//  1. terminal control output is cleaned (normalize_tool_text);
//  2. its kind is detected (detect_kind);
//  3. a text of fewer than toolout_min_lines lines is only cleaned, and its words
//     become context terms that make matching lines of the long texts more salient;
//  4. a text whose line shapes repeat an earlier text of the request (a re-run of the
//     same tool, also one in the frozen prefix) is only cleaned;
//  5. any other text goes to the handler of its kind (log, diff, grep, other).
// A text that is one JSON object or array is left byte for byte to the JSON stages:
// a cut would leave invalid JSON. The one change it may get is the whole-text note of a
// generated file (a lockfile), in steps 3 to 5 as for any other text. That note never
// replaces a text of the user's last turn (the quality gate's query turn): a file pasted
// there usually comes with the question about it, which the note would swallow. Tool
// results that the request shape files under a user turn are tool output like any other.
// No fenced code block is left half kept: the handlers keep a block whole or drop it
// whole (fence_cut.h; a diff, which keeps hunks, drops the fence lines of a block it
// cuts), and folding leaves blocks as they are.
// All analysis is taken from the request as it stood before the first write.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"
#include "stages/toolout/mode.h"

namespace tersify {

class ToolOutputStage : public Stage {
 public:
  explicit ToolOutputStage(const DenseConfig& config);
  std::string_view name() const override { return "toolout"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::Content; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  uint64_t max_lines_;
  uint64_t min_lines_;
  ToolOutputMode mode_;
  bool template_;
};

}  // namespace tersify
