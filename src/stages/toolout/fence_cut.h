// Line selection over text that holds fenced code blocks (code_fence.h). No block is left
// half kept:
//  - a closed block is kept whole or dropped whole. In keep_mask it is one entry that
//    costs its line count and scores as the mean of its lines; a line that must stay
//    (an end, a failure line) brings its whole block, as long as it may be;
//  - an unclosed block (an opening line that nothing closes) keeps its opening line
//    exactly when it keeps a later line, so the lines kept of it stay code as they were.
// A dropped block lies whole in a run of dropped lines, so a run too short for an
// omission marker brings it back whole. Without blocks these are the plain functions of
// select.h.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "code_fence.h"
#include "stages/toolout/select.h"

namespace tersify {

// keep_mask of select.h over lines with these `blocks`: the ends, the lines scoring
// 1.0 or more and the opening lines of unclosed blocks stay, each with its whole closed
// block; then entries fill the budget, best first (ties to the earlier one), each a
// line or a whole closed block, skipped when it would overrun the budget.
KeepMask keep_mask(const std::vector<double>& scores, uint64_t budget,
                   const std::vector<FenceBlock>& blocks);

// Brings a mask made line by line in line with the rules above: a closed block of
// which some line is kept is kept whole, and an unclosed block's opening line is kept
// exactly when a later line is.
void settle_fences(KeepMask& keep, const std::vector<FenceBlock>& blocks);

}  // namespace tersify
