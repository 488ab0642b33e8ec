// The parse bound on hostile code, for every grammar: each parse of a hostile text of
// N and of 4N bytes, with the fraction of its bound it used (`used`, 1 or more when it
// was given up on; `memory`, the most it held against its memory bound) and whether it
// gave a tree. The bound is counted, never timed, so
// the time it takes to reach it is what this measures: no grammar should take much
// longer than the others on the same text.
//
// Texts: one long line mixing what opens and closes strings, templates, comments and
// blocks with CJK and emoji ("line"); the same cut into short lines ("lines"); one short
// mix of them repeated ("unit"); interpolated strings opened inside each other
// ("nested"); Python, Ruby and shell-like code in a fence of another language
// ("mislabeled").
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "stages/lang_spec.h"

namespace {

using namespace tersify;

constexpr const char* kTags[] = {"c",  "cpp",  "cs",    "go",   "java",  "js",  "ts",  "tsx",
                                 "py", "rb",   "rs",    "kt",   "swift", "zig", "php"};

using bench::Rng;

constexpr std::string_view kPieces[] = {
    "${", "}", "}}", "/*", "(", ")", "[", "]", "{", "<", ">", "\"", "'", "`", "\u4e2d\u6587", "\u5b57",
    "\U0001F600", "\U0001F389", "\u00e9", " ", "a", "x1", "=>", ";", ",", ".", "#", "@", "\\", "$",
    ":", "?", "=", "+"};

std::string hostile_line(size_t size, uint64_t seed, size_t line_length) {
  Rng rng(seed);
  std::string out;
  size_t column = 0;
  while (out.size() < size) {
    const std::string_view piece = kPieces[rng.below(std::size(kPieces))];
    out += piece;
    column += piece.size();
    if (line_length && column >= line_length) {
      out += '\n';
      column = 0;
    }
  }
  return out;
}

std::string mislabeled(size_t size) {
  constexpr std::string_view kUnit =
      "def handle(request, *args, **kw):\n"
      "    for key, value in request.items():\n"
      "        if value is None: raise KeyError(f\"{key!r} missing \u2014 \u5b57\")\n"
      "    return {k: v for k, v in kw.items() if k not in ('a', \"b\")}\n"
      "class Foo < Bar; def each(&blk) = @items.each { |x| yield x }; end\n"
      "for f in *.txt; do echo \"${f%.txt}\" >> $OUT; done\n";
  std::string out;
  while (out.size() < size) out += kUnit;
  return out;
}

std::string repeated(std::string_view unit, size_t size) {
  std::string out;
  while (out.size() < size) out += unit;
  return out;
}

std::string text_for(int kind, size_t size) {
  switch (kind) {
    case 0: return hostile_line(size, 1, 0);
    case 1: return hostile_line(size, 2, 80);
    case 2: return repeated("{[(<\"'`${}}/*\u4e2d\U0001F600", size);
    case 3: return repeated("$\"{", size);
    default: return mislabeled(size);
  }
}

constexpr const char* kKinds[] = {"line", "lines", "unit", "nested", "mislabeled"};

void BM_HostileParse(benchmark::State& state, const char* tag, int kind) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string code = text_for(kind, size);
  const LangSpec& spec = *lang_spec_for_tag(tag);
  const ParseLimits limits = parse_limits_for(code.size());
  ParseUse use;
  bool parsed = false;
  for (auto _ : state) {
    use = ParseUse{};
    parsed = parse_fence_code_within(spec, code, limits, &use).has_value();
  }
  state.counters["used"] = static_cast<double>(use.work) / static_cast<double>(limits.work);
  state.counters["reads"] = static_cast<double>(use.reads) / static_cast<double>(limits.reads);
  state.counters["memory"] = static_cast<double>(use.memory) / static_cast<double>(limits.memory);
  state.counters["tree"] = parsed ? 1 : 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * code.size()));
}

// 100 KB and 400 KB: N and 4N, the size of the longest hostile line of a request.
int register_all() {
  for (int kind = 0; kind < static_cast<int>(std::size(kKinds)); ++kind) {
    for (const char* tag : kTags) {
      benchmark::RegisterBenchmark((std::string("BM_HostileParse/") + kKinds[kind] + "/" + tag).c_str(),
                                   BM_HostileParse, tag, kind)
          ->Arg(100'000)
          ->Arg(400'000)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace
