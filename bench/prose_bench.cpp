// Throughput of the prose stages on a 1 MB text mixing prose, logs and JSON, and of
// the word SimHash.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "stages/dedup.h"
#include "stages/hygiene.h"
#include "stages/simhash.h"
#include "stages/structured.h"
#include "words.h"

namespace {

using namespace tersify;

// Each benchmark makes its own Lcg from 42, so every one sees the same sequence.
struct Lcg {
  uint64_t state = 42;
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

const char* const kWords[] = {
    "the",     "request", "model",  "token",   "server", "cache",    "returns", "value",
    "because", "error",   "user",   "while",   "build",  "pipeline", "stage",   "quickly",
    "config",  "schema",  "retry",  "timeout", "deploy", "branch",   "commit",  "review"};

// Draws six cases evenly: prose takes two in six, and each of the others one. The JSON fence and
// the tagged block are fixed strings, so they recur verbatim.
std::string make_mixed_text(size_t target) {
  Lcg rng;
  std::string out;
  // The third template has no conversions; snprintf ignores the extra arguments, which are still
  // drawn from rng.
  const std::string log_templates[] = {
      "2024-05-01T12:00:%02d INFO worker-%d processed batch %d in %d ms",
      "2024-05-01T12:00:%02d WARN worker-%d retrying request %d after %d ms",
      "2024-05-01T12:00:%02d INFO heartbeat ok"};
  while (out.size() < target) {
    switch (rng.below(6)) {
      case 0:
      case 1: {  // a prose paragraph
        for (int s = 0; s < 5; ++s) {
          // Each sentence has 8 to 19 words, and its last word is followed by ". ".
          const auto n = 8 + rng.below(12);
          for (uint64_t w = 0; w < n; ++w) {
            out += kWords[rng.below(std::size(kWords))];
            out += w + 1 == n ? ". " : " ";
          }
        }
        out += "\n\n";
        break;
      }
      case 2: {  // log lines, some repeated verbatim
        for (int l = 0; l < 20; ++l) {
          // 160 bytes holds the longest line these templates can produce; snprintf would truncate
          // anything longer.
          char line[160];
          const auto& t = log_templates[rng.below(3)];
          std::snprintf(line, sizeof line, t.c_str(), static_cast<int>(rng.below(60)),
                        static_cast<int>(rng.below(4)), static_cast<int>(rng.below(1000)),
                        static_cast<int>(rng.below(500)));
          out += line;
          out += '\n';
        }
        break;
      }
      case 3: {  // inline JSON in prose
        out += "The response was { \"id\": " + std::to_string(rng.below(100000)) +
               ", \"ok\": true, \"items\": [1, 2, 3], \"score\": 0.12345 } as expected.\n";
        break;
      }
      case 4: {  // a json fence
        out += "```json\n{\n  \"name\": \"stage\",\n  \"values\": [\n    1.5,\n    2.25\n  ]\n}\n```\n";
        break;
      }
      case 5: {  // tagged blocks, repeated
        out += "<context>\nsee the attached file\n</context>\n";
        break;
      }
    }
  }
  return out;
}

const std::string& mixed_text() {
  // Chunks are appended until the text reaches the target, so it ends slightly above 1 MiB.
  static const std::string text = make_mixed_text(1 << 20);
  return text;
}

void BM_SimHash64(benchmark::State& state) {
  Lcg rng;
  std::vector<std::string> words;
  size_t bytes = 0;
  // 10000 words from a 24-word vocabulary; bytes sums their lengths without separators.
  for (int i = 0; i < 10000; ++i) {
    words.emplace_back(kWords[rng.below(std::size(kWords))]);
    bytes += words.back().size();
  }
  for (auto _ : state) benchmark::DoNotOptimize(simhash64(words));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(words.size()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SimHash64);

void BM_Hygiene(benchmark::State& state) {
  DenseConfig config;
  // Argument 0 measures the default configuration; argument 1 adds base64 stripping, Unicode
  // normalisation and three significant figures.
  if (state.range(0)) {
    config.strip_base64 = true;
    config.normalize_unicode = true;
    config.numeric_sig_figs = 3;
  }
  const HygieneStage stage(config);
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(stage.clean_text(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Hygiene)->Arg(0)->Arg(1)->ArgName("all_options")->Unit(benchmark::kMillisecond);

void BM_Dedup(benchmark::State& state) {
  // The argument switches the first option on ("near" = 1); the second member stays fixed.
  const DedupOptions options{state.range(0) != 0, 3};
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(dedup_text(text, options));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Dedup)->Arg(0)->Arg(1)->ArgName("near")->Unit(benchmark::kMillisecond);

void BM_LooksStructured(benchmark::State& state) {
  const std::string& text = mixed_text();
  // Called on the whole mixed text at once, so the time covers one full pass over 1 MiB.
  for (auto _ : state) benchmark::DoNotOptimize(looks_structured(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LooksStructured)->Unit(benchmark::kMillisecond);

}  // namespace
