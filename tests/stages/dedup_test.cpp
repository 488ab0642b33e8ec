/*
 * Tests the dedup stage, which marks repeated lines with " [×N]". The tables handed to run_cases
 * give a text, the options and either the expected output or nullopt when the text must come back
 * unchanged. Property tests expand the markers back into the input and compare the indexed near
 * lookup with a plain scan. Other tests check line_block_keys and block_key_text on tag lines,
 * bound the time spent on large inputs, and run DedupStage::apply on a JSON request body.
 */
#include "stages/dedup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "dedup_cases.h"
#include "json.h"
#include "stages/simhash.h"
#include "words.h"

namespace tersify {
namespace {

using namespace dedup_cases;

// Near mode at the tightest setting: only lines whose 64-bit SimHash of lowercase words is
// identical merge, so the same words in another order or case still count as one entry.
constexpr DedupOptions kNearZero{.near = true, .near_max_distance = 0};

// Exact mode collapses only adjacent lines that are equal with their breaks, and puts the count on
// the line that is kept. Near mode folds every later match into the earliest entry and removes the
// later lines, but it keeps blank lines. For example, "x\ny\nx\nz\nx" becomes "x [×3]\ny\nz".
TEST(DedupTest, ProseLines) {
  run_cases({
      {"one line", kExact, "same\n", std::nullopt},
      {"empty text", kExact, "", std::nullopt},
      {"no repeated line keeps the final line feed", kExact, "a\nb\n", std::nullopt},
      {"a run keeps its carriage returns and final line feed", kExact, "a\r\na\r\nb\r\n",
       "a [\u00d72]\r\nb\r\n"},
      {"near: kept lines keep their carriage returns", kNear, "a\r\nb\r\na\r\n",
       "a [\u00d72]\r\nb\r\n"},
      {"near: no final line feed when the text had none", kNear, "a\r\nb\r\na",
       "a [\u00d72]\r\nb"},
      {"mixed line breaks: each line keeps its own", kExact, "a\r\nb\nb\nb\r\nc",
       "a\r\nb [\u00d72]\nb\r\nc"},
      {"copies apart stay where they are", kExact, "x\ny\nx\nz\nx", std::nullopt},
      {"only the adjacent copies collapse", kExact, "x\nx\ny\nx\nx\nx\n",
       "x [\u00d72]\ny\nx [\u00d73]\n"},
      {"near: counts every copy", kNear, "x\ny\nx\nz\nx", "x [\u00d73]\ny\nz"},
      {"a blank line breaks a run", kExact, "a\n\na\n", std::nullopt},
      {"near: blank lines are all kept", kNear, "a\n\n \na\n\n", "a [\u00d72]\n\n \n\n"},
      {"only repeated blanks is no change", kExact, "a\n\n\nb", std::nullopt},
      {"surrounding spaces make lines differ", kExact, " a\na", std::nullopt},
      {"near: same words at distance 0", kNear, " a\na", " a [\u00d72]"},
      {"near: lines without words hash alike", kNear, "-----\n=====", "----- [\u00d72]"},
      {"exact only: lines without words differ", kExact, "-----\n=====", std::nullopt},
      {"distance 0: same words in another order and case", kNearZero,
       "Hello World\nworld hello", "Hello World [\u00d72]"},
      {"later exact copies of a near line count for its entry", kNear,
       "alpha beta\nBeta Alpha\nBeta Alpha", "alpha beta [\u00d73]"},
  });
}

// A line is compared together with its own break, so "L\nL\r\nL\r\n" merges only the two CRLF
// lines. A last line without a break never equals the lines before it that have one.
TEST(DedupTest, RunsAreEqualWithTheirLineBreaks) {
  run_cases({
      {"a line feed, then carriage returns", kExact, "L\nL\r\nL\r\n", "L\nL [\u00d72]\r\n"},
      {"carriage returns, then a line feed", kExact, "L\r\nL\r\nL\n", "L [\u00d72]\r\nL\n"},
      {"alternating breaks never collapse", kExact, "L\nL\r\nL\nL\r\n", std::nullopt},
      {"the last line without a break stays apart", kExact, "L\nL\nL", "L [\u00d72]\nL"},
      {"two lines, the last without a break", kExact, "L\r\nL", std::nullopt},
      {"a lone carriage return is part of its line", kExact, "L\r\r\nL\r\n", std::nullopt},
      {"carriage returns alone end no line", kExact, "L\rL\rL\r\nL\rL\rL\r\n",
       "L\rL\rL [\u00d72]\r\n"},
      {"equal blocks with other breaks stay", kExact,
       "<t>\nv\n</t>\n<t>\r\nv\r\n</t>\r\n", std::nullopt},
      {"blocks differing in an inner break stay", kExact, "<t>\nv\r\n</t>\n<t>\nv\n</t>\n",
       std::nullopt},
      {"a last block without its final break stays apart", kExact,
       "<t>\nv\n</t>\n<t>\nv\n</t>\n<t>\nv\n</t>",
       "<t> [\u00d72]\nv [\u00d72]\n</t> [\u00d72]\n<t>\nv\n</t>"},
      {"blocks with carriage returns", kExact, "<t>\r\nv\r\n</t>\r\n<t>\r\nv\r\n</t>\r\n",
       "<t> [\u00d72]\r\nv [\u00d72]\r\n</t> [\u00d72]\r\n"},
      {"a structured text", kExact, "id,name\n1,a\r\n1,a\r\n1,a\n2,b\n",
       "id,name\n1,a [\u00d72]\r\n1,a\n2,b\n"},
  });
}

// Each marked line stands for its count of copies of the line with its own break.
std::string expand_runs(std::string_view text) {
  // Splits after each '\n', parts each line into its content and its break, and writes a marked
  // content as N copies of the unmarked text, each followed by the same break. For example,
  // "L\rL\rL [×2]\r\n" gives "L\rL\rL\r\n" twice. Unmarked lines are copied as they stand.
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    size_t body = line.size();
    while (body > 0 && (line[body - 1] == '\n' || line[body - 1] == '\r')) --body;
    const std::string_view content = line.substr(0, body);
    const std::string_view brk = line.substr(body);
    const size_t mark = content.rfind(" [\u00d7");
    if (mark != std::string_view::npos && content.ends_with(']')) {
      // mark + 4 skips the space, the '[' and the two UTF-8 bytes of "×". stoul then reads the
      // digits and stops at the ']'.
      const size_t copies = std::stoul(std::string(content.substr(mark + 4)));
      for (size_t k = 0; k < copies; ++k) {
        out += content.substr(0, mark);
        out += brk;
      }
    } else {
      out += line;
    }
    start = end;
  }
  return out;
}

// Builds 400 deterministic texts of 2 to 13 lines drawn from "a" and "b" with mixed breaks.
// Whenever exact dedup changes a text, expanding its markers must give the input back byte for
// byte.
TEST(DedupTest, LinesOfMixedBreaksReadBackByteForByte) {
  const char* const texts[] = {"a", "b"};
  const char* const breaks[] = {"\n", "\r\n", "\n", "\r\n", "\r\r\n"};
  // A fixed seed makes every run produce the same texts.
  uint64_t state = 11;
  size_t changed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int lines = 2 + round % 12;
    for (int i = 0; i < lines; ++i) {
      // One linear congruential step. Different bit slices of the new state choose the text,
      // whether the last line ends with a break, and which break it gets.
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      text += texts[(state >> 33) % 2];
      // Every line but the last always gets a break. The last gets one only when bit 40 is set, so
      // texts both with and without a final break occur.
      if (i + 1 < lines || (state >> 40) % 2) text += breaks[(state >> 45) % 5];
    }
    const auto out = dedup_text(text, kExact);
    // nullopt means the text is unchanged, so there is nothing to expand.
    if (!out) continue;
    ++changed;
    EXPECT_EQ(expand_runs(*out), text) << ::testing::PrintToString(text);
  }
  // Requires at least 50 changed texts, so the round trip cannot pass just because dedup found
  // nothing.
  EXPECT_GT(changed, 50u);
}

