// DedupStage ("dedup"): collapses repeated lines inside each editable text.
//
// By default every change reads back exactly: a run of equal adjacent lines becomes its
// first line marked "<line> [×N]", and a run of equal adjacent XML-like tagged blocks
// becomes the first block with each of its lines so marked. A copy that stands anywhere
// else stays where it is, since in code, configuration, records and tables a line's
// place is part of its meaning. Texts that look structured (JSON, tables, key-value
// lines) only have runs of equal lines collapsed; a text that is one JSON object or
// array, or a TOON table, is left alone.
//
// With `dedup_near` the caller asks for lossy merging of prose: later exact copies of a
// line, and lines whose word SimHash lies within `dedup_near_max_distance` bits of an
// earlier line's, are dropped wherever they stand and the first copy carries the count.
// Lines of XML-like tagged blocks are compared together with their whole block there,
// so a block goes only when all of it repeats. Up to distance 3 a line is compared with
// every earlier line; from 4 on the search is bounded (near_index.h) and may miss a
// similar line far back.
//
// Either way, blank lines, the lines of fenced code blocks (code_fence.h), fence lines
// included, a block left open at the end of the text among them, and the
// marker lines earlier stages wrote (marker_lines.h) are kept byte for byte and take no
// part in comparisons. Every line keeps its own line break, and the text ends as it
// ended; in a run, lines and blocks are equal only with their line breaks, so "a\n" and
// "a\r\n", or a last line without a break, are never one run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "stage.h"

namespace tersify {

// The lines of a text: split at line feeds, one carriage return before each dropped,
// no empty last line after a final line feed, none in the empty text.
std::vector<std::string_view> split_lines(std::string_view text);

// "<line> [×<count>]".
std::string duplicate_count_line(std::string_view line, uint64_t count);

// What a line contributes to comparisons besides its own text:
//  - None: an ordinary line;
//  - Unmatched: a tag line without partner; equal to no other key;
//  - Block: both tag lines of a matched pair; two Block keys are equal exactly when
//    their blocks (lines first..last) are equal text.
// Blocks are identified by class rather than by their text, so nested blocks cost
// memory linear in the number of lines.
struct BlockKey {
  enum class Kind : uint8_t { None, Unmatched, Block };
  Kind kind = Kind::None;
  uint64_t id = 0;  // Unmatched: the line index; Block: the class of equal blocks
  size_t first = 0;  // Block: first and last line of the block
  size_t last = 0;

  friend bool operator==(const BlockKey& a, const BlockKey& b) {
    return a.kind == b.kind && a.id == b.id;
  }
};

// One key per line. A line trimmed of white space of the form "<name ...>" opens a
// tag (no key when it ends in "/>"), "</name>" closes the most recent open tag when
// the names are equal; names start with a letter or "_" and go on with letters,
// digits, "-", ".", ":" and "_".
std::vector<BlockKey> line_block_keys(std::span<const std::string_view> lines);

// The text form of a key: none for None, "\0unmatched:<index>" for Unmatched, the
// block's lines joined with line feeds for Block.
std::optional<std::string> block_key_text(const BlockKey& key,
                                          std::span<const std::string_view> lines);

struct DedupOptions {
  bool near = false;
  uint32_t near_max_distance = 3;
};

// The deduplicated text, or none when nothing repeats.
std::optional<std::string> dedup_text(std::string_view text, const DedupOptions& options);

class DedupStage : public Stage {
 public:
  explicit DedupStage(const DenseConfig& config);
  std::string_view name() const override { return "dedup"; }
  StageKind kind() const override { return StageKind::Reducing; }
  TokenScope token_scope() const override { return TokenScope::ContentAndTools; }
  Status apply(Request& request, const ProviderAdapter& adapter,
               std::vector<Json>& artifacts) override;

 private:
  DedupOptions options_;
};

}  // namespace tersify
