// json-crush: sampling one large array of records, and the whole stage on a request
// holding it next to a short question (relevance terms on).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config.h"
#include "stages/jsoncrush.h"

namespace {

// Row i gets id i, user "user (i % 311)", a city cycling through four names, status "failed" only
// when i % 997 == 5, amount i·37 % 1000 with ".25", and warehouse i % 13. So 1000 rows hold one
// failure (i = 5) and 10000 rows hold eleven (5, 1002, …, 9975).
std::string make_rows_json(size_t rows) {
  static const char* const kCities[] = {"Paris", "Lyon", "Nantes", "Lille"};
  std::string out = "[";
  for (size_t i = 0; i < rows; ++i) {
    if (i) out += ',';
    out += R"({"id":)" + std::to_string(i) + R"(,"user":"user )" + std::to_string(i % 311) +
           R"(","city":")" + kCities[i % 4] + R"(","status":")" +
           (i % 997 == 5 ? "failed" : "ok") + R"(","amount":)" + std::to_string(i * 37 % 1000) +
           R"(.25,"note":"order shipped from warehouse )" + std::to_string(i % 13) + R"("})";
  }
  out += "]";
  return out;
}

// The array is parsed once outside the loop; each iteration passes it to crush_array with 50 and
// the terms. "failed" and "lyon" occur in the data as a status and, in other case, a city; kept->
// relies on a value being returned.
void BM_CrushArray(benchmark::State& state) {
  const std::string json = make_rows_json(static_cast<size_t>(state.range(0)));
  const tersify::Json array = *tersify::parse_json(json);
  const tersify::RelevanceTerms terms{"failed", "orders", "lyon"};
  for (auto _ : state) {
    auto kept = tersify::crush_array(array, 50, terms);
    benchmark::DoNotOptimize(kept->size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
BENCHMARK(BM_CrushArray)->Arg(1000)->Arg(10000);

// The body is built with the JsonObject API: one user message holding the whole array as a string,
// then a user question. Each iteration constructs a fresh Request from the unchanged original, so
// every apply sees the same input, while artifacts lives outside the loop and is shared across
// iterations.
void BM_JsonCrushStage(benchmark::State& state) {
  const std::string json = make_rows_json(static_cast<size_t>(state.range(0)));
  tersify::JsonObject listing;
  listing.set("role", tersify::Json::string("user"));
  listing.set("content", tersify::Json::string(json));
  tersify::JsonObject question;
  question.set("role", tersify::Json::string("user"));
  question.set("content", tersify::Json::string("Which orders from Lyon failed?"));
  tersify::JsonObject body;
  body.set("model", tersify::Json::string("claude-sonnet-4"));
  body.set("messages", tersify::Json::array({tersify::Json::object(std::move(listing)),
                                             tersify::Json::object(std::move(question))}));
  const tersify::Json original = tersify::Json::object(std::move(body));
  tersify::JsonCrushStage stage(tersify::default_config());
  std::vector<tersify::Json> artifacts;
  for (auto _ : state) {
    tersify::Request request{original, tersify::Provider::Anthropic};
    auto st = stage.apply(request, tersify::adapter_for(tersify::Provider::Anthropic), artifacts);
    benchmark::DoNotOptimize(st.has_value());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(json.size()));
}
// Only the 10000-row size runs here, matching the larger crush_array case so the two results can
// be compared.
BENCHMARK(BM_JsonCrushStage)->Arg(10000);

}  // namespace
