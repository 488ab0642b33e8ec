/*
 * Tests the tool-output stage, which shortens long texts in conversation turns and normalizes
 * short ones. The helpers build an Anthropic request from texts that alternate between user and
 * assistant, run ToolOutputStage::apply on it, and read each message's content back as a string.
 * Synthetic build logs come from build_log, and their failure lines decide the summary header the
 * stage writes. The cases cover shape fingerprints, summary headers, repeated and cache-frozen
 * texts, and context terms taken from short turns. They also cover dispatch by kind,
 * fence-preserving cuts, the generated-file note around the last user turn, full pipeline runs and
 * time limits on pathological inputs.
 */
#include "stages/toolout/toolout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "stages/toolout/fence_check.h"
#include "stages/toolout/signals.h"

namespace tersify {
namespace {

// Default config with only the toolout stage switched on; tests that tune the line cap or the mode
// start from this.
DenseConfig toolout_config() {
  DenseConfig c = default_config();
  c.toolout = true;
  return c;
}

// An Anthropic request whose turns hold `texts`, alternating user and assistant.
Request request_with(const std::vector<std::string>& texts) {
  return Request{anthropic_chat(texts), Provider::Anthropic};
}

std::vector<std::string> texts_of(const Request& request) {
  std::vector<std::string> out;
  // The request must hold a "messages" array: both get results are dereferenced unchecked.
  for (const Json& m : request.body.get("messages")->as_array()) {
    const Json* content = m.get("content");
    // String content comes back as it is, but array content (blocks such as cache_control texts)
    // only as its JSON dump, so tests of block content read the body directly.
    out.push_back(content->is_string() ? content->as_string() : content->dump());
  }
  return out;
}

std::vector<std::string> run_stage(const DenseConfig& config, const std::vector<std::string>& texts) {
  Request request = request_with(texts);
  std::vector<Json> artifacts;
  ToolOutputStage stage(config);
  // Every run here must end with no status and no artifacts; the rewritten texts are then read
  // back from the request.
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  EXPECT_TRUE(artifacts.empty());
  return texts_of(request);
}

// A build log: `n` lines with failures on the given lines; `salt` changes the numbers.
std::string build_log(int n, const std::vector<int>& failures, int salt = 0) {
  // Line i names units[i % 6] and units[(i / 6) % 6], so the unit pair repeats every 36 lines.
  const char* const units[] = {"parser", "lexer", "codegen", "linker", "optimizer", "runtime"};
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (std::find(failures.begin(), failures.end(), i) != failures.end()) {
      out += "error: test case " + std::to_string(i + salt) + " failed\n";
    } else {
      out += "[" + std::to_string(i + salt) + "/" + std::to_string(n) + "] INFO building " +
             units[i % 6] + " object " + units[(i / 6) % 6] + ".o\n";
    }
  }
  return out;
}

TEST(ShapeFingerprintTest, VariablePartsDoNotCount) {
  // Numbers and hex ids do not count, so 12 vs 7 and 0xdeadbeef vs 0x1 match, but the unit word
  // does count: "ms" and "s" differ.
  EXPECT_EQ(shape_fingerprint("took 12 ms\nid 0xdeadbeef\n"), shape_fingerprint("took 7 ms\nid 0x1\n"));
  EXPECT_NE(shape_fingerprint("took 12 ms\n"), shape_fingerprint("took 12 s\n"));
  // Line boundaries count.
  EXPECT_NE(shape_fingerprint("a\nb"), shape_fingerprint("ab"));
  // The empty text and a single newline differ, so even an empty final line is part of the shape.
  EXPECT_NE(shape_fingerprint(""), shape_fingerprint("\n"));
}

TEST(ToolOutputStageTest, ShortensLongTextsOnly) {
  const std::string log = build_log(80, {12, 50});
  const std::string short_log = build_log(19, {3, 5, 7});
  const std::vector<std::string> out = run_stage(toolout_config(), {short_log, log, "ok"});
  EXPECT_EQ(out[0], short_log);  // below toolout_min_lines, whatever its kind
  // With error lines present the header announces that only errors follow.
  EXPECT_TRUE(out[1].starts_with("[log: 80 lines \u2014 2 error(s), 0 warning(s); errors-only below]"))
      << out[1];
  EXPECT_EQ(out[2], "ok");
}

TEST(ToolOutputStageTest, ShortTextsAreNormalized) {
  const std::vector<std::string> out =
      run_stage(toolout_config(), {"\x1b[32mPASS\x1b[0m 3 tests\r\n", "plain"});
  EXPECT_EQ(out[0], "PASS 3 tests\n");
  EXPECT_EQ(out[1], "plain");
}

TEST(ToolOutputStageTest, RepeatedShapesAreOnlyNormalized) {
  const std::string first = build_log(80, {12, 50});
  // Same shape as first, since only the numbers moved, so the stage treats it as a repeat and
  // leaves it unchanged while the first copy is summarized.
  const std::string second = build_log(80, {12, 50}, 1000);
  const std::vector<std::string> out = run_stage(toolout_config(), {first, second});
  EXPECT_NE(out[0], first);
  EXPECT_TRUE(out[0].starts_with("[log: "));
  EXPECT_EQ(out[1], second);
}

TEST(ToolOutputStageTest, RepeatOfAFrozenTextIsOnlyNormalized) {
  const std::string first = build_log(80, {12, 50});
  const std::string second = build_log(80, {12, 50}, 1000);
  // The appended tail has no number and makes 81 lines, so this text's shape differs from the
  // others and it is shortened; the header below counts the 81.
  const std::string other = build_log(80, {30, 40}) + "tail without a number\n";
  // Built by hand so that the first turn is a block array whose text carries cache_control, which
  // freezes it.
  std::string body = R"({"model":"claude-sonnet-4","messages":[{"role":"user","content":[{"type":"text","text":)";
  append_json_string(body, first);
  body += R"(,"cache_control":{"type":"ephemeral"}}]},{"role":"assistant","content":)";
  append_json_string(body, second);
  body += R"(},{"role":"user","content":)";
  append_json_string(body, other);
  body += "}]}";
  Request request{parse(body), Provider::Anthropic};
  std::vector<Json> artifacts;
  ToolOutputStage stage(toolout_config());
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::Anthropic), artifacts).has_value());
  const auto& messages = request.body.get("messages")->as_array();
  // The frozen text stays byte for byte, and the second text, which shares its shape, is left as
  // it is too.
  EXPECT_EQ(messages[0].get("content")->as_array()[0].get("text")->as_string(), first);
  EXPECT_EQ(messages[1].get("content")->as_string(), second);
  EXPECT_TRUE(messages[2].get("content")->as_string().starts_with("[log: 81 lines"));
}

