// RetrieveStage ("retrieve"): shortens the long editable texts of a request to the
// chunks that matter most for the user's last turn, marking where chunks were dropped.
//
// Texts of at least retrieve_min_segment_chars characters are candidates, except
// system texts, texts without a role, texts that are JSON objects or arrays, and the
// texts of the last user turn while another long text exists. The query is the words
// of the last user turn and of every short text. Tagged instruction blocks
// (protected_block_regex) inside a text are copied unchanged; the passages between
// them are shortened on their own. A fenced code block is never cut: chunking keeps it
// in one chunk, which is kept or dropped whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "pattern.h"
#include "stage.h"
#include "stages/retrieve_select.h"

namespace tersify {

// <system-reminder>, <system>, <instructions>, <important-instructions>, <directive>
// blocks, any case, closed by the nearest closing tag of any of those names.
const Regex& protected_block_regex();

// The matches of protected_block_regex in a text, left to right and without overlap
// (names matched ignoring ASCII case), found by a scan that is linear in the text and
// has no match limit to give up at: a block of any size is found.
struct ProtectedSpan {
  size_t start = 0;
  size_t end = 0;
  bool fence = false;  // an end lies on a fence line: the lines around it must stay lines
};
std::vector<ProtectedSpan> protected_block_spans(std::string_view text);

// What a text keeps byte for byte: its protected blocks, each widened to the whole of
// any fenced block (code_fence.h) it starts or ends in, so that no fence is cut in
// two, merged where they overlap, in text order. A shortened passage next to such a
// block keeps the white space that separates it from the block, so the fence lines
// still stand on lines of their own.
std::vector<ProtectedSpan> kept_spans(std::string_view text);

// Appends the shortened segment (true) or the segment itself (false) to `out`.
// Segments below min_segment_chars bytes are never shortened.
bool compress_segment(std::string_view segment, const std::vector<std::string>& query_words,
                      const RetrieveSettings& settings, std::string& out);
bool compress_segment(std::string_view segment, RetrieveQuery& query,
                      const RetrieveSettings& settings, std::string& out);

class RetrieveStage : public Stage {
 public:
  explicit RetrieveStage(const DenseConfig& config);
  std::string_view name() const override { return "retrieve"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  RetrieveSettings settings_;
};

}  // namespace tersify
