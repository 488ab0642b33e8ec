// Calls from several threads at once share nothing mutable: each must give exactly the
// result of the same call made alone.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/env_guard.h"
#include "json.h"
#include "tersify/tersify.hpp"

namespace {

using tersify::api::CompressResult;
using tersify::api::Provider;

// One compress request. An unset provider or preset is passed to `compress` as absent.
struct Call {
  std::string input;
  std::optional<Provider> provider;
  std::optional<std::string> preset;
};

// Builds `n` log lines, plus an ERROR line whenever `i % 17 == 0`, so `n = 120` adds 8 (i = 0, 17,
// …, 119). `"\\n"` is a backslash then `n`, a JSON newline escape, because the text is spliced
// inside a JSON string value.
std::string log_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    s += "2024-05-01T10:00:" + std::to_string(10 + i % 50) + "Z INFO worker-" + std::to_string(i % 3) +
         " processed batch " + std::to_string(i) + " in 12ms\\n";
    if (i % 17 == 0) s += "2024-05-01T10:01:00Z ERROR worker-1 failed to connect to db: timeout\\n";
  }
  return s;
}

// The raw literals keep their backslashes, so the quotes come out as `\"` and the whole array can
// sit inside a JSON string. The score is `i*7 % 100`; for example `i = 15` gives 5.
std::string json_table(int n) {
  std::string s = "[";
  for (int i = 0; i < n; ++i) {
    if (i) s += ",";
    s += R"({\"id\":)" + std::to_string(i) + R"(,\"name\":\"user)" + std::to_string(i) +
         R"(\",\"active\":true,\"score\":)" + std::to_string(i * 7 % 100) + "}";
  }
  return s + "]";
}

// Paragraphs are separated by an escaped `\n\n`, for the same JSON embedding as `log_lines`.
std::string prose(int paragraphs) {
  std::string s;
  for (int i = 0; i < paragraphs; ++i) {
    s += "Paragraph " + std::to_string(i) +
         " explains how the cache layer keeps hot keys in memory and evicts cold keys after a while. "
         "The eviction policy is least recently used, and the budget is fixed at startup.\\n\\n";
  }
  return s;
}

// Eight requests across chat, messages, contents and input/instructions body shapes. The last is
// cut off after `"messages": [`, so it cannot be complete JSON; the test at the end expects
// exactly seven successes.
std::vector<Call> calls() {
  std::vector<Call> v;
  v.push_back({R"({"model":"gpt-4o","messages":[{"role":"system","content":"You are a coding agent."},)"
               R"({"role":"user","content":"Why does the job fail?"},)"
               R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
               R"("function":{"name":"read_log","arguments":"{}"}}]},)"
               R"({"role":"tool","tool_call_id":"c1","content":")" +
                   log_lines(120) + R"("}],)"
                                    R"("tools":[{"type":"function","function":{"name":"read_log",)"
                                    R"("description":"Reads the job log.","parameters":{"type":"object","properties":{}}}}]})",
               std::nullopt, "agent"});
  v.push_back({R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":"Answer briefly.",)"
               R"("messages":[{"role":"user","content":"Summarise these users: )" +
                   json_table(40) + R"("}]})",
               Provider::Anthropic, "aggressive"});
  v.push_back({R"({"contents":[{"role":"user","parts":[{"text":")" + prose(30) +
                   R"(What is the eviction policy?"}]}]})",
               Provider::Google, "rag"});
  // Inside these raw literals `\n` stays a two-character JSON escape, so the code block is valid
  // JSON text.
  v.push_back({R"({"model":"gpt-4.1","instructions":"Be concise.","input":[{"role":"user","content":"Review:\n```python\n)" +
                   std::string(R"(def f(x):\n    y = x + 1\n    return y\n\ndef g(a, b):\n    return a * b\n)") +
                   R"(```\nIs f correct?"}]})",
               std::nullopt, "code"});
  v.push_back({R"({"model":"gpt-4o-mini","messages":[{"role":"system","content":"Be helpful."},)"
               R"({"role":"user","content":")" +
                   log_lines(60) + log_lines(60) + R"("}]})",
               Provider::OpenAi, std::nullopt});
  v.push_back({R"({"model":"claude-3-5-haiku","max_tokens":200,"system":"Use tools.",)"
               R"("tools":[{"name":"b_tool","description":"Second.","input_schema":{"type":"object"}},)"
               R"({"name":"a_tool","description":"First.","input_schema":{"type":"object"}}],)"
               R"("messages":[{"role":"user","content":"Call a tool."}]})",
               std::nullopt, "cache"});
  v.push_back({R"({"model":"o3","messages":[{"role":"system","content":"Think."},)"
               R"({"role":"user","content":"Prove that 2+2=4."}]})",
               std::nullopt, "Reasoning"});
  // The truncated body: its result, whatever it is, must also be reproduced identically under
  // concurrency.
  v.push_back({R"({"model": "gpt-4o", "messages": [)", std::nullopt, std::nullopt});
  return v;
}

// The `string_view` points into `c.preset`, which outlives the call because `c` is held by
// reference for its whole duration.
CompressResult run(const Call& c) {
  std::optional<std::string_view> preset;
  if (c.preset) preset = *c.preset;
  return tersify::api::compress(c.input, c.provider, preset);
}

// Reads the whole fixture in binary mode, so line endings and bytes are kept exactly.
std::string read_data(const char* name) {
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The returned text is spliced directly after `"content":` with no added quotes, so it must be a
// complete JSON string literal.
std::string json_quoted(std::string_view s) {
  std::string out;
  tersify::append_json_string(out, s);
  return out;
}

// Bodies of every provider shape around real files: a man page, Markdown, a log, code, a
// diff, a schema.
std::vector<std::pair<std::string, Provider>> real_bodies() {
  // Fixture files are read once here and then embedded, sometimes concatenated, into five request
  // bodies.
  const std::string man = read_data("ngram/tmux-options.1.txt");
  const std::string md = read_data("markdown/node-path.md");
  const std::string log = read_data("toolout/apt-history.log");
  const std::string py = read_data("code/python/contextlib_managers.py");
  const std::string go = read_data("code/go/socket.go");
  const std::string diff = read_data("lossless/toolout-keep-lines.diff");
  const std::string yaml = read_data("lossless/gateway-security-policy.schema.yaml");
  // Body order matters: the first test recovers a body's index from a call index, so this order is
  // the one reported in failures.
  return {
      {R"({"model":"gpt-4o","messages":[{"role":"system","content":"Answer from the manual."},)"
      R"({"role":"user","content":)" + json_quoted(man) +
          R"(},{"role":"user","content":"Which option sets the status line?"}]})",
       Provider::OpenAi},
      {R"({"model":"claude-sonnet-4-5","max_tokens":512,"system":"Be brief.","messages":[)"
      R"({"role":"user","content":[{"type":"text","text":)" + json_quoted(md) +
          R"(}]},{"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"read_log",)"
          R"("input":{}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"t1",)"
          R"("content":)" + json_quoted(log) + R"(},{"type":"text","text":"What was removed?"}]}]})",
       Provider::Anthropic},
      {R"({"contents":[{"role":"user","parts":[{"text":)" + json_quoted(md + "\n" + man) +
           R"(},{"text":"How is a path joined?"}]}]})",
       Provider::Google},
      {R"({"model":"gpt-4.1","instructions":"Review code.","input":[{"role":"user","content":)" +
           json_quoted("```python\n" + py + "```\nand\n```go\n" + go + "```\nAny bugs?") + "}]}",
       Provider::OpenAi},
      {R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Apply it."},)"
      R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
      R"("function":{"name":"shell","arguments":"{\"cmd\":\"git diff\"}"}}]},)"
      R"({"role":"tool","tool_call_id":"c1","content":)" + json_quoted(diff + yaml) + "}]}",
       Provider::OpenAi},
  };
}