TEST(ToolOutputStageTest, ShortTextsFeedContextTerms) {
  // A long log without failure lines: the line that mentions what the user asked
  // about outranks the others.
  std::vector<std::string> lines;
  // Each line gets its own three words, so no line outranks another except by matching the user's
  // question.
  for (int i = 0; i < 60; ++i) {
    const std::string w = "w" + std::to_string(i);
    lines.push_back("INFO entry " + w + "a " + w + "b " + w + "c");
  }
  lines[37] = "INFO entry about the flaky widget";
  std::string listing;
  for (const std::string& l : lines) listing += l + "\n";
  DenseConfig config = toolout_config();
  config.toolout_max_lines = 5;
  config.toolout_template = false;
  const std::vector<std::string> asked_log =
      run_stage(config, {"why is the widget flaky?", listing});
  const std::vector<std::string> plain_log = run_stage(config, {"hello there", listing});
  EXPECT_NE(asked_log[1].find("flaky widget"), std::string::npos) << asked_log[1];
  EXPECT_EQ(plain_log[1].find("flaky widget"), std::string::npos) << plain_log[1];
}

TEST(ToolOutputStageTest, DispatchByKind) {
  // 4 header lines plus 40 body lines make the 44 lines counted in the expectation below.
  std::string diff = "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,40 +1,40 @@\n";
  for (int i = 0; i < 40; ++i) diff += (i == 20 ? "+changed line here\n" : " unchanged context line " + std::to_string(i) + "\n");
  std::string grep;
  // 60 grep hits over three files with the same text after the line number; the output must carry
  // a "[×" repeat marker.
  for (int i = 0; i < 60; ++i) grep += "src/f" + std::to_string(i % 3) + ".c:" + std::to_string(i + 1) + ":    call_site();\n";
  std::string lock = "# yarn lockfile v1\n";
  // One header line plus 30 two-line entries gives the 61 lines in the expected note; the note
  // also carries the full character count.
  for (int i = 0; i < 30; ++i) lock += "pkg" + std::to_string(i) + "@^1.0.0:\n  version \"1.0.0\"\n";
  DenseConfig config = toolout_config();
  // Surrounding spaces and a capital letter in the mode; every expectation below holds with this
  // spelling.
  config.toolout_mode = " Aggressive ";
  // Turns alternate, so the lockfile at index 2 is an earlier user turn and the question at index
  // 4 is the last one; the lockfile therefore gets the whole-text note.
  const std::vector<std::string> out = run_stage(config, {diff, grep, lock, "Done.", "Which pin is old?"});
  EXPECT_TRUE(out[0].starts_with("[tersify: showing 5 of 44 lines")) << out[0];
  EXPECT_NE(out[1].find("[\u00d7"), std::string::npos) << out[1];
  EXPECT_EQ(out[2], "[generated file elided: 61 lines, ~" + std::to_string(lock.size()) + " chars]");
}

