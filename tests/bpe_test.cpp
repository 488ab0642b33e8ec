/*
 * Tests the byte-pair encoder by checking it against several references. The first is a JSON
 * fixture of per-encoding counts and token-id hashes. The second is a naive merge that rescans
 * every pair after each merge. The third is whole-chunk merging, used for long chunks and digit
 * runs. Further tests cover thread use, byte-exact round trips, special tokens, running time on
 * long runs, rewriting of whitespace classes and rejection of malformed rank blobs. `bpe_for(e)`
 * supplies the shared encoder for an encoding, and its `ranks()` table feeds the chunk-level merge
 * functions under test.
 */
#include "bpe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "digit_bpe.h"
#include "json.h"
#include "vocab.h"

namespace tersify {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// FNV-1a over each id's four bytes, low byte first. A fixture hash matches only if it was computed
// in the same byte order.
uint32_t fnv32(const std::vector<uint32_t>& ids) {
  uint32_t h = 0x811c9dc5u;
  for (uint32_t id : ids)
    for (int k = 0; k < 4; ++k) {
      h ^= (id >> (8 * k)) & 0xffu;
      h *= 0x01000193u;
    }
  return h;
}

// Oracle fixture: counts and token-id hashes from the reference encoder
// (scripts/gen_token_fixture.js) for varied texts under all seven encodings.
TEST(BpeTest, MatchesReferenceEncoderOnFixture) {
  // Each case has a name, either `text` or `unit` plus `repeat`, `counts` per encoding name, and
  // `ids_fnv32` per encoding name.
  auto doc = parse_json(read_file(std::string(TERSIFY_TEST_DATA_DIR) + "/tokens/tiktoken_cases.json"));
  ASSERT_TRUE(doc.ok()) << doc.error().full_text();
  const Json* cases = doc->get("cases");
  ASSERT_TRUE(cases && cases->is_array());
  ASSERT_FALSE(cases->as_array().empty());
  for (const Json& c : cases->as_array()) {
    std::string name = c.get("name")->as_string();
    std::string text;
    if (const Json* t = c.get("text")) {
      text = t->as_string();
    } else {
      const std::string& unit = c.get("unit")->as_string();
      // The number is read as text and parsed as an integer, so the value stays exact.
      uint64_t n = std::stoull(c.get("repeat")->as_number_text());
      for (uint64_t i = 0; i < n; ++i) text += unit;
    }
    for (Encoding e : kAllEncodings) {
      std::string enc(encoding_name(e));
      const Json* want = c.get("counts")->get(enc);
      ASSERT_TRUE(want) << name << " lacks " << enc;
      const BytePairEncoding& bpe = bpe_for(e);
      // `count` is checked separately from `encode` because the two need not share a path.
      EXPECT_EQ(bpe.count(text), std::stoull(want->as_number_text())) << name << " / " << enc;
      EXPECT_EQ(fnv32(bpe.encode(text)), std::stoull(c.get("ids_fnv32")->get(enc)->as_number_text()))
          << name << " / " << enc;
    }
  }
}

// The merge the reference performs, rescanning all pairs after every merge.
std::vector<uint32_t> naive_merge(const RankTable& t, std::string_view chunk) {
  // A chunk that is a single token, or a single byte, is returned as it is.
  if (uint32_t r = t.rank(chunk); r != RankTable::kNoRank || chunk.size() == 1) return {r};
  // Boundaries 0 through `size`; piece `i` spans `bounds[i]` to `bounds[i+1]`.
  std::vector<size_t> bounds;
  for (size_t i = 0; i <= chunk.size(); ++i) bounds.push_back(i);
  for (;;) {
    uint32_t best = RankTable::kNoRank;
    size_t at = 0;
    // Ranks every adjacent pair joined together. The strict `<` makes the leftmost pair win among
    // equal ranks.
    for (size_t i = 0; i + 2 < bounds.size(); ++i) {
      uint32_t r = t.rank(chunk.substr(bounds[i], bounds[i + 2] - bounds[i]));
      if (r < best) {
        best = r;
        at = i;
      }
    }
    if (best == RankTable::kNoRank) break;
    // Dropping boundary `at+1` joins two pieces. For example, "abc" with bounds {0,1,2,3} and "bc"
    // the lowest pair gives `at = 1` and bounds {0,1,3}.
    bounds.erase(bounds.begin() + static_cast<long>(at) + 1);
  }
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 1 < bounds.size(); ++i)
    out.push_back(t.rank(chunk.substr(bounds[i], bounds[i + 1] - bounds[i])));
  return out;
}

