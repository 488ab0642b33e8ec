// Token counting throughput per encoding, worst-case chunks, and the first-use cost
// of building a vocabulary. bench/reference_tiktoken.js times the reference encoder
// on the same inputs.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "bpe.h"
#include "vocab.h"

namespace tersify {
namespace {

// Prose, code, logs and CJK, repeated to 1 MiB (whole copies only).
const std::string& mixed_text() {
  static const std::string text = [] {
    auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "data" /
                "tokens" / "mixed_sample.txt";
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string sample = ss.str();
    std::string out;
    if (sample.empty()) return out;
    while (out.size() + sample.size() <= (1u << 20)) out += sample;
    return out;
  }();
  return text;
}

void BM_CountMixed(benchmark::State& state) {
  auto e = static_cast<Encoding>(state.range(0));
  const BytePairEncoding& bpe = bpe_for(e);
  const std::string& text = mixed_text();
  if (text.empty()) {
    state.SkipWithError("mixed_sample.txt not found");
    return;
  }
  uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = bpe.count(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::string(encoding_name(e)) + " tokens=" + std::to_string(n));
}
BENCHMARK(BM_CountMixed)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// Many short texts, as the pipeline counts them (one call per content string).
void BM_CountShort(benchmark::State& state) {
  const BytePairEncoding& bpe = bpe_for(Encoding::O200kBase);
  const std::string text = "Please summarise the attached log and list the failing tests.";
  RegexMatch scratch;
  for (auto _ : state) benchmark::DoNotOptimize(bpe.count(text, scratch));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CountShort);

// One repeated character: a single chunk of range(1) bytes; time should grow about
// linearly with the size.
void BM_CountRun(benchmark::State& state, Encoding e, std::string unit) {
  const BytePairEncoding& bpe = bpe_for(e);
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += unit;
  uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = bpe.count(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel("tokens=" + std::to_string(n));
}
BENCHMARK_CAPTURE(BM_CountRun, o200k_letter, Encoding::O200kBase, "a")
    ->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountRun, o200k_space, Encoding::O200kBase, " ")
    ->RangeMultiplier(4)->Range(1 << 14, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountRun, cl100k_letter, Encoding::Cl100kBase, "a")
    ->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountRun, r50k_letter, Encoding::R50kBase, "a")
    ->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Random digits: one chunk per run under the r50k/p50k patterns (o200k and cl100k cut
// digits into groups of three).
void BM_CountDigits(benchmark::State& state, Encoding e) {
  const BytePairEncoding& bpe = bpe_for(e);
  std::string text;
  uint32_t x = 2463534242u;
  while (text.size() < static_cast<size_t>(state.range(0))) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    text += static_cast<char>('0' + x % 10);
  }
  uint64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(n = bpe.count(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel("tokens=" + std::to_string(n));
}
BENCHMARK_CAPTURE(BM_CountDigits, r50k, Encoding::R50kBase)
    ->RangeMultiplier(4)->Range(1 << 18, 1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountDigits, p50k, Encoding::P50kBase)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CountDigits, o200k, Encoding::O200kBase)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// What the first long digit run costs on a vocabulary already built: the digit
// tokeniser's tables, then the compatibility rows the run needs. Later runs reuse both.
void BM_FirstDigitRun(benchmark::State& state, Encoding e) {
  std::string run;
  uint32_t x = 2463534242u;
  while (run.size() < static_cast<size_t>(state.range(0))) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    run += static_cast<char>('0' + x % 10);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto ranks = RankTable::from_blob(embedded_rank_blob(e));
    state.ResumeTiming();
    benchmark::DoNotOptimize(byte_pair_count_chunk(*ranks, run));
  }
}
BENCHMARK_CAPTURE(BM_FirstDigitRun, r50k, Encoding::R50kBase)
    ->Arg(40)->Arg(4000)->Unit(benchmark::kMillisecond);

// What the first use of a vocabulary costs: the hash index over the embedded ranks,
// then the pattern compile and the special tokens.
void BM_FirstUse(benchmark::State& state) {
  auto e = static_cast<Encoding>(state.range(0));
  for (auto _ : state) {
    auto ranks = RankTable::from_blob(embedded_rank_blob(e));
    auto enc = build_encoding(e, *ranks);
    benchmark::DoNotOptimize(enc.ok());
  }
  state.SetLabel(std::string(encoding_name(e)));
}
BENCHMARK(BM_FirstUse)
    ->Arg(static_cast<int>(Encoding::O200kBase))
    ->Arg(static_cast<int>(Encoding::O200kHarmony))
    ->Arg(static_cast<int>(Encoding::Cl100kBase))
    ->Arg(static_cast<int>(Encoding::R50kBase))
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tersify