// Five bodies times nine presets gives 45 calls. Every call must succeed serially before any
// thread runs, so mismatches cannot come from error paths.
TEST(ConcurrencyTest, SixteenThreadsOverRealBodiesUnderEveryPreset) {
  // Declared first so the environment stays cleared until every thread has joined.
  tersify::testing_env::NoConfigEnvironment env;
  const char* const presets[] = {"safe",      "lossless", "auto",  "cache",     "reasoning",
                                 "rag",       "code",     "agent", "aggressive"};
  std::vector<Call> cs;
  for (const auto& [body, provider] : real_bodies()) {
    for (const char* preset : presets) cs.push_back({body, provider, preset});
  }
  // The serial results are fully built before the threads start. Threads only read `cs` and
  // `serial`, and each writes only its own `mismatched[t]`, so no locking is needed.
  std::vector<CompressResult> serial;
  for (const Call& c : cs) {
    serial.push_back(run(c));
    ASSERT_TRUE(std::holds_alternative<tersify::api::CompressOutput>(serial.back()))
        << *c.preset << ": " << std::get<tersify::api::TersifyError>(serial.back()).text;
  }

  constexpr int kThreads = 16;
  constexpr size_t kCalls = 200;
  std::vector<std::vector<size_t>> mismatched(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Threads start apart and step differently, so unlike calls overlap.
      const size_t step = 1 + static_cast<size_t>(t) % 5;
      for (size_t k = 0; k < kCalls; ++k) {
        // For example, `t = 3` has step 4 and visits 21, 25, 29, … modulo 45.
        const size_t i = (static_cast<size_t>(t) * 7 + k * step) % cs.size();
        if (!(run(cs[i]) == serial[i])) mismatched[t].push_back(i);
      }
    });
  }
  // All threads must join before `mismatched` is read.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (size_t i : mismatched[t]) {
      // Calls were pushed body-major, so `i / 9` is the body and `i % 9` the preset. For example,
      // `i = 20` means body 2 under preset "auto".
      ADD_FAILURE() << "thread " << t << ": " << *cs[i].preset << " on body " << i / std::size(presets);
    }
  }
}

// Eight threads each run the eight requests four times from a shifted start. Every result,
// failures included, must equal the serial one.
TEST(ConcurrencyTest, EightThreadsMatchSerialResults) {
  tersify::testing_env::NoConfigEnvironment env;
  const std::vector<Call> cs = calls();
  std::vector<CompressResult> serial;
  for (const Call& c : cs) serial.push_back(run(c));
  // The requests must exercise the pipeline, not only fail.
  int succeeded = 0;
  // The `bool` adds as 0 or 1.
  for (const auto& r : serial) succeeded += std::holds_alternative<tersify::api::CompressOutput>(r);
  // Seven of the eight requests must succeed; only the truncated body may fail.
  ASSERT_EQ(succeeded, 7);

  constexpr int kThreads = 8;
  constexpr int kRounds = 4;
  // Each thread appends only to its own vector.
  std::vector<std::vector<CompressResult>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (size_t i = 0; i < cs.size(); ++i) {
          // Each thread starts at a different request so different calls overlap.
          got[t].push_back(run(cs[(i + t) % cs.size()]));
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  for (int t = 0; t < kThreads; ++t) {
    // Each thread makes 4 × 8 = 32 calls.
    ASSERT_EQ(got[t].size(), cs.size() * kRounds);
    for (size_t k = 0; k < got[t].size(); ++k) {
      // This inverts the `(i + t) % n` rotation used in the thread. For example, `t = 3`, `k = 13`
      // gives `13 % 8 = 5` and then `(5 + 3) % 8 = 0`.
      size_t i = (k % cs.size() + t) % cs.size();
      EXPECT_TRUE(got[t][k] == serial[i]) << "thread " << t << ", request " << i;
    }
  }
}

}  // namespace
