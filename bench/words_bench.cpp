// Throughput of the shared word helpers on 1 MB texts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "unicode_words.h"
#include "words.h"

namespace {

using tersify::lowercase_words;

constexpr size_t kSize = 1 << 20;

// English prose with a little code, as in chat and tool output.
const std::string& english() {
  static const std::string text = [] {
    const std::string para =
        "The committee met on Tuesday morning to discuss the budget for the coming year. Most of the "
        "members agreed that the city should spend more money on public transport, and less on new roads. "
        "After a long debate (about 3.5 hours), they decided to ask the residents what they think.\n"
        "    result = client.get_user_name(user_id=42)  # returns None when it's missing\n"
        "ERROR 2024-05-01T10:22:31Z worker-3: connection refused; retrying in 5s...\n";
    std::string s;
    while (s.size() < kSize) s += para;
    s.resize(kSize);
    return s;
  }();
  return text;
}

// Several languages and scripts mixed line by line, with ASCII lines in between.
const std::string& mixed() {
  static const std::string text = [] {
    const std::string para =
        "Вчера вечером мы долго гуляли по старому городу и разговаривали о будущем.\n"
        "委员会星期二上午开会讨论明年的预算。大多数成员都同意。\n"
        "Der Ausschuss traf sich am Dienstagmorgen, um über den Haushalt zu sprechen.\n"
        "    result = client.get_user_name(user_id=42)  # returns None when missing\n"
        "Η επιτροπή συνεδρίασε την Τρίτη το πρωί για να συζητήσει.\n"
        "委員会は火曜日の朝に集まり、来年の予算について話し合いました。\n"
        "Le comité s'est réuni mardi matin pour discuter du budget de l'année prochaine.\n"
        "The committee met on Tuesday morning to discuss the budget for the coming year.\n";
    std::string s;
    while (s.size() < kSize) s += para;
    // Cut at a line end so that the text stays valid UTF-8.
    s.resize(s.rfind('\n', kSize) + 1);
    return s;
  }();
  return text;
}

void BM_LowercaseWords_English(benchmark::State& state) {
  const std::string& text = english();
  for (auto _ : state) benchmark::DoNotOptimize(lowercase_words(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LowercaseWords_English)->Unit(benchmark::kMillisecond);

void BM_LowercaseWords_Mixed(benchmark::State& state) {
  const std::string& text = mixed();
  for (auto _ : state) benchmark::DoNotOptimize(lowercase_words(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LowercaseWords_Mixed)->Unit(benchmark::kMillisecond);

// Segmentation without building the lowercased strings: on mixed text most of the cost
// of lowercase_words is allocating the words that do not fit a short string.
void BM_WordSpans_Mixed(benchmark::State& state) {
  const std::string& text = mixed();
  for (auto _ : state) benchmark::DoNotOptimize(tersify::word_spans(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WordSpans_Mixed)->Unit(benchmark::kMillisecond);

// ICU alone on the same texts, for comparison with the fast path.
void BM_IcuWordSpans_English(benchmark::State& state) {
  const std::string& text = english();
  for (auto _ : state) {
    std::vector<std::string_view> out;
    tersify::icu_word_spans(text, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuWordSpans_English)->Unit(benchmark::kMillisecond);

void BM_IcuWordSpans_Mixed(benchmark::State& state) {
  const std::string& text = mixed();
  for (auto _ : state) {
    std::vector<std::string_view> out;
    tersify::icu_word_spans(text, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IcuWordSpans_Mixed)->Unit(benchmark::kMillisecond);

void BM_ExtractTerms_English(benchmark::State& state) {
  const std::string& text = english();
  const auto& stop = tersify::stop_word_set("en");
  for (auto _ : state) benchmark::DoNotOptimize(tersify::extract_terms(text, stop));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ExtractTerms_English)->Unit(benchmark::kMillisecond);

// Detection reads 8 KB whatever the length.
void BM_StopWordsFor(benchmark::State& state) {
  const std::string& text = state.range(0) ? mixed() : english();
  for (auto _ : state) benchmark::DoNotOptimize(&tersify::stop_words_for(text));
}
BENCHMARK(BM_StopWordsFor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
