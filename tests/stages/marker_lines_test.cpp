/*
 * Checks is_marker_line against texts that the stages themselves produce rather than texts written
 * by hand. These are omission markers, the log summary and truncation header from log_errors_only,
 * a generated-file note, the chunk omitted and reordered markers, a base64 elision, a folded
 * template line, and the NFKC forms of two of them. A second table of near misses must all be
 * rejected, so a change to a producer's wording or to the matcher shows up in one table or the
 * other.
 */
#include "stages/marker_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stages/dedup.h"
#include "stages/hygiene.h"
#include "stages/retrieve_select.h"
#include "stages/toolout/generated.h"
#include "stages/toolout/log.h"
#include "stages/toolout/select.h"
#include "stages/toolout/template.h"

namespace tersify {
namespace {

// Replaces the first "{}" in format with n, so "x {} y" with 8 gives "x 8 y". The format must hold
// "{}", or find gives npos and replace throws std::out_of_range.
std::string filled(std::string_view format, uint64_t n) {
  std::string out(format);
  out.replace(out.find("{}"), 2, std::to_string(n));
  return out;
}

// apt's term.log while a package is configured, with one failure every ten lines.
std::string configure_log() {
  // For i from 0 to 79, i % 10 == 4 picks i = 4, 14, …, 74: eight error lines among 72 "Setting
  // up" lines, each carrying i so that no two lines are equal.
  std::string out;
  for (int i = 0; i < 80; ++i) {
    if (i % 10 == 4) {
      out += "dpkg: error processing package libpq5:amd64 (--configure): exit status " +
             std::to_string(i) + "\n";
    } else {
      out += "Setting up libpq5:amd64 (15." + std::to_string(i) + "-0+deb12u1) ...\n";
    }
  }
  return out;
}

// The lines as the stages write them.
TEST(MarkerLinesTest, TextsTheStagesWrite) {
  const std::optional<std::string> log = log_errors_only(configure_log());
  ASSERT_TRUE(log.has_value());
  const std::vector<std::string_view> log_lines = split_lines(*log);
  ASSERT_GE(log_lines.size(), 3u);
  // The summary counts all 80 input lines, and the truncation header follows it on the second
  // line.
  ASSERT_TRUE(log_lines[0].starts_with("[log: 80 lines")) << log_lines[0];
  ASSERT_TRUE(log_lines[1].starts_with("[tersify: showing ")) << log_lines[1];

  std::string requests;
  // Six requests that differ only in the order number, so fold_templates merges them into one
  // template line with a count of 6 as the first line of folded.text.
  for (int i = 1; i <= 6; ++i) requests += "GET /api/orders/" + std::to_string(1000 + i) + " 200\n";
  const FoldResult folded = fold_templates(requests);
  ASSERT_TRUE(folded.changed);
  ASSERT_NE(folded.text.find("{} {} [\u00d76: "), std::string::npos) << folded.text;

  const std::vector<std::string> markers = {
      omission_marker(1),
      omission_marker(6),
      omission_marker(123456),
      std::string(log_lines[0]),  // the log summary
      std::string(log_lines[1]),  // the truncation header
      generated_file_note(30, 17360),
      filled(CHUNKS_OMITTED_MARKER, 8),
      filled(CHUNKS_REORDERED_MARKER, 12),
      base64_elision_marker(20770),
      std::string(split_lines(folded.text)[0]),
      // NFKC (normalize_unicode) writes the ellipsis as three dots.
      nfkc_normalize(omission_marker(6)),
      nfkc_normalize(filled(CHUNKS_OMITTED_MARKER, 8)),
  };
  for (const std::string& m : markers) EXPECT_TRUE(is_marker_line(m)) << m;
}

TEST(MarkerLinesTest, OtherLinesAreNot) {
  // Each line differs from a real marker by a spelled-out, negative or missing count, a doubled or
  // leading space, text after the closing bracket, another ending, unit or count form, or a fold
  // lacking a placeholder, a count or a range.
  const std::vector<std::string> lines = {
      "",
      "[]",
      "[\u2026]",
      "[\u2026 six lines omitted \u2026]",
      "[\u2026 -6 lines omitted \u2026]",
      "[\u2026 lines omitted \u2026]",
      "[\u2026  6 lines omitted \u2026]",
      "[\u2026 6 lines omitted \u2026] [\u00d73]",  // a marker dedup itself counted
      " [\u2026 6 lines omitted \u2026]",
      "[\u2026 6 lines omitted \u2026].",
      "[\u2026 1 lines omitted \u2026 and more]",
      "[\u2026 6 lines omitted ..]",
      "[\u2026 8 chunks omitted \u2026]",
      "[base64 elided: 26 chars] see above",
      "[generated file elided: 30 lines, 17360 chars]",
      "[tersify: showing 40 of 537 lines]",
      "[INFO] 6 lines omitted",
      "Compiling serde v1.0 [\u00d73: (1..3)]",  // no placeholder in the template
      "request {} done [\u00d73]",
      "request {} done [\u00d7: (1..3)]",
      "request {} done [\u00d73: (1..3)] later",
      "- [ ] release {} [x3: (1..3)]",
  };
  for (const std::string& l : lines) EXPECT_FALSE(is_marker_line(l)) << l;
}

}  // namespace
}  // namespace tersify
