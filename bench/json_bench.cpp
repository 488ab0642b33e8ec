/*
 * Times one round trip through the JSON library: parsing a synthetic chat request of about 4 MiB
 * and dumping it back to text, reported as input bytes per second.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "json.h"

namespace {

// An agent-style request: many messages with long string contents and a few numbers.
std::string make_request(size_t target_bytes) {
  // Messages alternate user and assistant, each content being 20 copies of para; the loop stops
  // once the body reaches target_bytes, so it overshoots by at most one message plus the closing
  // brackets.
  std::string body = R"({"model":"gpt-4o","temperature":0.2,"messages":[)";
  std::string para =
      "The deployment finished with 3 warnings; see the log below for the details of each "
      "step, including \\\"quoted\\\" names, paths like C:\\\\tmp\\\\x and unicode: caf\u00e9 \u2713.\\n";
  size_t i = 0;
  while (body.size() < target_bytes) {
    if (i) body += ",";
    body += R"({"role":")";
    body += (i % 2 ? "assistant" : "user");
    body += R"(","content":")";
    for (int k = 0; k < 20; ++k) body += para;
    body += R"("})";
    ++i;
  }
  body += "]}";
  return body;
}

void BM_ParseAndWrite(benchmark::State& state) {
  // 4 << 20 is 4,194,304 bytes. The doc-> dereference relies on the parse succeeding.
  const std::string body = make_request(4 << 20);
  for (auto _ : state) {
    auto doc = tersify::parse_json(body);
    std::string out = doc->dump();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_ParseAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace
