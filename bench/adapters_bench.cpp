// Locating texts: the driver asks for every content pointer and the editable subset
// before and after each stage, so these walks run many times per call.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "provider/request.h"

namespace tersify {
namespace {

// An Anthropic conversation of `turns` messages with text, tool_use and tool_result
// blocks, and a cache mark halfway.
Json conversation(int turns) {
  std::string text = R"({"system":"You are terse.","messages":[)";
  for (int i = 0; i < turns; ++i) {
    if (i) text += ',';
    if (i % 2 == 0) {
      text += R"({"role":"user","content":[{"type":"tool_result","content":[{"type":"text","text":"line one\nline two"}]},)"
              R"({"type":"text","text":"please continue with the next step")";
      text += i == turns / 2 ? R"(,"cache_control":{"type":"ephemeral"}}]})" : R"(}]})";
    } else {
      text += R"({"role":"assistant","content":[{"type":"text","text":"ok"},{"type":"tool_use","input":{"path":"src/a.cpp","args":["-n","42"],"opts":{"deep":{"x":"y"}}}}]})";
    }
  }
  text += "]}";
  auto r = parse_json(text);
  if (!r.ok()) std::abort();
  return std::move(r).value();
}

void BM_ContentPointers(benchmark::State& state) {
  const Json body = conversation(static_cast<int>(state.range(0)));
  const ProviderAdapter& a = adapter_for(Provider::Anthropic);
  size_t n = 0;
  for (auto _ : state) {
    auto pointers = a.content_pointers(body);
    n = pointers.size();
    benchmark::DoNotOptimize(pointers.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_ContentPointers)->Arg(20)->Arg(400);

void BM_EditablePointers(benchmark::State& state) {
  Request request{conversation(static_cast<int>(state.range(0))), Provider::Anthropic};
  const ProviderAdapter& a = adapter_for(Provider::Anthropic);
  for (auto _ : state) {
    auto pointers = editable_pointers(request, a);
    benchmark::DoNotOptimize(pointers.data());
  }
}
BENCHMARK(BM_EditablePointers)->Arg(20)->Arg(400);

void BM_StringLeafPointersDeep(benchmark::State& state) {
  std::string text;
  for (size_t i = 0; i + 1 < kJsonMaxDepth; ++i) text += R"({"k":)";
  text += R"(["a","b","c"])";
  for (size_t i = 0; i + 1 < kJsonMaxDepth; ++i) text += '}';
  auto r = parse_json(text);
  const Json value = r.ok() ? std::move(r).value() : Json();
  for (auto _ : state) {
    std::vector<ContentPointer> out;
    string_leaf_pointers(value, "/p", out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StringLeafPointersDeep);

}  // namespace
}  // namespace tersify
