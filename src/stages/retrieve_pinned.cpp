/*
 * Picks the chunk indices to keep whatever their score: every chunk matching failure_regex, and,
 * after a chunk opening with TAP "not ok", each later chunk until one matches tap_line_regex.
 */
#include "stages/retrieve_pinned.h"

#include "words.h"

namespace tersify {

const Regex& tap_not_ok_regex() {
  static const Regex re = Regex::must_compile("(?i)^not ok\\b");
  return re;
}

const Regex& tap_line_regex() {
  static const Regex re = Regex::must_compile("(?i)^(not ok\\b|ok\\s+\\d|\\d+\\.\\.\\d+|#)");
  return re;
}

std::vector<size_t> pinned_chunks(const std::vector<std::string>& chunks) {
  std::vector<size_t> pinned;
  bool in_block = false;
  for (size_t i = 0; i < chunks.size(); ++i) {
    // Diagnostics after a failed TAP test run until the next TAP line.
    if (in_block && !tap_line_regex().contains(chunks[i])) {
      pinned.push_back(i);
      continue;
    }
    if (failure_regex().contains(chunks[i])) {
      pinned.push_back(i);
      // Only a failing "not ok" chunk opens a block, and any other failing chunk closes one, so
      // "not ok 3" followed by a stack trace pins both.
      in_block = tap_not_ok_regex().contains(chunks[i]);
    } else {
      in_block = false;
    }
  }
  return pinned;
}

}  // namespace tersify
