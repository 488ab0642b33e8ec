// The toolout stage over chat requests holding one long tool output of each kind: a
// build log with a few failures, a unified diff, search results and a generic listing,
// at growing line counts.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/toolout/toolout.h"

namespace {

using namespace tersify;

// Eight unit names shared by all four generators; every pick is rng() % 8.
const char* const kUnits[] = {"parser", "lexer", "codegen", "linker", "optimizer", "runtime",
                              "scheduler", "allocator"};

// Seed 7 fixes the output; on average one iteration in 97 writes a two-line failure (the error
// plus an indented frame), and ++i counts it as two lines.
std::string build_log(size_t lines) {
  std::mt19937 rng(7);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    if (rng() % 97 == 0) {
      out += "error: test " + std::string(kUnits[rng() % 8]) + "_" + std::to_string(rng() % 1000) +
             " failed: expected 3, got " + std::to_string(rng() % 10) + "\n    at " +
             kUnits[rng() % 8] + ".cc:" + std::to_string(rng() % 900) + "\n";
      ++i;
    } else {
      // Progress lines show i out of lines, so the counter skips the index after each failure.
      out += "[" + std::to_string(i) + "/" + std::to_string(lines) + "] INFO compiling " +
             kUnits[rng() % 8] + "/" + kUnits[rng() % 8] + "_" + std::to_string(rng() % 50) +
             ".cc in " + std::to_string(rng() % 900) + "ms\n";
    }
  }
  return out;
}

// Files follow one another until n reaches lines: 4 header lines, then up to 4 hunks of a header
// and 12 body lines, so a full file is 4 + 4 × 13 = 56 lines.
std::string diff(size_t lines) {
  std::mt19937 rng(11);
  std::string out;
  size_t n = 0;
  for (int file = 0; n < lines; ++file) {
    const std::string name = std::string(kUnits[file % 8]) + std::to_string(file) + ".cc";
    out += "diff --git a/" + name + " b/" + name + "\nindex 1a2b..3c4d 100644\n--- a/" + name +
           "\n+++ b/" + name + "\n";
    n += 4;
    for (int h = 0; h < 4 && n < lines; ++h) {
      out += "@@ -" + std::to_string(h * 40) + ",12 +" + std::to_string(h * 40) + ",12 @@\n";
      ++n;
      // A hunk always writes all 12 body lines, so the total can pass `lines` by up to 12.
      for (int l = 0; l < 12; ++l, ++n) {
        // About one body line in ten is a removal and one in ten an addition; the rest are
        // context.
        const unsigned r = rng() % 10;
        out += (r == 0 ? "-" : r == 1 ? "+" : " ") + std::string("  value = compute(") +
               std::to_string(rng() % 100) + ");\n";
      }
    }
  }
  return out;
}

// Search-style lines of path:line: source text, with every part a random pick from kUnits.
std::string grep(size_t lines) {
  std::mt19937 rng(13);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    out += "src/" + std::string(kUnits[rng() % 8]) + "/" + kUnits[rng() % 8] + ".cc:" +
           std::to_string(rng() % 2000) + ":  auto " + kUnits[rng() % 8] + " = make_" +
           kUnits[rng() % 8] + "(config);\n";
  }
  return out;
}

// Long-listing style lines with a random size and day; each file name ends in its index, so no two
// names repeat.
std::string listing(size_t lines) {
  std::mt19937 rng(17);
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    out += "-rw-r--r-- 1 user staff " + std::to_string(rng() % 100000) + " Jan " +
           std::to_string(rng() % 28 + 1) + " " + kUnits[rng() % 8] + "_" + std::to_string(i) +
           ".txt\n";
  }
  return out;
}

// Wraps the output as the content of a tool message after a user question; append_json_string
// escapes it, and value() assumes the assembled JSON parses.
Json body_for(const std::string& output) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"why does the parser test fail?"},)"
                     R"({"role":"tool","tool_call_id":"c1","content":)";
  append_json_string(body, output);
  body += "}]}";
  return parse_json(body).value();
}

// The body is parsed once; each iteration copies it into a fresh Request and builds a new stage
// and artifact list, so their setup is timed too.
void run(benchmark::State& state, std::string (*make)(size_t)) {
  const std::string output = make(static_cast<size_t>(state.range(0)));
  const Json body = body_for(output);
  DenseConfig config;
  config.toolout = true;
  for (auto _ : state) {
    Request request{body, Provider::OpenAi};
    std::vector<Json> artifacts;
    ToolOutputStage stage(config);
    benchmark::DoNotOptimize(stage.apply(request, adapter_for(Provider::OpenAi), artifacts));
  }
  // Throughput counts the raw tool output, not the whole request.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * output.size()));
}

void BM_Log(benchmark::State& state) { run(state, build_log); }
void BM_Diff(benchmark::State& state) { run(state, diff); }
void BM_Grep(benchmark::State& state) { run(state, grep); }
void BM_Listing(benchmark::State& state) { run(state, listing); }

BENCHMARK(BM_Log)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Diff)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Grep)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Listing)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace
