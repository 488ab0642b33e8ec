// JSON texts as tools and agents pass them around, for tests of stages that must not
// turn a JSON text into something that no longer parses.
#pragma once

#include <cstddef>
#include <string>

namespace tersify::json_samples {

// `n` issues of a tracker as a search tool returns them, pretty-printed.
inline std::string issue_rows(size_t n) {
  const char* const states[] = {"open", "closed"};
  const char* const titles[] = {
      "Build fails on arm64 with linker error", "Docs: clarify the retry option",
      "Crash when the config file is empty", "Flaky test in the cache suite", "Support Node 22"};
  std::string out = "[\n";
  for (size_t i = 0; i < n; ++i) {
    out += "  {\n    \"number\": " + std::to_string(4100 + i) + ",\n    \"title\": \"" +
           titles[i % 5] + "\",\n    \"state\": \"" + states[i % 3 == 0] + "\",\n" +
           "    \"labels\": [\"triage\", \"area/" + std::to_string(i % 7) + "\"],\n" +
           "    \"comments\": " + std::to_string((i * 37) % 23) + "\n  }" +
           (i + 1 < n ? ",\n" : "\n");
  }
  return out + "]\n";
}

// Arguments of a function call that edits a file: 154 lines.
inline std::string edit_arguments() {
  std::string out = "{\n  \"path\": \"src/server/routes.ts\",\n  \"edits\": [\n";
  for (int i = 0; i < 30; ++i) {
    out += "    {\n      \"line\": " + std::to_string(12 + i * 9) +
           ",\n      \"old\": \"app.get('/v1/items/" + std::to_string(i) +
           "', handler)\",\n      \"new\": \"app.get('/v2/items/" + std::to_string(i) +
           "', auth, handler)\"\n    }" + (i + 1 < 30 ? ",\n" : "\n");
  }
  return out + "  ],\n  \"dry_run\": false\n}";
}

// Structured log records, pretty-printed; one record in nine is an error.
inline std::string log_records(size_t n) {
  std::string out = "{\"records\": [\n";
  for (size_t i = 0; i < n; ++i) {
    out += "  {\"ts\": \"2024-05-01T10:00:" + std::to_string(10 + i % 50) +
           "Z\",\n   \"level\": \"" + (i % 9 == 0 ? "error" : "info") +
           "\",\n   \"msg\": \"request " + std::to_string(i) + " served in " +
           std::to_string(3 + i % 17) + " ms\"}" + (i + 1 < n ? ",\n" : "\n");
  }
  return out + "]}";
}

// A package-lock.json of `n` packages.
inline std::string package_lock(size_t n) {
  std::string out =
      "{\n  \"name\": \"web\",\n  \"version\": \"1.0.0\",\n  \"lockfileVersion\": 3,\n"
      "  \"requires\": true,\n  \"packages\": {\n";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "pkg-" + std::to_string(i);
    out += "    \"node_modules/" + name + "\": {\n      \"version\": \"1." + std::to_string(i % 9) +
           ".0\",\n      \"resolved\": \"https://registry.npmjs.org/" + name + "/-/" + name +
           "-1.0.0.tgz\",\n      \"integrity\": \"sha512-" + std::string(40, 'A' + i % 26) +
           "==\"\n    }" + (i + 1 < n ? ",\n" : "\n");
  }
  return out + "  }\n}\n";
}

// A pretty-printed thread of replies nested `depth` levels.
inline std::string reply_thread(size_t depth) {
  std::string head, tail;
  for (size_t i = 0; i < depth; ++i) {
    const std::string pad(i % 40, ' ');
    head += pad + "{\n" + pad + " \"author\": \"user" + std::to_string(i) + "\",\n" + pad +
            " \"body\": \"Agreed, see the build log of run " + std::to_string(i) + ".\",\n" + pad +
            " \"replies\": [\n";
    tail = pad + " ]\n" + pad + "}\n" + tail;
  }
  return head + tail;
}

// Spans of a request trace nested `depth` levels, pretty-printed; each holds a short
// array of equal items, so it has runs of equal lines.
inline std::string trace_tree(size_t depth) {
  std::string head, tail;
  for (size_t i = 0; i < depth; ++i) {
    const std::string pad(i % 40, ' ');
    head += pad + "{\n" + pad + " \"span\": " + std::to_string(i) + ",\n" + pad +
            " \"status\": \"ok\",\n" + pad + " \"retries\": [\n" + pad + "  0,\n" + pad +
            "  0,\n" + pad + "  0\n" + pad + " ],\n" + pad + " \"child\":\n";
    tail = pad + "}\n" + tail;
  }
  return head + "null\n" + tail;
}

// A discussion nested `depth` levels, each reply quoting the same sentence (with
// fullwidth quotation marks), pretty-printed with one space per level.
inline std::string prose_thread(size_t depth) {
  std::string head, tail;
  for (size_t i = 0; i < depth; ++i) {
    const std::string pad(i % 40, ' ');
    head += pad + "{\n" + pad + " \"author\": \"user" + std::to_string(i) + "\",\n" + pad +
            " \"body\": \"I think the failing build is caused by the cache key that the release "
            "pipeline computes from the \uff02lockfile\uff02 (reply " +
            std::to_string(i) + ")\",\n" + pad + " \"replies\": [\n";
    tail = pad + " ]\n" + pad + "}\n" + tail;
  }
  return head + tail;
}

}  // namespace tersify::json_samples
