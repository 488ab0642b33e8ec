// Hostile fenced code against real code of the same language and size, through the
// whole `code` preset (skeleton and minify-code parse the block, and check what they
// rewrite), each call in a fresh process so that its peak memory is its own. Per
// grammar and hostile kind, at N and 4N bytes of code, it prints the CPU time per MB as
// a multiple of the real code's at the same size, and the call's peak resident memory
// above the process's resident size before the call, against 64 MB + 20 x the body.
// Real code's time is the least of three runs.
//
//   hostile_fence                    every kind and grammar at 100 KB and 400 KB
//   hostile_fence --size N           N and 4N bytes instead
//   hostile_fence --kinds a,b        only these kinds ("real" is always run)
//   hostile_fence --tags c,py        only these grammars
//   hostile_fence --child KIND TAG SIZE
//                                    one measured call (used by the above)
//
// Kinds: unclosed strings; interpolations opened inside each other; unclosed block
// comments; open brackets; heredoc and raw-string openers; mixed multi-byte characters
// with a bracket and a quote; one long line of all of these; Python, Ruby and shell in
// another language's fence. Real code is the test samples of the language
// (tests/data/code), repeated up to the size.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "config.h"
#include "json.h"
#include "pipeline.h"

#ifndef TERSIFY_CODE_SAMPLES
#define TERSIFY_CODE_SAMPLES "tests/data/code"
#endif

namespace {

using namespace tersify;

struct Grammar {
  const char* tag;
  const char* samples;  // directory under tests/data/code
};

constexpr Grammar kGrammars[] = {
    {"c", "c"},       {"cpp", "cpp"},      {"cs", "csharp"}, {"go", "go"},         {"java", "java"},
    {"js", "javascript"}, {"ts", "typescript"}, {"tsx", "typescript"}, {"py", "python"}, {"rb", "ruby"},
    {"rs", "rust"},   {"kt", "kotlin"},    {"swift", "swift"}, {"zig", "zig"},      {"php", "php"}};

using bench::Rng;

std::string repeated(std::string_view unit, size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

std::string mixed_line(size_t size) {
  constexpr std::string_view kPieces[] = {
      "${", "}", "}}", "/*", "(", ")", "[", "]", "{", "<", ">", "\"", "'", "`", "\u4e2d\u6587", "\u5b57",
      "\U0001F600", "\U0001F389", "\u00e9", " ", "a", "x1", "=>", ";", ",", ".", "#", "@", "\\", "$",
      ":", "?", "=", "+"};
  Rng rng(1);
  std::string out;
  while (out.size() < size) out += kPieces[rng.below(std::size(kPieces))];
  return out;
}

std::string real_code(const Grammar& g, size_t size) {
  std::string unit;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(TERSIFY_CODE_SAMPLES) + "/" + g.samples)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    // One opening tag for the whole block.
    if (std::string_view(g.tag) == "php" && !unit.empty() && text.starts_with("<?php")) text.erase(0, 5);
    unit += text;
    if (!unit.empty() && unit.back() != '\n') unit += '\n';
  }
  if (unit.empty()) return {};
  std::string out = unit;
  if (std::string_view(g.tag) == "php" && unit.starts_with("<?php")) unit.erase(0, 5);
  while (out.size() < size) out += unit;
  return out;
}

struct Kind {
  const char* name;
  std::string (*code)(const Grammar&, size_t);
};

const Kind kKinds[] = {
    {"real", real_code},
    {"string", [](const Grammar&, size_t n) { return repeated("\"", n); }},
    {"interp", [](const Grammar&, size_t n) { return repeated("$\"{`${#{\"f\"{\"\\(", n); }},
    {"comment", [](const Grammar&, size_t n) { return repeated("/*", n); }},
    {"bracket", [](const Grammar&, size_t n) { return repeated("{[(<", n); }},
    {"heredoc", [](const Grammar&, size_t n) { return repeated("<<<A\n<<~B\nr#\"\"\"\"'''@\"\n", n); }},
    {"multibyte", [](const Grammar&, size_t n) { return repeated("\u00e9\u65e5\U0001F600\u0301(\u0639{\"", n); }},
    {"line", [](const Grammar&, size_t n) { return mixed_line(n); }},
    {"mislabeled",
     [](const Grammar&, size_t n) {
       return repeated(
           "def handle(request, *args, **kw):\n"
           "    for key, value in request.items():\n"
           "        if value is None: raise KeyError(f\"{key!r} missing \u2014 \u5b57\")\n"
           "    return {k: v for k, v in kw.items() if k not in ('a', \"b\")}\n"
           "class Foo < Bar; def each(&blk) = @items.each { |x| yield x }; end\n"
           "for f in *.txt; do echo \"${f%.txt}\" >> $OUT; done\n",
           n);
     }},
};

std::string body_for(const Grammar& g, const std::string& code) {
  std::string text = "What does handle do?\n```" + std::string(g.tag) + "\n" + code + "\n```\n";
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":)";
  append_json_string(body, text);
  body += "}]}";
  return body;
}

using bench::cpu_seconds;
using bench::peak_kb;
using bench::reset_peak;
using bench::status_kb;

const Grammar* grammar_named(std::string_view tag) {
  for (const Grammar& g : kGrammars) {
    if (tag == g.tag) return &g;
  }
  return nullptr;
}

