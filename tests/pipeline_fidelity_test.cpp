// Whole requests through the pipeline: fenced code survives the lossless presets byte
// for byte and still parses under every preset, and JSON texts stay JSON under the
// lossy ones.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent_transcript.h"
#include "code_fence.h"
#include "code_samples.h"
#include "fence_shapes.h"
#include "json_fixture.h"
#include "json_samples.h"
#include "json_scan.h"
#include "markdown_diff.h"
#include "pipeline.h"
#include "stages/lang_spec.h"
#include "stages/unicode_chars.h"

namespace tersify {
namespace {

using namespace code_samples;
using namespace json_samples;

// Every string of a body, with its pointer.
void collect_strings(const Json& value, const std::string& pointer,
                     std::vector<std::pair<std::string, std::string>>& out) {
  if (const std::string* s = value.if_string()) {
    out.emplace_back(pointer, *s);
  } else if (const Json::Array* a = value.if_array()) {
    for (size_t i = 0; i < a->size(); ++i)
      collect_strings((*a)[i], pointer_append(pointer, i), out);
  } else if (const JsonObject* o = value.if_object()) {
    for (const JsonMember& m : o->members())
      collect_strings(m.value, pointer_append(pointer, m.key), out);
  }
}

std::vector<std::pair<std::string, std::string>> strings_of(const Json& body) {
  std::vector<std::pair<std::string, std::string>> out;
  collect_strings(body, "", out);
  return out;
}

struct Outcome {
  Json body;
  bool toon_written = false;  // serialize-toon rewrote some text as a table
};

Outcome run(const Json& body, const char* preset, bool serialize = true) {
  std::optional<DenseConfig> config = preset_config(preset);
  EXPECT_TRUE(config.has_value()) << preset;
  if (config) config->serialize = serialize;
  const Json* model = body.get("model");
  const Provider provider = body.has("contents")                       ? Provider::Google
                            : model->as_string().starts_with("claude") ? Provider::Anthropic
                                                                       : Provider::OpenAi;
  Result<PipelineOutput> out = run_pipeline(body.dump(), provider, config.value_or(DenseConfig{}));
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().full_text());
  if (!out.ok()) return {};
  Outcome r{parse(out->request_json)};
  for (const StageReport& s : out->stages)
    r.toon_written |= s.name == "serialize-toon" && s.applied;
  return r;
}

using agent_transcript::assistant;
using agent_transcript::calls;
using agent_transcript::Conversation;
using agent_transcript::TextForm;
using agent_transcript::user;

// Named requests: a conversation in each provider shape.
using Requests = std::vector<std::pair<std::string, Json>>;

void add_every_shape(Requests& out, const std::string& label, const Conversation& c) {
  for (agent_transcript::Transcript& t : agent_transcript::render(c))
    out.emplace_back(label + " (" + t.shape + ")", std::move(t.body));
}

std::string fenced(const char* tag, const std::string& code) {
  return std::string("```") + tag + "\n" + code + "\n```";
}

// Requests that mix prose, repeated lines and code.
Requests code_requests() {
  Requests out;
  {
    const std::string ask = "I have two files.\n\nsocket.go:\n" + fenced("go", kGo) +
                            "\n\nmin-version.js:\n" + fenced("js", kJavaScript) +
                            "\nPlease review both.\nPlease review both.";
    const std::string answer = "Notes:\n- mkdir returns early.\n- mkdir returns early.\n" +
                               fenced("python", kPython) + "\nSee above.\n" + fenced("", kGo);
    add_every_shape(out, "chat with Go, JavaScript and Python",
                    {"",
                     {user(ask), assistant(answer),
                      user("And this config:\n```json\n{ \"a\": 1 }\n```\nThanks.")}});
  }
  {
    std::string steps = "Build steps:\n";
    for (int i = 0; i < 12; ++i) {
      steps += "Step " + std::to_string(i) + ": run it.\n```sh\nmake -j4\nmake test\n```\n";
    }
    const std::string header =
        "The header ends like this:\n```c\n#ifdef __cplusplus\n}\n#endif\n#endif\n#endif\n```\n"
        "The header ends like this:";
    add_every_shape(out, "many shell fences in the system prompt", {steps, {user(header)}});
  }
  add_every_shape(out, "CRLF line breaks",
                  {"",
                   {user("Fix this:\r\n```python\r\n" + std::string(kPython) +
                         "\r\n```\r\nFix this:\r\nFix this:\r\n```\r\n" + kJavaScript + "\r\n```")}});
  return out;
}

// The tags hygiene minifies: "json" in any case, not followed by a letter, digit or "_".
bool is_json_tag(std::string_view tag) {
  std::string lower(tag.substr(0, 5));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.starts_with("json") &&
         (lower.size() == 4 ||
          (!std::isalnum(static_cast<unsigned char>(lower[4])) && lower[4] != '_'));
}

TEST(PipelineFidelityTest, LosslessPresetsKeepFencedCode) {
  for (const auto& [name, body] : code_requests()) {
    for (const char* preset : {"safe", "lossless"}) {
      const Json out = run(body, preset).body;
      for (const auto& [pointer, text] : strings_of(body)) {
        const Json* after = out.at_pointer(agent_transcript::pointer_in_result(body, out, pointer));
        ASSERT_TRUE(after && after->is_string()) << name << " " << pointer;
        for (const CodeBlock& b : find_code_blocks(text)) {
          const std::string_view fence = std::string_view(text).substr(b.open, b.end - b.open);
          if (b.mark == '`' && b.run == 3 && is_json_tag(b.tag)) continue;
          EXPECT_NE(after->as_string().find(fence), std::string::npos)
              << preset << ": " << name << " " << pointer << "\n"
              << fence;
        }
      }
    }
  }
}

std::string code_file(const char* path) {
  std::ifstream in(std::filesystem::path(TERSIFY_TEST_DATA_DIR) / "code" / path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

// A reply cut off at its token limit inside its second code block, in each shape, with
// every text a plain string and with every text a typed block: the block has no closing
// line and runs to the end of the text.
Requests cut_off_requests() {
  const std::string module = code_file("python/contextlib_managers.py");
  const std::string reply =
      "Two changes. The helper keeps its cache per instance:\n\n" +
      fenced("python", code_file("python/functools_cached_property.py")) +
      "\n\nThe helper keeps its cache per instance.\n\nAnd the module with the fix applied:\n\n```python\n" +
      module.substr(0, module.size() / 2);
  // A system prompt keeps the turns where they are when one is added.
  Conversation c{"You are a careful Python reviewer.",
                 {user("Apply the fix to contextlib and show me both files in full."), assistant(reply),
                  user("Go on from where you stopped.")}};
  Requests out;
  add_every_shape(out, "strings", c);
  c.form = TextForm::Blocks;
  add_every_shape(out, "blocks", c);
  return out;
}

TEST(PipelineFidelityTest, LosslessPresetsKeepCutOffReplies) {
  for (const auto& [name, body] : cut_off_requests()) {
    for (const char* preset : {"safe", "lossless", "cache", "reasoning"}) {
      const Json out = run(body, preset).body;
      bool open_seen = false;
      for (const auto& [pointer, text] : strings_of(body)) {
        std::vector<std::string_view> blocks;
        std::optional<size_t> open;
        for (const CodeBlock& b : find_code_blocks(text)) {
          blocks.push_back(std::string_view(text).substr(b.line, b.line_end - b.line));
          if (!b.closed) open = b.line;
        }
        if (blocks.empty()) continue;
        open_seen |= open.has_value();
        const Json* after = out.at_pointer(agent_transcript::pointer_in_result(body, out, pointer));
        // A cache mark turns a string content into one text block.
        if (after && after->is_array() && after->as_array().size() == 1) {
          after = after->as_array()[0].get("text");
        }
        ASSERT_TRUE(after && after->is_string()) << preset << ": " << name << " " << pointer;
        for (std::string_view block : blocks) {
          EXPECT_NE(after->as_string().find(block), std::string::npos)
              << preset << ": " << name << " " << pointer << "\n" << after->as_string();
        }
        if (open) EXPECT_TRUE(after->as_string().ends_with(text.substr(*open))) << preset << ": " << name;
      }
      EXPECT_TRUE(open_seen) << name;
    }
  }
}

// An agent that read source files, one fenced file per tool result (two calls one after
// the other, then two at once), then a review turn that pastes two more between prose,
// in each provider's shape.
Requests agent_code_requests() {
  std::vector<agent_transcript::ToolCall> read;
  for (const auto& [tag, path] : {std::pair{"python", "python/contextlib_managers.py"},
                                  {"go", "go/socket.go"},
                                  {"js", "javascript/range.js"},
                                  {"rust", "rust/cache.rs"}}) {
    const std::string args = std::string("{\"path\":\"") + tag + "\"}";
    read.push_back({"read_file", args, fenced(tag, code_file(path))});
  }
  const std::string review =
      "Two more files from the same service. The session store keeps users for an hour:\n\n" +
      fenced("kotlin", code_file("kotlin/SessionStore.kt")) +
      "\n\nand the event bus delivers to every subscriber in order:\n\n" +
      fenced("ts", code_file("typescript/eventBus.ts")) +
      "\n\nWhich of these files handles a closed socket, and what does satisfies return "
      "for a prerelease?";
  // A system prompt keeps the turns where they are when one is added.
  Requests out;
  add_every_shape(out, "tool results",
                  {"You are a coding agent. Read files with read_file before answering.",
                   {user("Read the socket, range and cache code and tell me what changed."),
                    calls({read[0]}), calls({read[1]}), calls({read[2], read[3]}), user(review)}});
  return out;
}

struct ParsedFence {
  std::string tag;
  uint64_t errors = 0;
};

// The fences of a text whose tag names a grammar, with their syntax error counts.
std::vector<ParsedFence> parsed_fences(std::string_view text) {
  std::vector<ParsedFence> out;
  for (const CodeBlock& b : find_code_blocks(text)) {
    if (!b.closed || !plain_opening(b)) continue;
    const std::string tag(b.tag);
    const LangSpec* spec = lang_spec_for_tag(tag);
    if (spec == nullptr) continue;
    std::optional<SyntaxTree> tree = parse_fence_code(*spec, b.code);
    out.push_back({tag, tree ? count_syntax_errors(tree->root()) : 1});
  }
  return out;
}

// Whatever a preset does to code (skeleton, minify-code) leaves code that parses; the
// prose stages around it must not cut a block apart or turn its lines into prose.
TEST(PipelineFidelityTest, FencedCodeParsesUnderEveryPreset) {
  for (const auto& [name, body] : agent_code_requests()) {
    for (const char* preset : {"safe", "lossless", "auto", "cache", "reasoning", "rag", "code",
                               "agent", "aggressive"}) {
      const Json out = run(body, preset).body;
      for (const auto& [pointer, text] : strings_of(body)) {
        const std::vector<ParsedFence> before = parsed_fences(text);
        if (before.empty()) continue;
        for (const ParsedFence& f : before) ASSERT_EQ(f.errors, 0u) << name << " " << f.tag;
        const Json* after = out.at_pointer(agent_transcript::pointer_in_result(body, out, pointer));
        // A cache mark turns a string content into one text block.
        if (after && after->is_array() && after->as_array().size() == 1) {
          after = after->as_array()[0].get("text");
        }
        ASSERT_TRUE(after && after->is_string()) << preset << ": " << name << " " << pointer;
        const std::vector<ParsedFence> kept = parsed_fences(after->as_string());
        EXPECT_EQ(kept.size(), before.size())
            << preset << ": " << name << " " << pointer << "\n" << after->as_string();
        for (const ParsedFence& f : kept) {
          EXPECT_EQ(f.errors, 0u) << preset << ": " << name << " " << pointer << " " << f.tag
                                  << "\n" << after->as_string();
        }
      }
    }
  }
}

// Requests whose strings hold whole JSON documents.
Requests json_requests() {
  Requests out;
  add_every_shape(out, "tool call and tool result",
                  {"You are a release assistant.",
                   {user("Move the routes to v2, then list the open issues."),
                    calls({{"apply_edits", edit_arguments(), issue_rows(200)}}),
                    user("Which issues block the release?")}});
  const std::string here = R"({"path":"."})";
  add_every_shape(out, "five tool results",
                  {"",
                   {user("Audit the dependencies and the thread."),
                    calls({{"read_lockfile", here, package_lock(60)},
                           {"read_thread", here, reply_thread(600)},
                           {"read_logs", here, log_records(150)},
                           {"read_trace", here, trace_tree(600)},
                           {"read_discussion", here, prose_thread(600)}}),
                    user("What changed since last week?")}});
  add_every_shape(out, "two texts in one turn",
                  {"", {agent_transcript::user_texts({issue_rows(60), "Summarise the issues above."})}});
  return out;
}

bool is_json_text(std::string_view text) {
  return is_json_container_text(unicode::trim_white_space(text));
}

// A table that serialize-toon writes and the generated-file note are the announced
// ways a JSON text stops being JSON; without serialize-toon only the note is left.
TEST(PipelineFidelityTest, LossyPresetsKeepJsonTextsJson) {
  for (const auto& [name, body] : json_requests()) {
    for (const char* preset : {"agent", "code", "rag", "aggressive"}) {
      for (const bool serialize : {true, false}) {
        const Outcome out = run(body, preset, serialize);
        for (const auto& [pointer, text] : strings_of(body)) {
          if (!is_json_text(text)) continue;
          const Json* after =
              out.body.at_pointer(agent_transcript::pointer_in_result(body, out.body, pointer));
          ASSERT_TRUE(after && after->is_string()) << name << " " << pointer;
          const std::string& got = after->as_string();
          if (got.starts_with("[generated file elided: ") || out.toon_written) continue;
          EXPECT_TRUE(is_json_text(got)) << preset << (serialize ? "" : " without serialize-toon")
                                         << ": " << name << " " << pointer << "\n"
                                         << got.substr(0, 400);
        }
      }
    }
  }
}

// A document that holds every shape of fenced block between paragraphs of prose, as a
// tool result and as an earlier user text, in each provider's shape.
Requests fence_shape_requests() {
  std::string doc = "# Service notes\n\n";
  const std::vector<fence_shapes::Shape> shapes = fence_shapes::shapes();
  for (size_t k = 0; k < shapes.size(); ++k) {
    doc += "## Part " + std::to_string(k) + "\n\n";
    for (int i = 0; i < 4; ++i) {
      doc += "Step " + std::to_string(i) + " of part " + std::to_string(k) + " sets the " +
             std::to_string(k * 4 + i) + "th option and writes what it changed to the build log.\n";
    }
    doc += "\n" + shapes[k].block + "\n\n";
  }
  Requests out;
  for (auto& t : agent_transcript::transcripts(doc, "Which option of part 2 writes to the build log?", "NOTES.md"))
    out.emplace_back(t.shape, std::move(t.body));
  return out;
}

// Whatever a lossy preset cuts, no fence line of any shape loses its partner.
TEST(PipelineFidelityTest, LossyPresetsLeaveNoFenceWithoutItsPartner) {
  for (const auto& [name, body] : fence_shape_requests()) {
    for (const char* preset : {"rag", "agent", "aggressive"}) {
      const Json out = run(body, preset).body;
      bool shortened = false;
      for (const auto& [pointer, text] : strings_of(body)) {
        if (text.find("```") == std::string::npos) continue;
        const Json* after = out.at_pointer(agent_transcript::pointer_in_result(body, out, pointer));
        // A cache mark turns a string content into one text block.
        if (after && after->is_array() && after->as_array().size() == 1) after = after->as_array()[0].get("text");
        if (!after || !after->is_string()) continue;
        shortened |= after->as_string().size() < text.size();
        EXPECT_EQ(fence_shapes::lost_partners(text, after->as_string()), 0u)
            << preset << ": " << name << " " << pointer << "\n" << after->as_string();
      }
      // retrieve shortens the document wherever it stands; toolout only some tool results.
      if (std::string_view(preset) != "agent") EXPECT_TRUE(shortened) << preset << ": " << name;
    }
  }
}

// Under the defaults each shape's block comes back byte for byte: no repeat inside it
// is counted, and no fence line of it opens a block of its own.
TEST(PipelineFidelityTest, DefaultsKeepEveryShapeWhole) {
  const std::vector<fence_shapes::Shape> shapes = fence_shapes::shapes();
  for (const auto& [name, body] : fence_shape_requests()) {
    const Json out = run(body, "safe").body;
    for (const auto& [pointer, text] : strings_of(body)) {
      if (text.find("```") == std::string::npos) continue;
      const Json* after = out.at_pointer(pointer);
      if (after && after->is_array() && after->as_array().size() == 1) after = after->as_array()[0].get("text");
      ASSERT_TRUE(after && after->is_string()) << name << " " << pointer;
      for (const fence_shapes::Shape& s : shapes) {
        EXPECT_NE(after->as_string().find(s.block), std::string::npos)
            << s.name << ": " << name << " " << pointer << "\n" << after->as_string();
      }
    }
  }
}

// A diff that adds fenced examples to a Markdown file, read by a tool under the agent
// preset: every added block shown keeps both its fence lines.
TEST(PipelineFidelityTest, AgentKeepsAddedBlocksOfADiffWhole) {
  const std::string diff = markdown_diff::guide_diff();
  for (auto& t : agent_transcript::transcripts(diff, "Which step writes the report?", "guide.diff")) {
    const Json out = run(t.body, "agent").body;
    bool shortened = false;
    for (const auto& [pointer, text] : strings_of(t.body)) {
      if (text != diff) continue;
      const Json* after = out.at_pointer(pointer);
      if (after && after->is_array() && after->as_array().size() == 1) after = after->as_array()[0].get("text");
      ASSERT_TRUE(after && after->is_string()) << t.shape << " " << pointer;
      shortened |= after->as_string().size() < diff.size();
      EXPECT_EQ(markdown_diff::added_blocks_losing_a_fence(diff, after->as_string()), 0u)
          << t.shape << " " << pointer << "\n" << after->as_string();
    }
    EXPECT_TRUE(shortened) << t.shape;
  }
}

}  // namespace
}  // namespace tersify
