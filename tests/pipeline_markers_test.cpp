// The markers toolout and retrieve write come through the later stages one for one:
// each stands for its own gap, so two equal markers are not a repeated line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "stages/dedup.h"

namespace tersify {
namespace {

// apt's term.log while packages are configured, one failure every ten lines.
std::string configure_log() {
  // Of the 120 lines, twelve are errors and the rest are setup lines; each setup line carries its
  // own version number, so only error lines can repeat.
  std::string out;
  for (int i = 0; i < 120; ++i) {
    // Errors stand at i = 4, 14, …, 114. The exit status i % 3 + 1 cycles 2, 3, 1, so i = 4 and i
    // = 34 write the same error line: equal lines with other lines between them.
    if (i % 10 == 4) {
      out += "dpkg: error processing package postgresql-15 (--configure): installed "
             "post-installation script subprocess returned error exit status " +
             std::to_string(i % 3 + 1) + "\n";
    } else {
      out += "Setting up libpq5:amd64 (15." + std::to_string(i) + "-0+deb12u1) ...\n";
    }
  }
  return out;
}

// A build of a C project with a few warnings between long runs of compile lines.
std::string build_log() {
  const char* const units[] = {"dedup", "hygiene", "retrieve", "toolout", "skeleton", "ngram"};
  std::string out;
  for (int i = 0; i < 150; ++i) {
    if (i % 25 == 7) {
      out += "src/stages/" + std::string(units[i % 6]) +
             ".cpp:" + std::to_string(40 + i) + ":12: warning: unused variable 'n' [-Wunused-variable]\n";
    } else {
      // The counter i + 1 and the object name ending in i make every compile line distinct.
      out += "[" + std::to_string(i + 1) + "/150] Building CXX object src/CMakeFiles/tersify.dir/stages/" +
             units[i % 6] + "_" + std::to_string(i) + ".cpp.o\n";
    }
  }
  return out;
}

// A long design note, paragraph after paragraph, for the retrieve stage.
std::string design_note() {
  const char* const topics[] = {"the cache keeps hot rows in memory",
                                "the writer flushes dirty pages in the background",
                                "the reader validates checksums on every page",
                                "the planner estimates row counts from samples",
                                "the vacuum process reclaims dead tuples",
                                "the replication slot holds back old segments"};
  std::string out;
  // There are 60 paragraphs, each followed by a blank line. The topic wording comes back every
  // sixth paragraph, but the section number and the setting i * 7 keep every paragraph distinct.
  for (int i = 0; i < 60; ++i) {
    out += "Section " + std::to_string(i + 1) + ". In this part " + topics[i % 6] +
           ", and operators tune it with its own setting number " + std::to_string(i * 7) +
           ", which the server reads at start.\n\n";
  }
  return out;
}

// Builds an OpenAI chat body. Index 0 is the system message and 1 is the question. Each output
// then gets an assistant tool call followed by its tool message, at indices 2–7. The last user
// turn is at 8.
Json agent_request() {
  const std::vector<std::string> outputs = {configure_log(), build_log(), design_note()};
  Json::Array messages;
  // Returns a JsonObject rather than a Json so the caller can still add `tool_calls` or
  // `tool_call_id` before wrapping it.
  auto message = [](const char* role, Json content) {
    JsonObject m;
    m.set("role", Json::string(role));
    m.set("content", std::move(content));
    return m;
  };
  messages.push_back(Json::object(message("system", Json::string("You are a coding agent on a Debian machine."))));
  messages.push_back(Json::object(
      message("user", Json::string("Why did the configure step of postgresql-15 fail, and which setting "
                                   "controls how the writer flushes dirty pages?"))));
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string id = "call_" + std::to_string(i);
    JsonObject fn;
    fn.set("name", Json::string("run"));
    // The chat shape carries function arguments as an encoded JSON string, not as an object.
    fn.set("arguments", Json::string("{\"step\":" + std::to_string(i) + "}"));
    JsonObject call;
    call.set("id", Json::string(id));
    call.set("type", Json::string("function"));
    call.set("function", Json::object(std::move(fn)));
    JsonObject assistant = message("assistant", Json::null());
    assistant.set("tool_calls", Json::array({Json::object(std::move(call))}));
    messages.push_back(Json::object(std::move(assistant)));
    JsonObject tool = message("tool", Json::string(outputs[i]));
    tool.set("tool_call_id", Json::string(id));
    messages.push_back(Json::object(std::move(tool)));
  }
  messages.push_back(Json::object(message("user", Json::string("Summarise what you found."))));
  JsonObject body;
  body.set("model", Json::string("gpt-4o"));
  body.set("messages", Json::array(std::move(messages)));
  return Json::object(std::move(body));
}

// The marker lines of every message, in order.
std::vector<std::vector<std::string>> markers_of(const std::string& body_json) {
  // Returns one entry per message, in message order, so the two runs compare index by index. A
  // message whose content is not a string, such as an assistant's null, yields an empty list.
  const Json body = parse(body_json);
  std::vector<std::vector<std::string>> out;
  for (const Json& m : body.get("messages")->as_array()) {
    std::vector<std::string> markers;
    if (const std::string* text = m.get("content")->if_string()) {
      for (std::string_view line : split_lines(*text)) {
        // The three prefixes recognised here are the marker lines that this test keeps track of.
        if (line.starts_with("[\u2026 ") || line.starts_with("[log: ") || line.starts_with("[tersify: ")) {
          markers.emplace_back(line);
        }
      }
    }
    out.push_back(std::move(markers));
  }
  return out;
}

// Only looks for equal markers within the same message. Equal markers in different messages do not
// count.
bool has_equal_markers(const std::vector<std::vector<std::string>>& texts) {
  for (const std::vector<std::string>& markers : texts) {
    for (size_t i = 0; i < markers.size(); ++i) {
      for (size_t j = i + 1; j < markers.size(); ++j) {
        if (markers[i] == markers[j]) return true;
      }
    }
  }
  return false;
}

// Each preset is run twice over the same body. The only difference between the runs is whether
// dedup is on.
TEST(PipelineMarkersTest, DedupKeepsEveryMarker) {
  const std::string body = agent_request().dump();
  for (const char* preset : {"agent", "code", "rag", "auto"}) {
    DenseConfig config = preset_config(preset).value();
    // With dedup off first, `written` is exactly what the earlier stages produced. That is the
    // baseline dedup must leave alone.
    config.dedup = false;
    Result<PipelineOutput> without = run_pipeline(body, Provider::OpenAi, config);
    ASSERT_TRUE(without.ok()) << preset;
    const auto written = markers_of(without->request_json);
    // The fixture holds equal markers in one text, the case dedup used to merge.
    ASSERT_TRUE(has_equal_markers(written)) << preset;

    config.dedup = true;
    Result<PipelineOutput> with = run_pipeline(body, Provider::OpenAi, config);
    ASSERT_TRUE(with.ok()) << preset;
    // Markers must match per message, in the same order and number. Collapsing two equal markers
    // into one, or marking them with a count, would fail here.
    EXPECT_EQ(markers_of(with->request_json), written) << preset;
  }
}

}  // namespace
}  // namespace tersify
