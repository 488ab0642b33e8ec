// The retrieve stage's text shortening over documents of growing size: paragraphs with
// a query (BM25 ranking and budgeted selection), without one (TextRank), with MMR, and
// in sentence mode.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "stages/adaptive_keep.h"
#include "stages/retrieve_select.h"

namespace {

using namespace tersify;

// Benchmarks compress_text on generated documents of 20, 200 and 2,000 paragraphs under four
// settings, and adaptive_keep_count on 100 and 2,000 generated lines. document() builds the text
// from kWords, and run() builds it once per benchmark, outside the timed loop, so each iteration
// times only the compress_text call with the given query and settings. BM_TextRank passes an empty
// query. The other three pass the same two query words: one with default settings, one with mmr
// set and one with sentence set.
const char* const kWords[] = {"server", "request", "timeout", "cache",   "database", "index",
                              "query",  "latency", "retry",   "cluster", "deploy",   "config",
                              "error",  "replica", "shard",   "token",   "budget",   "report"};

std::string document(size_t paragraphs) {
  // The fixed seed gives the same text on every run, so a larger document starts with the same
  // paragraphs as a smaller one.
  std::mt19937 rng(7);
  std::string out;
  for (size_t p = 0; p < paragraphs; ++p) {
    if (p) out += "\n\n";
    for (int s = 0; s < 4; ++s) {
      for (int w = 0; w < 12; ++w) {
        // Each paragraph has four 12-word sentences, each closed by a period, and paragraphs are
        // split by a blank line.
        out += kWords[rng() % 18];
        out += w == 11 ? ". " : " ";
      }
    }
  }
  return out;
}

void run(benchmark::State& state, std::vector<std::string> query, RetrieveSettings settings) {
  const std::string doc = document(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(compress_text(doc, query, settings));
  // Reporting iterations times document size as bytes processed makes the benchmark print
  // throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_QueryBudgeted(benchmark::State& state) { run(state, {"timeout", "replica"}, {}); }
void BM_TextRank(benchmark::State& state) { run(state, {}, {}); }
void BM_Mmr(benchmark::State& state) {
  RetrieveSettings s;
  s.mmr = true;
  run(state, {"timeout", "replica"}, s);
}
void BM_Sentence(benchmark::State& state) {
  RetrieveSettings s;
  s.sentence = true;
  run(state, {"timeout", "replica"}, s);
}

void BM_AdaptiveKeep(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<std::string> lines;
  for (int64_t i = 0; i < state.range(0); ++i) {
    std::string l;
    for (int w = 0; w < 8; ++w) l += std::string(kWords[rng() % 18]) + " ";
    // The trailing index makes every line distinct, even when the eight random words repeat.
    lines.push_back(l + std::to_string(i));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(adaptive_keep_count(std::span<const std::string>(lines), lines.size(), 3, 200));
  }
}

BENCHMARK(BM_QueryBudgeted)->Arg(20)->Arg(200)->Arg(2000);
BENCHMARK(BM_TextRank)->Arg(20)->Arg(200)->Arg(2000);
BENCHMARK(BM_Mmr)->Arg(20)->Arg(200)->Arg(2000);
BENCHMARK(BM_Sentence)->Arg(20)->Arg(200);
BENCHMARK(BM_AdaptiveKeep)->Arg(100)->Arg(2000);

}  // namespace
