// The tools stage on a first-turn request with many declared tools: selection alone,
// and all three steps.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "stages/tools.h"

namespace {

using namespace tersify;

// Query word i is topic(i % 300), so with 3000 words each of topic0 to topic299 appears ten times,
// and tools numbered 300 or more share no topic number with the query.
Json make_request(size_t tools, size_t query_words) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are an agent."},)"
                     R"({"role":"user","content":")";
  for (size_t i = 0; i < query_words; ++i) body += "topic" + std::to_string(i % 300) + " ";
  body += R"("}],"tools":[)";
  for (size_t i = 0; i < tools; ++i) {
    if (i) body += ',';
    const std::string n = std::to_string(i);
    // Each tool's schema carries $schema and title keys, a one-element type array, an examples
    // list and a description repeated on two properties.
    body += R"({"type":"function","function":{"name":"tool_)" + n + R"(_topic)" + n +
            R"(","description":"Handles topic)" + n +
            R"( requests. Accepts a path and options; returns a report. Use it when the user asks about)"
            R"( topic)" + n + R"( or related matters.","parameters":{"$schema":"x","title":"Args","type":"object",)"
            R"("properties":{"path":{"type":["string"],"description":"Path to read"},)"
            R"("mode":{"type":"string","description":"Path to read","examples":["r"]},)"
            R"("depth_)" + n + R"(":{"type":"integer"}},"required":["path"]}}})";
  }
  body += "]}";
  return *parse_json(body);
}

// The request body is built once; one stage and one artifact vector serve all iterations, and each
// iteration starts from a fresh copy of the body.
void run(benchmark::State& state, const DenseConfig& config) {
  const Json original = make_request(static_cast<size_t>(state.range(0)), static_cast<size_t>(state.range(1)));
  ToolsStage stage(config);
  std::vector<Json> artifacts;
  for (auto _ : state) {
    Request request{original, Provider::OpenAi};
    benchmark::DoNotOptimize(stage.apply(request, adapter_for(Provider::OpenAi), artifacts));
  }
  // Items are tools, so the reported rate is tools handled per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_ToolSelect(benchmark::State& state) {
  DenseConfig config;
  config.tool_select = true;
  run(state, config);
}
// Arguments are {tool count, query words}.
BENCHMARK(BM_ToolSelect)->Args({20, 50})->Args({200, 3000})
    ->Args({300, 30000})->Args({1200, 120000})->Args({1000, 120000})->Unit(benchmark::kMillisecond);

void BM_ToolsAllSteps(benchmark::State& state) {
  DenseConfig config;
  config.tool_select = true;
  config.tool_minify_schema = true;
  config.tool_trim_desc = true;
  config.tool_max_desc_chars = 60;
  run(state, config);
}
// All three steps run only at the two smaller sizes.
BENCHMARK(BM_ToolsAllSteps)->Args({20, 50})->Args({200, 3000});

}  // namespace