// Chunks both below and above the length where merging switches to the heap.
TEST(BpeTest, ChunkMergeMatchesNaiveMergeAcrossLengths) {
  const RankTable& t = bpe_for(Encoding::O200kBase).ranks();
  const RankTable& r50k = bpe_for(Encoding::R50kBase).ranks();
  struct Case {
    const char* unit;
    size_t max_repeat;
  } cases[] = {
      {"a", 300}, {" ", 200}, {"ab", 120}, {"abc", 90}, {"\xe4\xb8\xad", 80},
      {"hello world ", 30}, {"0", 200}, {"\xf0\x9f\x98\x80", 60}, {"xyz_", 70},
  };
  // Growing the chunk one unit at a time covers every length up to `max_repeat`, on both sides of
  // wherever the merge strategy switches.
  for (const RankTable* table : {&t, &r50k}) {
    for (const auto& c : cases) {
      std::string chunk;
      for (size_t n = 1; n <= c.max_repeat; ++n) {
        chunk += c.unit;
        std::vector<uint32_t> got;
        byte_pair_encode_chunk(*table, chunk, got);
        ASSERT_EQ(got, naive_merge(*table, chunk)) << c.unit << " x" << n;
        ASSERT_EQ(byte_pair_count_chunk(*table, chunk), got.size()) << c.unit << " x" << n;
      }
    }
  }
}

// Long chunks merge block by block; the result must be the one of merging the chunk
// whole, also where blocks meet inside a token or a run.
TEST(BpeTest, LongChunksMergeLikeTheWholeChunk) {
  // A fixed seed makes every failing chunk reproducible.
  std::mt19937 rng(11);
  auto random_from = [&](std::string_view alphabet, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  // Truncating to exactly `n` bytes can cut the last unit in the middle.
  auto repeat = [](std::string_view unit, size_t n) {
    std::string s;
    while (s.size() < n) s += unit;
    return s.substr(0, n);
  };
  struct Case {
    const char* name;
    std::string chunk;
  } cases[] = {
      {"random digits", random_from("0123456789", 40000)},
      {"digits just past the block size", random_from("0123456789", 4097)},
      {"few digits", random_from("019", 30000)},
      {"digit cycle", repeat("1234567890", 30000)},
      {"years", repeat("2024199920001000", 20000)},
      {"random letters", random_from("abcdefghijklmnopqrstuvwxyz", 30000)},
      {"few letters", random_from("aet", 30000)},
      {"mixed case", random_from("aAbBeEtTxX", 20000)},
      {"one letter, odd length", repeat("a", 20001)},
      {"spaces", repeat(" ", 20000)},
      {"newlines and spaces", repeat(" \n \n\n", 20000)},
      {"punctuation", random_from("!?.-=+*#", 20000)},
      {"cjk", repeat("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97", 18000)},
  };
  for (Encoding e : {Encoding::R50kBase, Encoding::P50kBase, Encoding::Cl100kBase, Encoding::O200kBase}) {
    const RankTable& t = bpe_for(e).ranks();
    for (const Case& c : cases) {
      std::vector<uint32_t> got, want;
      byte_pair_encode_chunk(t, c.chunk, got);
      // Merging the whole chunk at once is the reference that the block-by-block merge must match.
      byte_pair_encode_chunk_whole(t, c.chunk, want);
      ASSERT_EQ(got, want) << c.name << " / " << encoding_name(e);
      ASSERT_EQ(byte_pair_count_chunk(t, c.chunk), want.size()) << c.name << " / " << encoding_name(e);
    }
  }
}

// Digit runs are tokenised left to right rather than merged pair by pair, and long
// chunks merge block by block: on random chunks of any length both must give what
// merging the whole chunk pair by pair gives, token for token.
TEST(BpeTest, RandomChunksMergeLikePairByPairMerging) {
  std::mt19937 rng(20241216);
  auto pick = [&](std::string_view alphabet) { return alphabet[rng() % alphabet.size()]; };
  auto from = [&](std::string_view alphabet, size_t n) {
    std::string s;
    while (s.size() < n) s += pick(alphabet);
    return s;
  };
  // Pieces glued at random: long digit tokens, years, and runs that invite merges
  // across many bytes.
  auto glued = [&](std::initializer_list<std::string_view> pieces, size_t n) {
    std::vector<std::string_view> v(pieces);
    std::string s;
    while (s.size() < n) s += v[rng() % v.size()];
    return s.substr(0, n);
  };
  struct Source {
    const char* name;
    std::function<std::string(size_t)> make;
  } sources[] = {
      {"digits", [&](size_t n) { return from("0123456789", n); }},
      {"space then digits", [&](size_t n) { return " " + from("0123456789", n); }},
      {"few digits", [&](size_t n) { return from("0019", n); }},
      {"zeros and ones", [&](size_t n) { return from("0000000001", n); }},
      {"numbers glued",
       [&](size_t n) {
         return glued({"0", "00", "000", "0000000000000000", "2019", "1999", "12345", "9", "10",
                       "100", "365", "24", "7", "2000", "86400", "1024"},
                      n);
       }},
      {"space then glued",
       [&](size_t n) { return " " + glued({"000", "19", "20", "5", "1000", "99", "42"}, n); }},
      {"digits and letters", [&](size_t n) { return from("0123456789abcxyz", n); }},
      {"words and numbers",
       [&](size_t n) { return glued({"the", " ", "2024", "-", "x", "00", "ing", "\n", "."}, n); }},
  };
  for (Encoding e : {Encoding::R50kBase, Encoding::P50kBase, Encoding::Cl100kBase, Encoding::O200kBase}) {
    const RankTable& t = bpe_for(e).ranks();
    const DigitRunMerger* digits = t.digit_runs();
    ASSERT_NE(digits, nullptr) << encoding_name(e);
    for (const Source& source : sources) {
      for (int round = 0; round < 40; ++round) {
        // Lengths 1 to 10,000, short ones as often as long ones.
        const auto n = static_cast<size_t>(std::exp(std::uniform_real_distribution<double>(
            0, std::log(10000.0))(rng)));
        const std::string chunk = source.make(n);
        const std::string where = std::string(source.name) + " / " +
                                  std::string(encoding_name(e)) + " / " + chunk.substr(0, 80);
        std::vector<uint32_t> got, want;
        byte_pair_encode_chunk(t, chunk, got);
        byte_pair_encode_chunk_whole(t, chunk, want);
        ASSERT_EQ(got, want) << where;
        ASSERT_EQ(byte_pair_count_chunk(t, chunk), want.size()) << where;
        // The naive merge rescans every pair after each merge, so it is only run on chunks of 200
        // bytes or fewer.
        if (chunk.size() <= 200) ASSERT_EQ(want, naive_merge(t, chunk)) << where;
        // The digit tokeniser itself, also on runs too short for the dispatch to use it.
        if (DigitRunMerger::applies(chunk) && t.rank(chunk) == RankTable::kNoRank) {
          std::vector<uint8_t> lengths;
          // `merge` yields token lengths in bytes. Slicing the chunk by those lengths and looking
          // up each slice rebuilds the ranks.
          ASSERT_TRUE(digits->merge(chunk, lengths)) << where;
          std::vector<uint32_t> merged;
          size_t at = 0;
          for (uint8_t len : lengths) {
            merged.push_back(t.rank(chunk.substr(at, len)));
            at += len;
          }
          ASSERT_EQ(merged, want) << where;
        }
      }
    }
  }
}

// Digit runs tokenised from many threads on a table none has used yet: the lazily
// built parts are built once, and every thread gets the pair-by-pair tokens from the
// digit tokeniser itself (not from the fallback).
TEST(BpeTest, DigitRunsTokeniseTheSameFromManyThreads) {
  // A fresh table, not the shared one from `bpe_for`, so none of its lazily built parts exist yet.
  auto table = RankTable::from_blob(embedded_rank_blob(Encoding::P50kBase));
  ASSERT_TRUE(table.ok());
  std::mt19937 rng(7);
  std::vector<std::string> runs;
  std::vector<std::vector<uint8_t>> want;
  for (int i = 0; i < 16; ++i) {
    // Odd-numbered runs start with a space.
    std::string run = i % 2 ? " " : "";
    const size_t n = 200 + rng() % 3000;
    while (run.size() < n) run += static_cast<char>('0' + rng() % 10);
    std::vector<uint32_t> whole;
    byte_pair_encode_chunk_whole(*table, run, whole);
    std::vector<uint8_t> lengths;
    // The expected result is the byte lengths of the whole-chunk tokens, matching what `merge`
    // reports.
    for (uint32_t r : whole) lengths.push_back(static_cast<uint8_t>(table->token(r).size()));
    runs.push_back(run);
    want.push_back(lengths);
  }
  // `ready` serves as a start barrier: no thread tokenises until all eight have arrived.
  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k) {
    threads.emplace_back([&] {
      // All start together, on the same runs, so that they meet while building.
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      const DigitRunMerger* digits = table->digit_runs();
      for (size_t i = 0; i < runs.size(); ++i) {
        std::vector<uint8_t> got;
        // A null merger or a `false` from `merge` counts as wrong, so a fallback path cannot hide
        // a failure.
        if (!digits || !digits->merge(runs[i], got) || got != want[i]) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(BpeTest, TokensConcatenateBackToTheInput) {
  // Invalid, overlong and truncated UTF-8 must still split into ranked tokens that rejoin to the
  // exact input bytes.
  const char* texts[] = {
      "plain words and code(x) => y;",
      "\xff\xfe invalid \xc3 bytes \xe2\x82 mid-sequence \xed\xa0\x80 surrogate",
      "\xc0\xaf overlong and a lone continuation \x80 byte",
      "mixed \xe4\xb8\xad\xe6\x96\x87 and \xf0\x9f\x98\x80 \x85\x85",
  };
  for (Encoding e : kAllEncodings) {
    const BytePairEncoding& bpe = bpe_for(e);
    for (const char* text : texts) {
      std::string back;
      for (uint32_t r : bpe.encode(text)) {
        ASSERT_NE(r, RankTable::kNoRank) << text;
        back += bpe.ranks().token(r);
      }
      EXPECT_EQ(back, text) << encoding_name(e);
      EXPECT_EQ(bpe.count(text), bpe.encode(text).size());
    }
  }
}

TEST(BpeTest, SpecialTokensCountOncePerEncoding) {
  struct Case {
    Encoding enc;
    const char* text;
    uint64_t want;
  } cases[] = {
      {Encoding::O200kBase, "<|endoftext|>", 1},
      {Encoding::O200kBase, "<|endofprompt|><|endoftext|>", 2},
      {Encoding::O200kBase, "<|fim_prefix|>", 6},  // not special in o200k_base
      {Encoding::Cl100kBase, "<|fim_prefix|>", 1},
      {Encoding::O200kHarmony, "<|start|>", 1},
      {Encoding::O200kHarmony, "<|reserved_201087|>", 1},
      {Encoding::O200kBase, "<|start|>", 5},
  };
  for (const auto& c : cases)
    EXPECT_EQ(bpe_for(c.enc).count(c.text), c.want) << encoding_name(c.enc) << " " << c.text;
  // A run of "<|" without a closing "|>" is scanned in linear time.
  std::string hostile;
  // 200,000 copies of `"<|"` give a 400,000-byte input with no closing marker.
  for (int i = 0; i < 200000; ++i) hostile += "<|";
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_GT(bpe_for(Encoding::O200kHarmony).count(hostile), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// A megabyte of one character is a single chunk; merging must not be quadratic.
TEST(BpeTest, LongSingleCharacterRunsStayFast) {
  // Each text is at least 1 MiB. More than `size / 256` tokens and fewer than `size` tokens bounds
  // the average token between 1 and 256 bytes.
  struct Case {
    Encoding enc;
    std::string unit;
  } cases[] = {
      {Encoding::O200kBase, "a"},
      {Encoding::Cl100kBase, " "},
      {Encoding::R50kBase, "!"},
      {Encoding::R50kBase, "0"},  // one digit run
      {Encoding::O200kBase, "\xe4\xb8\xad"},
      {Encoding::O200kBase, "A"},          // the upper-then-lower alternative backtracks
      {Encoding::O200kBase, "\xcc\x81"},  // combining marks sit in both letter classes
      {Encoding::Cl100kBase, " \n"},
      {Encoding::O200kHarmony, "\t"},
  };
  for (const auto& c : cases) {
    std::string text;
    while (text.size() < (1u << 20)) text += c.unit;
    auto t0 = std::chrono::steady_clock::now();
    uint64_t n = bpe_for(c.enc).count(text);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.unit;
    EXPECT_GT(n, text.size() / 256) << c.unit;
    EXPECT_LT(n, text.size()) << c.unit;
  }
}

TEST(BpeTest, WhitespaceClassesAreSpelledOut) {
  // The expected spelled-out class for `\s`. The cases below reuse its body without the brackets.
  auto ws = "[\\t-\\r\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
            "\\x{202F}\\x{205F}\\x{3000}]";
  struct Case {
    const char* in;
    std::string want;
  } cases[] = {
      {"\\s+", std::string(ws) + "+"},
      {"(?!\\S)", std::string("(?!") + "[^" + (ws + 1) + ")"},
      {"[^\\s\\p{L}]", std::string("[^") + std::string(ws + 1, std::strlen(ws) - 2) + "\\p{L}]"},
      {"[]\\s]", std::string("[]") + std::string(ws + 1, std::strlen(ws) - 2) + "]"},
      {"\\\\s", "\\\\s"},
      {"\\p{N}{1,3}", "\\p{N}{1,3}"},
  };
  for (const auto& c : cases) {
    auto got = rewrite_whitespace_classes(c.in);
    ASSERT_TRUE(got.ok()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  // A `\S` inside brackets, an unclosed bracket and a trailing backslash must all fail.
  for (const char* bad : {"[\\S]", "[abc", "abc\\"})
    EXPECT_FALSE(rewrite_whitespace_classes(bad).ok()) << bad;
}

TEST(BpeTest, RejectsMalformedRankBlobs) {
  // Writes the magic "TKV1", then each word in native byte order, then the pool. As the cases
  // read, the first word is a token count, followed by that many plus one offsets into the pool.
  auto blob = [](std::vector<uint32_t> words, std::string pool) {
    std::string b = "TKV1";
    for (uint32_t w : words) b.append(reinterpret_cast<const char*>(&w), 4);
    return b + pool;
  };
  struct Case {
    const char* name;
    std::string data;
    bool ok;
  } cases[] = {
      {"valid", blob({2, 0, 1, 2}, "ab"), true},
      {"gap", blob({3, 0, 1, 1, 2}, "ab"), true},
      {"bad magic", "TKV2" + blob({1, 0, 1}, "a").substr(4), false},
      {"truncated header", blob({5, 0, 1}, "a"), false},
      {"pool too short", blob({2, 0, 1, 9}, "ab"), false},
      {"offsets go back", blob({2, 0, 2, 1}, "ab"), false},
      {"repeated token", blob({2, 0, 1, 2}, "aa"), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RankTable::from_blob(c.data).ok(), c.ok) << c.name;
  // In the "gap" case, rank 1 spans offsets 1 to 1 and is empty. "b" therefore sits at rank 2, and
  // `size` counts only the two real tokens.
  auto t = RankTable::from_blob(cases[1].data);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->rank("a"), 0u);
  EXPECT_EQ(t->rank("b"), 2u);
  EXPECT_EQ(t->rank("ab"), RankTable::kNoRank);
  EXPECT_EQ(t->size(), 2u);
}

}  // namespace
}  // namespace tersify
