// The skeleton and minify-code stages over chat requests holding fences of growing
// size: C++ and Python functions, a question that names a few of them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/minify_code.h"
#include "stages/skeleton.h"

namespace {

using namespace tersify;

// Emits two include lines, then one copy of the same C++ function per index i, renamed
// computeValue{i}, multiplying by i and holding the literal "value i", so the fence grows linearly
// with `functions` and Arg(1000) is about a hundred times Arg(10).
std::string cpp_code(int functions) {
  std::string out = "#include <vector>\n#include <string>\n\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    out += "int computeValue" + n + "(const std::vector<int>& items, int limit) {\n"
           "    int total = 0;\n"
           "    for (int item : items) {\n"
           "        if (item > limit) {\n"
           "            total += item * " + n + ";\n"
           "        }\n"
           "    }\n"
           "    const char* label = \"value " + n + "\";\n"
           "    return total;\n"
           "}\n\n";
  }
  return out;
}

// The Python counterpart: an import header, then handle_request_{i} per index with the same loop,
// comparison and multiplier.
std::string python_code(int functions) {
  std::string out = "import os\nfrom collections import defaultdict\n\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    out += "def handle_request_" + n + "(request, limit):\n"
           "    total = 0\n"
           "    for item in request.items:\n"
           "        if item > limit:\n"
           "            total += item * " + n + "\n"
           "    return total\n\n";
  }
  return out;
}

// Both listings go into one assistant message as cpp and python fences, escaped into the body by
// append_json_string. The later user question names computeValue3 and handle_request_7, which
// exist at every benchmarked size because each Arg is at least 10; value() relies on the built
// body parsing.
Request request_for(int functions) {
  std::string text = "Here is the code:\n```cpp\n" + cpp_code(functions) + "```\nand\n```python\n" +
                     python_code(functions) + "```\n";
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"assistant","content":)";
  append_json_string(body, text);
  body += R"(},{"role":"user","content":"Why does computeValue3 return zero when handle_request_7 works?"}]})";
  return Request{parse_json(body).value(), Provider::OpenAi};
}

// Each iteration gets a fresh copy of the original and an empty artifacts vector with timing
// paused, so only stage.apply is measured and every call starts from the same input; throughput is
// over the dumped original body's size.
template <class S>
void run_stage(benchmark::State& state) {
  const Request original = request_for(static_cast<int>(state.range(0)));
  const size_t bytes = original.body.dump().size();
  S stage(DenseConfig{});
  for (auto _ : state) {
    state.PauseTiming();
    Request request = original;
    std::vector<Json> artifacts;
    state.ResumeTiming();
    benchmark::DoNotOptimize(stage.apply(request, adapter_for(Provider::OpenAi), artifacts));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_Skeleton(benchmark::State& state) { run_stage<SkeletonStage>(state); }
void BM_MinifyCode(benchmark::State& state) { run_stage<MinifyCodeStage>(state); }

// Sizes 10, 100 and 1000 functions per language, so each stage is seen on small, medium and large
// fences.
BENCHMARK(BM_Skeleton)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinifyCode)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