const Kind* kind_named(std::string_view name) {
  for (const Kind& k : kKinds) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

// Prints "cpu_s peak_above_kb body_bytes ok".
int child(const Kind& kind, const Grammar& g, size_t size) {
  const DenseConfig config = preset_config("code").value_or(default_config());
  (void)run_pipeline(body_for(g, "int x;\n"), Provider::OpenAi, config);  // tables built once
  const std::string body = body_for(g, kind.code(g, size));
  const uint64_t rss = status_kb("VmRSS");
  const bool reset = reset_peak();
  const double cpu0 = cpu_seconds();
  const Result<PipelineOutput> out = run_pipeline(body, Provider::OpenAi, config);
  const double cpu = cpu_seconds() - cpu0;
  const uint64_t peak = peak_kb(reset);
  std::printf("%.6f %llu %zu %d\n", cpu, static_cast<unsigned long long>(peak > rss ? peak - rss : 0),
              body.size(), out.ok() ? 1 : 0);
  if (!out.ok()) std::fprintf(stderr, "%s\n", out.error().full_text().c_str());
  return out.ok() ? 0 : 1;
}

struct Sample {
  double cpu = 0;
  double peak_mb = 0;
  double body_mb = 0;
};

std::string self_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("./hostile_fence");
}

std::optional<Sample> run_child(const Kind& kind, const Grammar& g, size_t size) {
  const std::string cmd = "'" + self_path() + "' --child " + kind.name + " " + g.tag + " " +
                          std::to_string(size) + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  Sample s;
  unsigned long long peak_kb = 0;
  size_t bytes = 0;
  int ok = 0;
  const int got = std::fscanf(p, "%lf %llu %zu %d", &s.cpu, &peak_kb, &bytes, &ok);
  pclose(p);
  if (got != 4 || ok != 1) return std::nullopt;
  s.peak_mb = static_cast<double>(peak_kb) / 1024.0;
  s.body_mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  return s;
}

std::vector<std::string> split(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    const size_t comma = std::min(s.find(',', start), s.size());
    if (comma > start) out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

int parent(size_t n, const std::vector<std::string>& kinds, const std::vector<std::string>& tags) {
  std::printf("%-11s %-6s %8s %9s %9s %8s %9s %9s\n", "kind", "lang", "bytes", "cpu s", "s/MB", "x real",
              "peak MB", "bound MB");
  double worst_time = 0, worst_memory = 0;
  std::string worst_time_case, worst_memory_case;
  bool failed = false;
  for (const std::string& tag : tags) {
    const Grammar* g = grammar_named(tag);
    if (!g) continue;
    for (const size_t size : {n, 4 * n}) {
      // Real code takes a few tens of milliseconds, where a busy machine's noise is a
      // large part: the fastest of three runs.
      std::optional<Sample> real = run_child(kKinds[0], *g, size);
      for (int run = 1; run < 3 && real; ++run) {
        const std::optional<Sample> again = run_child(kKinds[0], *g, size);
        if (again && again->cpu < real->cpu) real->cpu = again->cpu;
      }
      if (!real) {
        std::printf("%-11s %-6s %8zu failed\n", "real", g->tag, size);
        failed = true;
        continue;
      }
      const double real_per_mb = real->cpu / real->body_mb;
      for (const Kind& kind : kKinds) {
        const bool is_real = &kind == &kKinds[0];
        if (!is_real && std::find(kinds.begin(), kinds.end(), kind.name) == kinds.end()) continue;
        const std::optional<Sample> s = is_real ? real : run_child(kind, *g, size);
        if (!s) {
          std::printf("%-11s %-6s %8zu failed\n", kind.name, g->tag, size);
          failed = true;
          continue;
        }
        const double per_mb = s->cpu / s->body_mb;
        const double times = per_mb / real_per_mb;
        const double bound = 64.0 + 20.0 * s->body_mb;
        std::printf("%-11s %-6s %8zu %9.3f %9.3f %8.2f %9.1f %9.1f\n", kind.name, g->tag, size, s->cpu, per_mb,
                    times, s->peak_mb, bound);
        std::fflush(stdout);
        const std::string name = std::string(kind.name) + "/" + g->tag + "/" + std::to_string(size);
        if (!is_real && times > worst_time) worst_time = times, worst_time_case = name;
        if (s->peak_mb / bound > worst_memory) worst_memory = s->peak_mb / bound, worst_memory_case = name;
      }
    }
  }
  std::printf("worst time per MB: %.2f x real code's (%s)\n", worst_time, worst_time_case.c_str());
  std::printf("worst peak memory: %.2f x the bound (%s)\n", worst_memory, worst_memory_case.c_str());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t n = 100'000;
  std::vector<std::string> kinds, tags;
  for (const Kind& k : kKinds) kinds.emplace_back(k.name);
  for (const Grammar& g : kGrammars) tags.emplace_back(g.tag);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--child" && i + 3 < argc) {
      const Kind* kind = kind_named(argv[i + 1]);
      const Grammar* g = grammar_named(argv[i + 2]);
      if (!kind || !g) return 2;
      return child(*kind, *g, std::strtoull(argv[i + 3], nullptr, 10));
    }
    if (arg == "--size" && i + 1 < argc) {
      n = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--kinds" && i + 1 < argc) {
      kinds = split(argv[++i]);
    } else if (arg == "--tags" && i + 1 < argc) {
      tags = split(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: hostile_fence [--size N] [--kinds a,b] [--tags c,py]\n");
      return 2;
    }
  }
  return parent(n, kinds, tags);
}