// A README pasted into a turn or read by a tool is cut like any other text, but its
// fenced code is kept whole or dropped whole: lines cut out of it no longer parse.
// Listings that only quote fences are cut line by line.
TEST(ToolOutputStageTest, FencedCodeIsKeptWholeOrDropped) {
  // Ten header lines plus twelve five-line functions make a block longer than the cut budget.
  std::string code =
      "import argparse\nimport json\nimport sys\n\n\ndef load(path):\n"
      "    with open(path, encoding=\"utf-8\") as f:\n        return json.load(f)\n\n\n";
  for (int i = 0; i < 12; ++i) {
    code += "def check_" + std::to_string(i) + "(config):\n    if \"key_" + std::to_string(i) +
            "\" not in config:\n        raise KeyError(\"key_" + std::to_string(i) + "\")\n\n";
  }
  code += "if __name__ == \"__main__\":\n    main(sys.argv[1:])";
  const std::string intro =
      "# confcheck\n\nValidates JSON configuration files before a deploy.\n\n## Usage\n\n"
      "Install it with pip, then run it on each file:\n\n";
  const std::string outro = "\n\n## License\n\nMIT. See LICENSE for details.\n";
  std::string quoting;  // grep results over markdown files
  for (int i = 0; i < 90; ++i) {
    // 90 lines that each quote a fence opener, alternating bare ``` and ```python, so
    // fence-looking lines never pair into a block.
    quoting += "docs/guide" + std::to_string(i % 9) + ".md:" + std::to_string(10 + i) +
               (i % 2 ? ":```\n" : ":```python\n");
  }
  std::string listing;
  // 60 lines with no fences: plain line-by-line cutting.
  for (int i = 0; i < 60; ++i) listing += "-rw-r--r-- 1 root root 4096 part" + std::to_string(i) + ".bin\n";
  struct Case {
    const char* name;
    std::string text;
    size_t whole_blocks;
  };
  // The README's one block is longer than the budget: it goes whole behind a marker.
  const Case cases[] = {
      {"backtick fence", intro + "```python\n" + code + "\n```" + outro, 0},
      {"indented tilde fence", intro + "  ~~~python\n" + code + "\n  ~~~" + outro, 0},
      {"code that writes fences in its strings",
       intro + "```rust\nfn render(out: &mut String, body: &str) {\n"
               "    out.push_str(\"```text\\n\");\n    out.push_str(body);\n"
               "    out.push_str(\"\\n```\\n\");\n}\n" + code + "\n```" + outro,
       0},
      {"grep results quoting fences", quoting, 0},
      {"listing without fences", listing, 0},
      {"a rule of tildes closes nothing", "~~~~~~~~~~\n" + listing, 0},
  };
  for (const Case& c : cases) {
    // The text sits at index 0, the only user turn, with the question as the assistant turn after
    // it.
    const std::vector<std::string> out = run_stage(toolout_config(), {c.text, "What does it check?"});
    // A shorter output proves the text was cut and not just passed through.
    EXPECT_LT(out[0].size(), c.text.size()) << c.name;
    // An empty list from fence_check::problems, which compares the original with the cut text, is
    // the pass condition for fences.
    EXPECT_TRUE(fence_check::problems(c.text, out[0]).empty()) << c.name << "\n" << out[0];
    // Every case expects 0 blocks kept whole: the README block exceeds the budget, and the other
    // cases have no real block.
    EXPECT_EQ(fence_check::whole_blocks(c.text, out[0]), c.whole_blocks) << c.name << "\n" << out[0];
  }
}

