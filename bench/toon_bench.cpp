// TOON encoder throughput on a table of mixed scalars, and the whole stage on one text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config.h"
#include "stages/serialize_toon.h"
#include "stages/toon.h"

namespace {

// Row i holds seven fields: id, name and email derived from i, a score of (i % 97).50, active
// false when i % 3 == 0, a note that is null when i % 5 == 0 and otherwise a string with a comma,
// and a timestamp whose day runs from 10 to 29.
std::string make_table_json(size_t rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows; ++i) {
    if (i) out += ',';
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"user )" + std::to_string(i) +
           R"(","email":"u)" + std::to_string(i) +
           R"(@example.com","score":)" + std::to_string(i % 97) + ".50" +
           R"(,"active":)" + (i % 3 ? "true" : "false") +
           R"(,"note":)" + (i % 5 ? R"("ok, fine")" : "null") +
           R"(,"created":"2024-05-)" + std::to_string(10 + i % 20) + R"(T12:00:00Z"})";
  }
  out += "]";
  return out;
}

void BM_ToonEncode(benchmark::State& state) {
  const std::string json = make_table_json(static_cast<size_t>(state.range(0)));
  // The table is parsed once outside the loop so only encoding is timed; throughput is measured
  // against the JSON text size.
  const tersify::Json table = *tersify::parse_json(json);
  for (auto _ : state) {
    auto toon = tersify::toon_encode(table);
    benchmark::DoNotOptimize(toon->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_ToonEncode)->Arg(100)->Arg(10000);

void BM_SerializeStage(benchmark::State& state) {
  const std::string json = make_table_json(static_cast<size_t>(state.range(0)));
  tersify::JsonObject message;
  message.set("role", tersify::Json::string("user"));
  // The table JSON becomes the text content of a single user message.
  message.set("content", tersify::Json::string(json));
  tersify::JsonObject body;
  body.set("model", tersify::Json::string("claude-sonnet-4"));
  body.set("messages", tersify::Json::array({tersify::Json::object(std::move(message))}));
  const tersify::Json original = tersify::Json::object(std::move(body));
  tersify::SerializeToonStage stage(tersify::default_config());
  std::vector<tersify::Json> artifacts;
  for (auto _ : state) {
    // Each iteration copies the original body, so every apply sees the unmodified table; the stage
    // and artifacts persist across iterations.
    tersify::Request request{original, tersify::Provider::Anthropic};
    auto st = stage.apply(request, tersify::adapter_for(tersify::Provider::Anthropic), artifacts);
    benchmark::DoNotOptimize(st.has_value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_SerializeStage)->Arg(10000);

}  // namespace
