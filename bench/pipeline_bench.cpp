// run_pipeline end to end on a 1 MB agent-style OpenAI request with the default
// configuration (the `safe` preset), next to one plain count of the same texts with the
// same counter. The `x_plain_count` counter is the pipeline's time as a multiple of
// that count; the run without stages shows what the driver itself adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "pipeline.h"
#include "tokens.h"

namespace {

using tersify::Json;

// Deterministic pseudo-random numbers.
struct Lcg {
  // A fixed start state, so every run builds the same request.
  uint64_t s = 0x9e3779b97f4a7c15ULL;
  // A 64-bit linear congruential step; the shift by 33 keeps the top 31 bits, which vary more than
  // the low ones.
  uint64_t next() { return (s = s * 6364136223846793005ULL + 1442695040888963407ULL) >> 33; }
  // Uses a modulus, so n must be nonzero.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

const char* const kWords[] = {
    "the", "service", "request", "failed", "deploy", "config", "value", "cluster", "node",
    "retry", "timeout", "cache", "user", "token", "stream", "handler", "queue", "worker",
    "build", "test", "module", "import", "error", "warning", "update", "schema", "field",
    "index", "latency", "memory", "disk", "network", "session", "policy", "version"};

// Words are joined by spaces, with ". " before every 14th word and a final ".", so sentences are
// 14 words long.
std::string prose(Lcg& rng, size_t words) {
  std::string out;
  for (size_t i = 0; i < words; ++i) {
    if (i) out += (i % 14 == 0) ? ". " : " ";
    out += kWords[rng.below(std::size(kWords))];
  }
  out += ".";
  return out;
}

std::string log_output(Lcg& rng, size_t lines) {
  std::string out;
  for (size_t i = 0; i < lines; ++i) {
    out += "2024-05-01T12:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 49) +
           "Z INFO worker-" + std::to_string(rng.below(8)) + " processed batch " +
           std::to_string(i) + " in " + std::to_string(rng.below(900)) + "ms\n";
    if (i % 7 == 0) out += "2024-05-01T12:00:00Z WARN retrying connection to db-primary\n";
  }
  return out;
}

// Two draws in three give "ok" (any nonzero result of below(3)), one gives "failed".
std::string json_table(Lcg& rng, size_t rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows; ++i) {
    if (i) out += ",";
    out += R"({"id":)" + std::to_string(i) + R"(,"name":"item-)" + std::to_string(rng.below(10000)) +
           R"(","status":")" + (rng.below(3) ? "ok" : "failed") + R"(","latency_ms":)" +
           std::to_string(rng.below(2000)) + R"(,"region":"eu-west-)" +
           std::to_string(rng.below(3)) + R"("})";
  }
  out += "]";
  return out;
}

Json text(std::string s) { return Json::string(std::move(s)); }

Json message(const char* role, std::string content) {
  Json m = Json::object();
  m.as_object().set("role", text(role));
  m.as_object().set("content", text(std::move(content)));
  return m;
}

// Builds 12 tools and a system message, then appends turns until the estimated size reaches
// target_bytes. Each turn holds a user message, an assistant tool call, a tool result and an
// assistant reply.
std::string make_agent_request(size_t target_bytes) {
  Lcg rng;
  Json body = Json::object();
  auto& root = body.as_object();
  root.set("model", text("gpt-4o"));
  Json tools = Json::array();
  for (int t = 0; t < 12; ++t) {
    Json fn = Json::object();
    fn.as_object().set("name", text("tool_" + std::to_string(t)));
    // Every tool gets the same parameters schema; only the name and the description differ.
    fn.as_object().set("description", text(prose(rng, 40)));
    fn.as_object().set("parameters", *tersify::parse_json(
        R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},"required":["path"]})"));
    Json tool = Json::object();
    tool.as_object().set("type", text("function"));
    tool.as_object().set("function", std::move(fn));
    tools.as_array().push_back(std::move(tool));
  }
  Json messages = Json::array();
  auto& list = messages.as_array();
  list.push_back(message("system", "You are a coding agent. " + prose(rng, 300)));
  size_t turn = 0;
  // The estimate sums only the dumped tools and messages, not the model key or the wrappers, so
  // the final body comes out somewhat larger than the target.
  size_t size = tools.dump().size() + list.back().dump().size();
  while (size < target_bytes) {
    const size_t first = list.size();
    list.push_back(message("user", prose(rng, 30 + rng.below(60))));
    Json call = message("assistant", "");
    // Replaces the empty content string that message set with a default-constructed Json.
    call.as_object().set("content", Json());
    Json tc = *tersify::parse_json(R"({"id":"call","type":"function","function":{"name":"tool_1"}})");
    // The literal above always has a "function" object, so the unchecked find holds; the arguments
    // embed the turn number, so no two calls are the same.
    tc.as_object().find("function")->as_object().set(
        "arguments", text(R"({"path":"src/module_)" + std::to_string(turn) + R"(.py","limit":200})"));
    Json calls = Json::array();
    calls.as_array().push_back(std::move(tc));
    call.as_object().set("tool_calls", std::move(calls));
    list.push_back(std::move(call));
    // Tool results rotate by turn: logs, then a JSON table, then prose.
    switch (turn % 3) {
      case 0: list.push_back(message("tool", log_output(rng, 60))); break;
      case 1: list.push_back(message("tool", json_table(rng, 40))); break;
      default: list.push_back(message("tool", prose(rng, 400))); break;
    }
    list.push_back(message("assistant", prose(rng, 80)));
    // Only the messages added this turn are counted; the +1 stands for the separating comma.
    for (size_t i = first; i < list.size(); ++i) size += list[i].dump().size() + 1;
    ++turn;
  }
  root.set("messages", std::move(messages));
  root.set("tools", std::move(tools));
  return body.dump();
}