// Exact mode collapses adjacent equal tag blocks line by line, and each line carries the block's
// count. A blank line inside a block, an unclosed opening tag or a closing tag without a partner
// keeps lines from collapsing. Near mode merges equal blocks even when they are apart, but it
// never removes a tag line on its own.
TEST(DedupTest, TaggedBlocksInProse) {
  run_cases({
      {"identical blocks collapse line by line", kExact,
       "<doc>\nbody\n</doc>\n<doc>\nbody\n</doc>\n",
       "<doc> [\u00d72]\nbody [\u00d72]\n</doc> [\u00d72]\n"},
      {"three adjacent blocks", kExact, "<t>\nv\n</t>\n<t>\nv\n</t>\n<t>\nv\n</t>\n",
       "<t> [\u00d73]\nv [\u00d73]\n</t> [\u00d73]\n"},
      {"same tags, different bodies stay", kExact,
       "<doc>\nsame\nx\n</doc>\n<doc>\nsame\ny\n</doc>", std::nullopt},
      {"near: same tags, different bodies keep their tag lines", kNear,
       "<doc>\nsame words here\nfirst body of text\n</doc>\n<doc>\nsame words here\n"
       "the other one entirely\n</doc>",
       "<doc>\nsame words here [\u00d72]\nfirst body of text\n</doc>\n<doc>\n"
       "the other one entirely\n</doc>"},
      {"equal blocks apart stay", kExact, "<a>\nx\n</a>\ntext\n<a>\nx\n</a>", std::nullopt},
      {"near: equal blocks apart collapse", kNear, "<a>\nx\n</a>\ntext\n<a>\nx\n</a>",
       "<a> [\u00d72]\nx [\u00d72]\n</a> [\u00d72]\ntext"},
      {"a block with a blank line never repeats", kExact, "<a>\nx\n\n</a>\n<a>\nx\n\n</a>",
       std::nullopt},
      {"inner runs of a single block", kExact, "<a>\nx\nx\n</a>", "<a>\nx [\u00d72]\n</a>"},
      {"nested identical blocks", kExact,
       "<a>\n<b>\nx\n</b>\n</a>\n<a>\n<b>\nx\n</b>\n</a>\n",
       "<a> [\u00d72]\n<b> [\u00d72]\nx [\u00d72]\n</b> [\u00d72]\n</a> [\u00d72]\n"},
      {"blocks differing deep inside", kExact, "<a>\n<b>\nx\n</b>\n</a>\n<a>\n<b>\ny\n</b>\n</a>",
       std::nullopt},
      {"unclosed opening tags are never duplicates", kExact, "<a>\n<a>\n", std::nullopt},
      {"closing tags without partner are never duplicates", kExact, "</a>\n</a>", std::nullopt},
      {"self-closing tag is an ordinary line", kExact, "<br />\n<br />\n", "<br /> [\u00d72]\n"},
      {"near never drops a tag line", kNear, "<p>\nq\n</p>\n<p>\nr\n</p>", std::nullopt},
  });
}

// All cases run in exact mode: only an unbroken run collapses, so the final "1,a" after "2,b"
// stays as it is.
TEST(DedupTest, StructuredTextsOnlyCollapseRuns) {
  run_cases({
      {"repeated CSV row on consecutive lines", kExact, "id,name\n1,a\n1,a\n1,a\n2,b\n1,a",
       "id,name\n1,a [\u00d73]\n2,b\n1,a"},
      {"run reaching the last line", kExact, "x,y\n1,a\n1,a\n", "x,y\n1,a [\u00d72]\n"},
      {"repeats apart stay", kExact, "a,b\nc,d\na,b\nc,d", std::nullopt},
      {"blank lines never collapse", kExact, "a,b\n\n\nc,d\ne,f", std::nullopt},
      {"JSON lines", kExact, "{\"a\": 1},\n{\"a\": 1},\n{\"b\": 2}",
       "{\"a\": 1}, [\u00d72]\n{\"b\": 2}"},
  });
}

// line_block_keys gives one key per line. block_key_text returns the text from an opening tag line
// to its partner for both lines of a pair, "\0unmatched:N" for an unmatched tag at line N, and
// nullopt for a line that is not a tag line.
TEST(DedupTest, BlockKeys) {
  const std::vector<std::string_view> lines = {
      "<a>",          // 0: pairs with 6
      "  <b k=\"v\">",  // 1: pairs with 3
      "</a>",         // 2: does not match the top (b): unmatched, stack unchanged
      "</b >",        // 3
      "<c/>",         // 4: no tag line (nothing but white space may follow the name)
      "<d />",        // 5: self-closing
      "</a>",         // 6
      "<1x>",         // 7: name must start with a letter or "_"
      "<_x:y.z-w>",   // 8: unmatched opening
      "</ >",         // 9: empty name
  };
  const auto keys = line_block_keys(lines);
  ASSERT_EQ(keys.size(), lines.size());
  const std::optional<std::string> none;
  const std::string all = "<a>\n  <b k=\"v\">\n</a>\n</b >\n<c/>\n<d />\n</a>";
  const std::string inner = "  <b k=\"v\">\n</a>\n</b >";
  // The length 12 is given explicitly so the leading NUL byte stays in the string; the char*
  // constructor would stop at it.
  const std::optional<std::string> expected[] = {
      all, inner, std::string("\0unmatched:2", 12), inner, none, none, all, none,
      std::string("\0unmatched:8", 12), none,
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(block_key_text(keys[i], lines), expected[i]) << "line " << i;
  }
  EXPECT_EQ(keys[0], keys[6]);
  EXPECT_FALSE(keys[0] == keys[1]);
}

