// The ngram stage over chat requests of growing size: prose with repeated sentences,
// and a passage repeated whole (the most repeated grams per word).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <random>
#include <string>
#include <vector>

#include "config.h"
#include "json.h"
#include "provider/request.h"
#include "stages/ngram.h"
#include "stages/ngram_sa.h"

namespace {

using namespace tersify;

// Four fixed sentences, picked with `rng() % 4`, so the modulus must change if the list grows or
// shrinks; each pick is counted as 11 words toward the target.
const char* const kSentences[] = {
    "please review the quarterly financial report and summarize the key findings",
    "the integration tests must pass before we deploy the staging cluster",
    "remember to update the changelog when a public interface changes",
    "errors in the billing service are retried three times with backoff",
};

std::string prose(size_t words, bool repeat_whole) {
  // The fixed seed makes every run build the same text. In the sentence mode a smaller size's text
  // is a prefix of a larger one's, since the same draws come first.
  std::mt19937 rng(42);
  std::string out;
  if (repeat_whole) {
    std::string half;
    // Words/2 tokens drawn from 50000 values, so repeats within one half are rare and nearly every
    // repeated gram comes from the doubling; an odd count drops one word, so 1001 gives 500 + 500.
    for (size_t i = 0; i < words / 2; ++i) half += "w" + std::to_string(rng() % 50000) + " ";
    return half + half;
  }
  size_t n = 0;
  while (n < words) {
    // About one chunk in three is a known sentence, the rest eight filler tokens from 5000 values;
    // the loop stops only once the count reaches the target, so it can overshoot by up to ten
    // words.
    if (rng() % 3 == 0) {
      out += kSentences[rng() % 4];
      out += ". ";
      n += 11;
    } else {
      for (int i = 0; i < 8; ++i) out += "v" + std::to_string(rng() % 5000) + " ";
      n += 8;
    }
  }
  return out;
}

// The prose is the only large string in the body; the short system message stays the same at every
// size.
Request request_for(const std::string& text) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."},)"
                     R"({"role":"user","content":)";
  append_json_string(body, text);
  body += "}]}";
  return Request{parse_json(body).value(), Provider::OpenAi};
}

void run(benchmark::State& state, bool repeat_whole) {
  // The text and request are built once, outside the timed loop.
  const std::string text = prose(static_cast<size_t>(state.range(0)), repeat_whole);
  const Request original = request_for(text);
  DenseConfig config;
  config.ngram = true;
  NgramStage stage(config);
  // Artifacts are kept across iterations and never cleared here.
  std::vector<Json> artifacts;
  for (auto _ : state) {
    // apply works on the request it is given, so each iteration starts from a fresh copy; the
    // copy's cost is timed too.
    Request request = original;
    (void)stage.apply(request, adapter_for(Provider::OpenAi), artifacts);
    benchmark::DoNotOptimize(request);
  }
  // Throughput counts the prose bytes only, not the JSON around them.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// A document of `bytes` (sentences that recur, with filler between) pasted in two
// turns: every word of the first copy starts 31 repeated grams. Reports the process's
// peak resident size so far, which the largest size sets.
void BM_NgramDocumentTwice(benchmark::State& state) {
  // Asks for one word per five bytes, then cuts the text to at most the requested bytes; the cut
  // may fall inside a word.
  std::string doc = prose(static_cast<size_t>(state.range(0)) / 5, false);
  doc.resize(std::min(doc.size(), static_cast<size_t>(state.range(0))));
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"system","content":"Be brief."})";
  for (int turn = 0; turn < 2; ++turn) {
    body += R"(,{"role":"user","content":)";
    append_json_string(body, doc);
    body += "}";
  }
  body += "]}";
  const Request original{parse_json(body).value(), Provider::OpenAi};
  DenseConfig config;
  config.ngram = true;
  NgramStage stage(config);
  std::vector<Json> artifacts;
  for (auto _ : state) {
    Request request = original;
    (void)stage.apply(request, adapter_for(Provider::OpenAi), artifacts);
    benchmark::DoNotOptimize(request);
  }
  // Unlike run, throughput here counts the whole body, both copies included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is read as kilobytes, as Linux reports it, so dividing by 1024 gives megabytes.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_NgramRepeatedSentences(benchmark::State& state) { run(state, false); }
void BM_NgramPassageTwice(benchmark::State& state) { run(state, true); }

void BM_SuffixArray(benchmark::State& state) {
  std::mt19937 rng(1);
  // Ids come from a 2000-symbol alphabet with a fixed seed, so every run sorts the same input.
  std::vector<uint32_t> ids(static_cast<size_t>(state.range(0)));
  for (auto& x : ids) x = rng() % 2000;
  // The array is built anew each iteration; only the build is timed.
  for (auto _ : state) benchmark::DoNotOptimize(build_suffix_array(ids));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * ids.size()));
}

}  // namespace

// Each size is ten times the last, so a growth faster than linear shows up in the millisecond
// column.
BENCHMARK(BM_NgramRepeatedSentences)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NgramPassageTwice)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
// The largest size runs last, which is why its peak resident size is the one that sticks.
BENCHMARK(BM_NgramDocumentTwice)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SuffixArray)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);
