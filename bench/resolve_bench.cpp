// Per-call cost of settling the configuration: every call without a preset reads the
// environment and, when one is named, the configuration file again.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "resolve.h"

namespace {

void BM_ResolveNoFile(benchmark::State& state) {
  unsetenv("TERSIFY_PRESET");
  setenv("TERSIFY_CONFIG", "", 1);
  for (auto _ : state) benchmark::DoNotOptimize(tersify::resolve_config());
}
BENCHMARK(BM_ResolveNoFile);

void BM_ResolveEnvPreset(benchmark::State& state) {
  setenv("TERSIFY_PRESET", "aggressive", 1);
  for (auto _ : state) benchmark::DoNotOptimize(tersify::resolve_config());
  unsetenv("TERSIFY_PRESET");
}
BENCHMARK(BM_ResolveEnvPreset);

// A file with every kind of value the reader takes.
void BM_ResolveFile(benchmark::State& state) {
  auto path = std::filesystem::temp_directory_path() / ("tersify-bench-" + std::to_string(getpid()) + ".toml");
  std::ofstream(path) << "# tuned for agents\nretention_days = 7\ntoolout = true\ntoolout_max_lines = 60\n"
                         "retrieve_keep_ratio = 0.4\noutput_level = \"draft\"\nimage_detail = \"low\"\n"
                         "dedup_near_max_distance = 4\nnumeric_sig_figs = 3\n";
  unsetenv("TERSIFY_PRESET");
  setenv("TERSIFY_CONFIG", path.c_str(), 1);
  for (auto _ : state) benchmark::DoNotOptimize(tersify::resolve_config());
  std::filesystem::remove(path);
}
BENCHMARK(BM_ResolveFile);

}  // namespace
