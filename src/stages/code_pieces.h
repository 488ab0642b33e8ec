// Parsing big fence code piece by piece. A syntax tree costs tens of bytes per byte of
// code, so code above a size threshold is parsed in windows of about `window` bytes, each
// ending where a line starts with code. A window gives a piece: its top-level nodes up to
// the start of the last one that starts a line, follows a node that cannot belong to it
// (not a comment or an attribute), and is followed by no syntax error up to the window's
// end; the next window starts there. A window with no such node grows; when it still
// shows an error at a few times its size, the code is parsed whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "stages/lang_spec.h"

namespace tersify {

struct PieceLimits {
  uint64_t threshold = uint64_t{1} << 20;  // code up to this many bytes is parsed whole
  uint64_t window = uint64_t{256} << 10;   // bytes parsed at once above it
};

inline constexpr PieceLimits kDefaultPieceLimits{};

// Gets a piece [start, end) of the code, its syntax errors, and a tree parsed from
// code.substr(start) cut at some point past `end`: its nodes' offsets count from `start`,
// and top-level nodes starting at or past end - start are look-ahead, not part of the piece.
using PieceVisitor = std::function<void(uint64_t start, uint64_t end, const SyntaxTree& tree, uint64_t errors)>;

// Calls `visit` for each piece of `code`, in order, and returns the piece boundaries (the
// starts of the pieces after the first; none when the one piece is the whole code parsed
// whole). Returns nullopt when the code is not cut (it is small, gives no tree, or shows
// errors where no cut can be made): the caller parses it whole, and throws away what it
// got from pieces visited so far. Every parse spends from `account` when it is set.
std::optional<std::vector<uint64_t>> for_each_code_piece(std::string_view code, const LangSpec& spec,
                                                         const PieceLimits& limits, const PieceVisitor& visit,
                                                         ParseAccount* account = nullptr);

// The syntax errors of `code` counted piece by piece at `cuts` (increasing offsets), each
// piece parsed alone, spending from `account` when it is set; UINT64_MAX when a piece
// gives no tree.
uint64_t syntax_errors_in_pieces(const LangSpec& spec, std::string_view code, const std::vector<uint64_t>& cuts,
                                 ParseAccount* account = nullptr);

}  // namespace tersify