std::string read_data(const std::string& name) {
  // Binary mode keeps line endings as they are in the file; a missing file fails the test and
  // yields an empty string.
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/toolout/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A user pastes a log with one very long line (which makes it look generated) and
// asks about it. The whole-text note would swallow the question; the log is still
// shortened like any other text.
const char kAptQuestion[] = "Why did the configure step run twice?";

// The question follows the log after a newline, so it is the final line of the pasted text.
std::string pasted_apt_log() { return read_data("apt-history.log") + "\n" + kAptQuestion; }

TEST(ToolOutputStageTest, GeneratedFileNoteSparesTheLastUserTurn) {
  const std::string pasted = pasted_apt_log();
  const std::string note_start = "[generated file elided: ";
  // The same text in an earlier turn is still replaced by the note.
  const std::vector<std::string> earlier = run_stage(toolout_config(), {pasted, "Seen.", "And now?"});
  EXPECT_TRUE(earlier[0].starts_with(note_start)) << earlier[0].substr(0, 80);
  // Here the pasted text is at index 2, the last user turn: it is shortened, but its final
  // question line must remain.
  const std::vector<std::string> last = run_stage(toolout_config(), {"Hi.", "Hello.", pasted});
  EXPECT_TRUE(last[2].ends_with(kAptQuestion)) << last[2].substr(0, 80);
  EXPECT_NE(last[2], pasted);  // folded like any long listing
  EXPECT_EQ(last[2].find(note_start), std::string::npos);

  // Without any numbered user turn, the turnless texts stand for it, as in the quality
  // gate: a Responses "input" string is the user's message.
  std::string body = R"({"model":"gpt-4o","instructions":"Answer briefly.","input":)";
  append_json_string(body, pasted);
  body += "}";
  Request request{parse(body), Provider::OpenAi};
  std::vector<Json> artifacts;
  ToolOutputStage stage(toolout_config());
  EXPECT_FALSE(stage.apply(request, adapter_for(Provider::OpenAi), artifacts).has_value());
  EXPECT_TRUE(request.body.get("input")->as_string().ends_with(kAptQuestion));

  // A tool's result filed under the last user turn is tool output: it still gets the note.
  std::string log;
  // The log is encoded once as a JSON string literal and spliced into each body below.
  append_json_string(log, read_data("apt-history.log"));
  struct ToolCase {
    Provider provider;
    std::string body;
    const char* pointer;
  };
  // Both bodies place the tool result inside the last user turn; pointer addresses the result
  // string in each format.
  const ToolCase tool_cases[] = {
      {Provider::Anthropic,
       R"({"model":"claude-sonnet-4","messages":[{"role":"user","content":"Why did configure run twice?"},)"
       R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"read_file",)"
       R"("input":{"path":"/var/log/apt/history.log"}}]},)"
       R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":)" + log + "}]}]}",
       "/messages/2/content/0/content"},
      {Provider::Google,
       R"({"contents":[{"role":"user","parts":[{"text":"Why did configure run twice?"}]},)"
       R"({"role":"model","parts":[{"functionCall":{"name":"read_file","args":{"path":"history.log"}}}]},)"
       R"({"role":"user","parts":[{"functionResponse":{"name":"read_file","response":{"content":)" + log +
           "}}}]}]}",
       "/contents/2/parts/0/functionResponse/response/content"},
  };
  for (const ToolCase& c : tool_cases) {
    Request tool_request{parse(c.body), c.provider};
    // The same stage instance and artifacts vector are reused across requests.
    EXPECT_FALSE(stage.apply(tool_request, adapter_for(c.provider), artifacts).has_value());
    // Tool output still gets the whole-text note even though it sits under the last user turn.
    EXPECT_TRUE(tool_request.body.at_pointer(c.pointer)->as_string().starts_with(note_start))
        << provider_name(c.provider);
  }
}

