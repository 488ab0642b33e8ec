// Shortening one long tool description (about 20 KB) to the default budget.
#include <benchmark/benchmark.h>

#include <string>

#include "provider/shorten.h"

namespace {

// A realistic long description: prose, a labelled parameter list, item groups, a
// fenced example, an indented block and a tag block, repeated to the target size.
std::string make_description(size_t target_bytes) {
  // One block mixing prose, a labelled parameter list with a wrapped continuation line, note
  // items, a fenced example, an indented block and a tag block.
  const std::string block =
      "Runs a read-only SQL query against the analytics warehouse and returns the rows as "
      "JSON. Queries are limited to 30 seconds and 10,000 rows; larger results are "
      "truncated. Prefer `LIMIT` clauses and filter on `event_date` so partitions are "
      "pruned.\n\n"
      "Parameters:\n"
      "- `query`: the SQL text; only SELECT and WITH statements are accepted\n"
      "- `database`: warehouse database name, defaults to `analytics_prod`\n"
      "  (use `analytics_staging` for tests)\n"
      "- `timeout_ms`: per-query timeout in milliseconds (max 30000)\n\n"
      "Notes:\n"
      "- IMPORTANT: results are cached for five minutes per identical query.\n"
      "- Joins across databases are not supported. Use one database per call.\n\n"
      "Example:\n"
      "```sql\n"
      "SELECT event_date, count(*) AS n\n"
      "FROM events WHERE event_date >= '2024-01-01'\n"
      "GROUP BY 1 ORDER BY 1 LIMIT 100;\n"
      "```\n\n"
      "    indented output sample line one\n"
      "    indented output sample line two\n\n"
      "<warning>\nNever put credentials in the query text.\n</warning>\n\n";
  std::string out;
  while (out.size() < target_bytes) out += block;
  return out;
}

void BM_ShortenDescription(benchmark::State& state) {
  const std::string description = make_description(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    // A fresh copy of the full description is made each iteration, so every call starts from the
    // same input; the copy falls inside the timed region.
    std::string text = description;
    tersify::shorten_description(text, 300);
    benchmark::DoNotOptimize(text.data());
  }
  // Throughput is reported against the size of the description before shortening.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(description.size()));
}
// Sizes are 2048 and 20480 bytes (2 << 10 and 20 << 10).
BENCHMARK(BM_ShortenDescription)->Arg(2 << 10)->Arg(20 << 10)->Unit(benchmark::kMicrosecond);

}  // namespace