// Keys follow the text of a block, not its depth: the "<y>1</y>" inside "<x>" and the one at top
// level share a key, and "<y>2</y>" does not.
TEST(DedupTest, EqualBlocksShareKeysAcrossNesting) {
  const std::vector<std::string_view> lines = {"<x>", "<y>", "1", "</y>", "</x>",
                                               "<y>", "1", "</y>", "<y>", "2", "</y>"};
  const auto keys = line_block_keys(lines);
  EXPECT_EQ(keys[1], keys[5]);   // the same <y> block inside and outside <x>
  EXPECT_FALSE(keys[5] == keys[8]);
  EXPECT_EQ(block_key_text(keys[1], lines), block_key_text(keys[5], lines));
}

// Every input is run with exact mode, near mode and near distances from 1 to 20, and all of it
// must finish within 30 seconds. Output that changes may be at most 16 bytes longer than its
// input.
TEST(DedupTest, PathologicalInputsStayFast) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> inputs;
  {
    std::string s;  // many distinct, similar lines: every near lookup misses
    for (int i = 0; s.size() < 2'000'000; ++i) s += "request " + std::to_string(i * 7919) + " took " + std::to_string(i % 97) + " ms\n";
    inputs.push_back(std::move(s));
  }
  {
    std::string s;  // deeply nested tags
    for (int i = 0; i < 100'000; ++i) s += "<a>\n";
    for (int i = 0; i < 100'000; ++i) s += "</a>\n";
    inputs.push_back(std::move(s));
  }
  {
    std::string s;  // deeply nested tagged blocks of prose, each checked for a repeat
    for (int i = 0; i < 100'000; ++i) s += "<a>\nline " + std::to_string(i) + " of the notes\n";
    for (int i = 0; i < 100'000; ++i) s += "</a>\n";
    inputs.push_back(std::move(s));
  }
  {
    std::string s;  // one repeated line
    for (int i = 0; i < 200'000; ++i) s += "same line again\n";
    inputs.push_back(std::move(s));
  }
  // Two lines of 2,000,000 'x' each; the second has no break, so the two are not equal in exact
  // mode.
  inputs.push_back(std::string(2'000'000, 'x') + "\n" + std::string(2'000'000, 'x'));
  std::vector<DedupOptions> all_options = {kExact, kNear};
  // Every distance caps the work of a lookup: 8 on used to scan every earlier line, and up
  // to 3 crowded band values sent lookups through the whole row.
  for (uint32_t d : {1u, 2u, 4u, 5u, 6u, 7u, 8u, 20u}) {
    all_options.push_back({.near = true, .near_max_distance = d});
  }
  for (const auto& options : all_options) {
    for (const auto& input : inputs) {
      const auto out = dedup_text(input, options);
      if (out) EXPECT_LE(out->size(), input.size() + 16);
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // Many short distinct log lines: their SimHashes crowd a few band values, so lookups up
  // to distance 3 meet long buckets, and the row is long enough for that to tell.
  std::string crowded;
  // 700,000 distinct lines are timed on their own at distances 2 and 3, with a 30-second limit.
  for (size_t i = 0; i < 700'000; ++i) {
    crowded += "request " + std::to_string(i * 7919) + " took " + std::to_string(i % 97) + " ms\n";
  }
  const auto crowded_start = std::chrono::steady_clock::now();
  for (uint32_t d : {2u, 3u}) {
    const auto out = dedup_text(crowded, {.near = true, .near_max_distance = d});
    if (out) EXPECT_LE(out->size(), crowded.size() + 16);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - crowded_start, std::chrono::seconds(30));
}

// Near-duplicate lookup is indexed; it must find exactly the entry a scan of all
// earlier entries in creation order finds.
std::string near_dedup_by_scan(std::string_view text, uint32_t max_distance) {
  // Reference result. Lines made only of spaces are skipped and left in place. An exact copy of a
  // line seen before joins that line's entry without hashing. Any other line takes the first
  // entry, in creation order, whose hash is within max_distance, or starts a new entry. The output
  // keeps only the first line of each entry, marks it when its count is above 1, joins lines with
  // '\n' and adds a final '\n' when the text had one.
  const auto lines = split_lines(text);
  struct Entry {
    size_t first;
    uint64_t hash;
    uint64_t count;
  };
  std::vector<Entry> entries;
  std::vector<std::pair<std::string_view, size_t>> seen;
  std::vector<size_t> owner(lines.size(), SIZE_MAX);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(" ") == std::string_view::npos) continue;
    // The exact-copy check runs before hashing, so "Beta Alpha" repeated counts for the entry that
    // "alpha beta" created.
    for (const auto& [line, e] : seen) {
      if (line == lines[i]) owner[i] = e;
    }
    if (owner[i] == SIZE_MAX) {
      const uint64_t h = simhash64(lowercase_words(lines[i]));
      // Stops at the first entry within range; the indexed lookup must choose that same entry, not
      // merely some entry in range.
      for (size_t e = 0; e < entries.size() && owner[i] == SIZE_MAX; ++e) {
        if (static_cast<uint32_t>(hamming_distance(h, entries[e].hash)) <= max_distance) owner[i] = e;
      }
      if (owner[i] == SIZE_MAX) {
        owner[i] = entries.size();
        entries.push_back({i, h, 0});
      }
      seen.emplace_back(lines[i], owner[i]);
    }
    // Each line that has an owner adds one to that owner's count, so the mark counts every copy.
    ++entries[owner[i]].count;
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A later member of an entry is dropped; only the entry's first line is written.
    if (owner[i] != SIZE_MAX && entries[owner[i]].first != i) continue;
    // Puts a separator before each written line except the one at index 0.
    if (!out.empty() || i) out += '\n';
    out += owner[i] != SIZE_MAX && entries[owner[i]].count > 1
               ? duplicate_count_line(lines[i], entries[owner[i]].count)
               : std::string(lines[i]);
  }
  if (text.ends_with('\n')) out += '\n';
  return out;
}

// 1500 lines of one to six words drawn from eight, each ending in "end", so many lines share words
// and land near one another. At each distance the stage must give the same output as the scan.
TEST(DedupTest, NearLookupMatchesAFullScan) {
  const char* const vocab[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  uint64_t state = 7;
  std::string text;
  for (int i = 0; i < 1500; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The top four bits modulo 6 give a word count from 1 to 6.
    const int n = 1 + static_cast<int>((state >> 60) % 6);
    for (int w = 0; w < n; ++w) {
      // Each word position reads its own 3-bit slice of the state, starting at bit 8.
      text += vocab[(state >> (8 + 3 * w)) % 8];
      text += ' ';
    }
    text += "end\n";
  }
  for (uint32_t d : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 12u}) {
    const auto out = dedup_text(text, {.near = true, .near_max_distance = d});
    ASSERT_TRUE(out.has_value()) << d;
    EXPECT_EQ(*out, near_dedup_by_scan(text, d)) << "distance " << d;
  }
}

// Only the texts the stage treats as editable change: the user string "x\ny\nx\n" becomes "x
// [×2]\ny\n", and the assistant text "- a\n* a" becomes "- a [×2]" at distance 0, since both lines
// hold only the word "a". The system text "s\ns" stays as it is, and apply returns no value.
TEST(DedupTest, ApplyRewritesEditableTexts) {
  const std::string body =
      R"({"system":[{"type":"text","text":"s\ns","cache_control":{"type":"ephemeral"}}],)"
      R"("messages":[{"role":"user","content":"x\ny\nx\n"},{"role":"user","content":"one\n"},)"
      R"({"role":"assistant","content":[{"type":"text","text":"- a\n* a"}]}]})";
  const std::string expected =
      R"({"system":[{"type":"text","text":"s\ns","cache_control":{"type":"ephemeral"}}],)"
      R"("messages":[{"role":"user","content":"x [×2]\ny\n"},{"role":"user","content":"one\n"},)"
      R"({"role":"assistant","content":[{"type":"text","text":"- a [×2]"}]}]})";
  auto parsed = parse_json(body);
  ASSERT_TRUE(parsed.ok());
  // The parsed body is wrapped with its provider, and apply is given the adapter for the same
  // provider.
  Request request{std::move(*parsed), Provider::Anthropic};
  DenseConfig config;
  config.dedup_near = true;
  config.dedup_near_max_distance = 0;
  DedupStage stage(config);
  std::vector<Json> artifacts;
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  EXPECT_EQ(request.body.dump(), expected);
}

}  // namespace
}  // namespace tersify