TEST(ToolOutputStageTest, PastedLogKeepsItsQuestionUnderEveryPreset) {
  std::string text;
  append_json_string(text, pasted_apt_log());
  struct Shape {
    const char* name;
    Provider provider;
    std::string body;
    const char* pointer;
  };
  const Shape shapes[] = {
      {"chat", Provider::OpenAi,
       R"({"model":"gpt-4o","messages":[{"role":"system","content":"You help with Debian."},)"
       R"({"role":"user","content":)" + text + "}]}",
       "/messages/1/content"},
      {"responses string", Provider::OpenAi, R"({"model":"gpt-4o","input":)" + text + "}", "/input"},
      {"responses items", Provider::OpenAi,
       R"({"model":"gpt-4o","input":[{"role":"user","content":[{"type":"input_text","text":)" + text +
           "}]}]}",
       "/input/0/content/0/text"},
      {"anthropic", Provider::Anthropic,
       R"({"model":"claude-sonnet-4","max_tokens":512,"messages":[{"role":"user","content":)"
       R"([{"type":"text","text":)" + text + "}]}]}",
       "/messages/0/content/0/text"},
      {"google", Provider::Google, R"({"contents":[{"role":"user","parts":[{"text":)" + text + "}]}]}",
       "/contents/0/parts/0/text"},
  };
  for (const char* preset : {"agent", "code", "rag"}) {
    for (const Shape& shape : shapes) {
      // value() requires every preset name in the list to exist; each preset runs the full
      // pipeline on each request shape.
      Result<PipelineOutput> out = run_pipeline(shape.body, shape.provider, preset_config(preset).value());
      ASSERT_TRUE(out.ok()) << preset << " " << shape.name << ": " << out.error().full_text();
      const Json result = parse(out->request_json);
      // pointer names where the pasted text lands in each request shape; after any preset it must
      // still be a string holding the question.
      const Json* kept = result.at_pointer(shape.pointer);
      ASSERT_TRUE(kept != nullptr && kept->is_string()) << preset << " " << shape.name;
      EXPECT_NE(kept->as_string().find(kAptQuestion), std::string::npos)
          << preset << " " << shape.name << "\n" << kept->as_string().substr(0, 200);
    }
  }
}

TEST(ToolOutputStageTest, ThroughThePipeline) {
  std::string body = R"({"model":"gpt-4o","messages":[{"role":"user","content":"run the tests"},)"
                     R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
                     R"("function":{"name":"sh","arguments":"{}"}}]},)"
                     R"({"role":"tool","tool_call_id":"c1","content":)";
  append_json_string(body, build_log(200, {120, 121}));
  body += "}]}";
  Result<PipelineOutput> out = run_pipeline(body, Provider::OpenAi, toolout_config());
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  ASSERT_FALSE(out->stages.empty());
  // Toolout is expected to be the first stage reported, and to have applied; the note explains why
  // when it did not.
  EXPECT_EQ(out->stages.front().name, "toolout");
  EXPECT_TRUE(out->stages.front().applied) << out->stages.front().note.value_or("");
  // Multiplying by five means the stage must remove more than 80 percent of the input tokens.
  EXPECT_LT(out->input_tokens_after * 5, out->input_tokens_before);
  EXPECT_NE(out->request_json.find("[log: 200 lines \u2014 2 error(s)"), std::string::npos);

  // The agent preset also puts toolout first and applies it.
  Result<PipelineOutput> agent = run_pipeline(body, Provider::OpenAi, preset_config("agent").value());
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(agent->stages.front().name, "toolout");
  EXPECT_TRUE(agent->stages.front().applied);
}

TEST(ToolOutputStageTest, PathologicalInputsStayFast) {
  std::vector<std::string> cases;
  // Long lines that look almost like grep hits (a path-like prefix without the colon).
  cases.push_back(std::string());
  // 40 lines of 50000 'a' followed by ":x" each, so the colon comes only after a very long prefix.
  for (int i = 0; i < 40; ++i) cases.back() += std::string(50000, 'a') + ":x\n";
  // Escape sequences that never end, and carriage returns everywhere.
  std::string esc;
  // OSC and CSI introducers that never reach a terminator, then a run of 200000 bare carriage
  // returns.
  for (int i = 0; i < 100000; ++i) esc += "\x1b]\x1b[" + std::string(i % 7, '1');
  cases.push_back(esc + "\n" + std::string(200000, '\r') + "\n");
  // Blank runs between lockfile-like lines, and one long base64-like line.
  cases.push_back(std::string(300000, '\n') + "x" + std::string(300000, ' ') + "\n");
  std::string blanks;
  for (int i = 0; i < 50000; ++i) blanks += "  \t\n";
  cases.push_back("lockfile\n" + blanks + "resolved: x\n" + std::string(1000000, 'A'));
  // Many distinct shapes for folding.
  std::string shapes;
  // Word length i % 13 + 1 and letter i % 26 give many distinct shapes across 20000 lines.
  for (int i = 0; i < 20000; ++i) shapes += "w" + std::string(i % 13 + 1, 'a' + i % 26) + " " + std::to_string(i) + " error\n";
  cases.push_back(shapes);
  for (const std::string& text : cases) {
    const auto start = std::chrono::steady_clock::now();
    // The second copy differs from the first by one trailing character; the timer covers both
    // texts in one stage run.
    run_stage(toolout_config(), {text, text + "x"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first 40 characters identify the slow case in the failure message.
    EXPECT_LT(seconds, 10.0) << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tersify
