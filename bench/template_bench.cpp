// Template folding over tool output of growing size: a service log whose lines share
// a few shapes (both passes fold), and a listing of all-distinct lines (the worst case
// for pass 2: 512 buckets, every pair compared, nothing folds).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "chacha.h"
#include "stages/toolout/slots.h"
#include "stages/toolout/template.h"

namespace {

using namespace tersify;

// Seed 7 makes the log identical on every run; rng() % 4 picks one of four shapes for each line,
// three with varying numbers and one constant heartbeat line.
std::string service_log(size_t lines) {
  std::mt19937 rng(7);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    switch (rng() % 4) {
      case 0:
        // The minute field is 10 + i % 50, so it runs from 10 to 59 and repeats every 50 lines.
        out += "2024-03-01T12:" + std::to_string(10 + i % 50) + ":00Z INFO request " +
               std::to_string(1000 + i) + " served in " + std::to_string(rng() % 900) + "ms\n";
        break;
      case 1:
        out += "worker-" + std::to_string(rng() % 8) + " picked job 0x" + std::to_string(rng() % 99999) +
               " from queue \"default\"\n";
        break;
      case 2:
        out += "cache hit ratio " + std::to_string(rng() % 100) + "." + std::to_string(rng() % 10) +
               "% for shard " + std::to_string(rng() % 16) + "\n";
        break;
      default:
        out += "heartbeat ok\n";
    }
  }
  return out;
}

// Each line has 2 to 10 random words, each a letter followed by 0 to 6 copies of another random
// letter, and ends with "end", so word patterns vary from line to line.
std::string distinct_listing(size_t lines) {
  std::mt19937 rng(11);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    const size_t words = 2 + rng() % 9;
    for (size_t w = 0; w < words; ++w) {
      out += static_cast<char>('a' + rng() % 26);
      out += std::string(rng() % 7, static_cast<char>('a' + rng() % 26));
      out += ' ';
    }
    out += "end\n";
  }
  return out;
}

void BM_FoldServiceLog(benchmark::State& state) {
  const std::string text = service_log(static_cast<size_t>(state.range(0)));
  size_t out = 0;
  for (auto _ : state) {
    FoldResult r = fold_templates(text);
    // Only the last iteration's output size is kept, for the out_ratio counter.
    out = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // out_ratio is output bytes over input bytes; 0.25 would mean the fold kept a quarter of the
  // text.
  state.counters["out_ratio"] = static_cast<double>(out) / static_cast<double>(text.size());
}
BENCHMARK(BM_FoldServiceLog)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FoldDistinctLines(benchmark::State& state) {
  const std::string text = distinct_listing(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(fold_templates(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_FoldDistinctLines)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_MaskVariables(benchmark::State& state) {
  // One line carrying a timestamp, a UUID, an IPv4 address, a decimal duration and a quoted
  // string.
  const std::string line =
      "2024-03-01T12:00:00Z INFO request 123e4567-e89b-12d3-a456-426614174000 from 10.0.0.1 took 12.5ms \"ok\"";
  for (auto _ : state) benchmark::DoNotOptimize(mask_variables(line));
}
BENCHMARK(BM_MaskVariables);

void BM_SummarizeSlots(benchmark::State& state) {
  SlotRows rows;
  // 1000 rows of three slots: a constant, the series 100, 105, ..., 5095, and i * 37 % 101, which
  // gives 0, 37, 74, 10 for i = 0..3 and repeats every 101 rows.
  for (int i = 0; i < 1000; ++i) rows.push_back({"GET", std::to_string(100 + 5 * i), std::to_string(i * 37 % 101)});
  for (auto _ : state) benchmark::DoNotOptimize(summarize_slots(rows, rows.size(), MissedFoldSink()));
}
BENCHMARK(BM_SummarizeSlots);

void BM_ChaCha12Block(benchmark::State& state) {
  ChaCha12Rng rng(ChaCha12Rng::Seed{});
  for (auto _ : state) {
    uint32_t x = 0;
    for (int i = 0; i < 16; ++i) x ^= rng.next_u32();
    benchmark::DoNotOptimize(x);
  }
  // Each iteration draws 16 32-bit words, which is 64 bytes, the size of one ChaCha block.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_ChaCha12Block);

}  // namespace