const std::string& request_text() {
  // Built on first use and shared by every benchmark here; 1 << 20 is 1,048,576 bytes.
  static const std::string r = make_agent_request(1 << 20);
  return r;
}

// One plain count: every content text and the tools once, with the pipeline's counter.
uint64_t plain_count(const Json& body, const tersify::TokenCounter& counter) {
  const auto& adapter = tersify::adapter_for(tersify::Provider::OpenAi);
  uint64_t total = 0;
  // Only string values at the adapter's content pointers are counted; any other kind is skipped.
  for (const auto& p : adapter.content_pointers(body)) {
    const Json* v = body.at_pointer(p);
    if (v && v->is_string()) total += counter.count(v->as_string());
  }
  return total + tersify::count_tool_tokens(body, counter);
}

double plain_count_seconds() {
  const Json body = *tersify::parse_json(request_text());
  auto counter = tersify::choose_token_counter(tersify::Provider::OpenAi, std::string("gpt-4o"));
  // The first call is untimed, so the vocabulary build stays out of the measurement.
  benchmark::DoNotOptimize(plain_count(body, *counter));  // builds the vocabulary
  double best = 1e9;
  // Takes the fastest of five runs, which keeps scheduler noise out of the divisor.
  for (int i = 0; i < 5; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plain_count(body, *counter));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

void BM_PlainCount(benchmark::State& state) {
  const Json body = *tersify::parse_json(request_text());
  auto counter = tersify::choose_token_counter(tersify::Provider::OpenAi, std::string("gpt-4o"));
  benchmark::DoNotOptimize(plain_count(body, *counter));
  for (auto _ : state) benchmark::DoNotOptimize(plain_count(body, *counter));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(request_text().size()));
}
BENCHMARK(BM_PlainCount)->Unit(benchmark::kMillisecond);

void run_pipeline_bench(benchmark::State& state, const tersify::DenseConfig& config) {
  const std::string& input = request_text();
  // Measured outside the loop on each call of this function, so x_plain_count divides by a fresh
  // baseline.
  const double plain = plain_count_seconds();
  double total = 0;
  for (auto _ : state) {
    // The clock covers only run_pipeline, keeping the error check and the counters out of the
    // total.
    auto t0 = std::chrono::steady_clock::now();
    auto out = tersify::run_pipeline(input, tersify::Provider::OpenAi, config);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!out.ok()) {
      state.SkipWithError(out.error().full_text().c_str());
      break;
    }
    benchmark::DoNotOptimize(out->request_json.data());
    // These are overwritten each iteration, so the last run's counts are reported.
    state.counters["tokens_before"] = double(out->input_tokens_before);
    state.counters["tokens_after"] = double(out->input_tokens_after);
  }
  // Mean pipeline time over the plain count: for example, 30 ms per run against a 10 ms count
  // gives 3.
  state.counters["x_plain_count"] = total / double(state.iterations()) / plain;
  state.counters["input_bytes"] = double(input.size());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

void BM_RunPipelineSafe(benchmark::State& state) {
  // Falls back to a default DenseConfig if the "safe" preset cannot be found.
  run_pipeline_bench(state, tersify::preset_config("safe").value_or(tersify::DenseConfig{}));
}
BENCHMARK(BM_RunPipelineSafe)->Unit(benchmark::kMillisecond);

// The driver alone: parse, count, serialise, no stage.
void BM_RunPipelineNoStages(benchmark::State& state) {
  tersify::DenseConfig config;
  // Turns off only these three flags; every other field keeps its default.
  config.hygiene = config.serialize = config.dedup = false;
  run_pipeline_bench(state, config);
}
BENCHMARK(BM_RunPipelineNoStages)->Unit(benchmark::kMillisecond);

}  // namespace
