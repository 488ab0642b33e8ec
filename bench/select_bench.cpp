// Budgeted selection over 10,000 candidates with overlapping vocabulary.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "select.h"

namespace {

// Builds n candidates deterministically: one shift-xor state x, seeded once, drives every word
// choice, so the same n always yields the same texts and scores.
std::vector<tersify::SelectionCandidate> make_candidates(size_t n) {
  static const char* const kWords[] = {
      "request", "failed", "timeout", "user", "order", "payment", "retry", "cache",
      "service", "region", "status", "latency", "error", "queue", "worker", "shard",
      "token", "limit", "window", "batch", "commit", "deploy", "build", "index"};
  constexpr size_t kVocab = sizeof(kWords) / sizeof(kWords[0]);
  std::vector<tersify::SelectionCandidate> out;
  out.reserve(n);
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (size_t i = 0; i < n; ++i) {
    std::string text;
    // The word count cycles from 8 to 31 with i; for example i = 0 gives 8 words and i = 23 gives
    // 31.
    const size_t words = 8 + i % 24;
    for (size_t w = 0; w < words; ++w) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      text += kWords[x % kVocab];
      text += ' ';
      // After every fifth word an extra id token from id0 to id499 is added, so 31 words carry six
      // of them; these tokens are not counted in `words`.
      if (w % 5 == 4) text += "id" + std::to_string(x % 500) + ' ';
    }
    out.push_back(tersify::make_candidate(text, words, static_cast<double>(x % 1000) / 1000.0));
  }
  return out;
}

void BM_SelectWithinBudget(benchmark::State& state) {
  // The candidates, and the budget of a third of their summed cost, are built outside the timed
  // loop.
  const auto candidates = make_candidates(static_cast<size_t>(state.range(0)));
  uint64_t total = 0;
  for (const auto& c : candidates) total += c.cost;
  for (auto _ : state) {
    auto chosen = tersify::select_within_budget(candidates, total / 3, 0.3);
    benchmark::DoNotOptimize(chosen.data());
  }
}
BENCHMARK(BM_SelectWithinBudget)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MakeCandidates(benchmark::State& state) {
  for (auto _ : state) {
    auto c = make_candidates(static_cast<size_t>(state.range(0)));
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_MakeCandidates)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
