// Chunking for the retrieve stage: cuts one text into the units that are scored, kept
// or dropped, and gives the separator that joins kept units back together.
//
// The text's own structure wins: blank-line paragraphs ("\n\n"); else, for six or more
// sentences, topic segments found where the vocabulary shifts between neighbouring
// sentences (TextTiling depth scores, joined with " "); else lines ("\n"); else the
// whole trimmed text as one chunk.
//
// A fenced code block (code_fence.h, as whole lines: a block opened mid-line takes the
// text before its opening with it) is never cut: a blank line inside it does not end a
// paragraph, and it counts as one sentence and as one line. When a text holding
// a fence is cut into topic segments, a fence is set off from the sentences around it
// by line breaks, and the segments are joined with "\n" instead of " ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tersify {

struct Chunks {
  std::vector<std::string> chunks;
  std::string_view separator;  // "\n\n", " " or "\n"
};

Chunks chunk_text(std::string_view text);

// UAX #29 sentences, trimmed of Unicode white space, empty ones skipped; each fenced
// block is one sentence.
std::vector<std::string_view> sentence_list(std::string_view text);

// Word counts over word_lists[first, end).
std::unordered_map<std::string, double> term_frequencies(
    const std::vector<std::vector<std::string>>& word_lists, size_t first, size_t end);

// Cosine similarity of two word-count maps; 0 when either is empty or all zero.
double term_cosine(const std::unordered_map<std::string, double>& l,
                   const std::unordered_map<std::string, double>& r);

// Pieces between line feeds, trimmed of Unicode white space, empty ones skipped.
std::vector<std::string> split_trimmed_nonempty(std::string_view text);

// Gap indices where a new topic segment starts after (sentence i + 1 opens a segment);
// empty when the segmentation finds nothing. Sentence lengths are in characters.
std::vector<size_t> topic_boundaries(const std::vector<std::vector<std::string>>& word_lists,
                                     const std::vector<size_t>& sentence_chars);

}  // namespace tersify
