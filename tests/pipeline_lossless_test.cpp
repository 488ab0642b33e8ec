// Texts agents and users send without a fence (files read by a tool, pasted
// configuration, certificates, tables, diffs) come back from the lossless presets as they
// were sent, wherever they stand; only runs of equal adjacent lines may be marked with
// their count. Under `aggressive` dedup still drops later copies of a prose line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent_transcript.h"
#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

std::string fixture(const std::string& path) {
  std::ifstream in(std::filesystem::path(TERSIFY_TEST_DATA_DIR) / path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The text at each place it stands, after a run of the pipeline under `config`: the
// earlier user text and the tool result of an agent transcript, in each provider shape.
struct Placed {
  std::string where;
  std::string text;
};

std::vector<Placed> round_trips(const std::string& text, const DenseConfig& config) {
  std::vector<Placed> out;
  for (const auto& t : agent_transcript::transcripts(text, "Thanks. Keep the answer short.")) {
    Result<PipelineOutput> result = run_pipeline(t.body.dump(), t.provider, config);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().full_text());
    if (!result.ok()) continue;
    const Json body = parse(result->request_json);
    for (const auto& [place, pointer] : agent_transcript::placements(t.shape, body)) {
      const std::string* after = agent_transcript::text_at(body, pointer);
      EXPECT_TRUE(after) << t.shape << " " << place;
      out.push_back({std::string(t.shape) + " " + place, after ? *after : std::string()});
    }
  }
  return out;
}

std::vector<std::pair<const char*, DenseConfig>> lossless_configs() {
  std::vector<std::pair<const char*, DenseConfig>> out = {{"defaults", DenseConfig{}}};
  for (const char* name : {"safe", "lossless", "cache", "reasoning"}) {
    std::optional<DenseConfig> c = preset_config(name);
    EXPECT_TRUE(c.has_value()) << name;
    if (c) out.emplace_back(name, *c);
  }
  return out;
}

// The module's classes, from the first one on (the whole module, its `__all__` list
// included, stands with the files holding JSON below).
std::string python_classes() {
  const std::string module = fixture("code/python/contextlib_managers.py");
  return module.substr(module.find("class AbstractContextManager"));
}

TEST(PipelineLosslessTest, UnfencedFilesComeBackByteForByte) {
  const std::vector<std::pair<const char*, std::string>> files = {
      {"Python classes", python_classes()},
      {"YAML schema", fixture("lossless/gateway-security-policy.schema.yaml")},
      {"two PEM certificates", fixture("lossless/two-roots.pem")},
      {"unified diff", fixture("lossless/toolout-keep-lines.diff")},
      {"Markdown tables", fixture("lossless/node-util-encodings.md")},
      {"shell case", fixture("lossless/pyenv-local.sh")},
  };
  const auto configs = lossless_configs();
  for (const auto& [name, file] : files) {
    for (const std::string& text : {file, with_crlf(file)}) {
      const bool crlf = text.size() != file.size();
      for (const auto& [preset, config] : configs) {
        for (const Placed& p : round_trips(text, config)) {
          EXPECT_EQ(p.text, text) << name << (crlf ? " (CRLF)" : "") << " in " << p.where << " under " << preset;
        }
      }
    }
  }
}

// Real files holding JSON in string literals and list literals: part of the code or the
// configuration, which an agent quotes back line by line.
const std::vector<std::pair<const char*, const char*>>& files_holding_json() {
  static const std::vector<std::pair<const char*, const char*>> files = {
      {"Python list literal", "lossless/embedded-json/calendar_all.py"},
      {"Python module's __all__ list", "code/python/contextlib_managers.py"},
      {"Python string literal in a docstring", "lossless/embedded-json/json_encoder.py"},
      {"JavaScript array literal", "lossless/embedded-json/debug_colors.js"},
      {"PHP array literal", "lossless/embedded-json/CloudStorageClient.php"},
      {"shell here-documents", "lossless/embedded-json/vscode_init.sh"},
      {"C++ raw string in a comment", "lossless/embedded-json/llvm_json.h"},
      {"TOML arrays", "lossless/embedded-json/urllib3_pyproject.toml"},
      {"YAML help text", "lossless/embedded-json/metastore_create.yaml"},
  };
  return files;
}

TEST(PipelineLosslessTest, JsonInCodeAndConfigurationComesBackAsWritten) {
  const auto configs = lossless_configs();
  for (const auto& [name, path] : files_holding_json()) {
    const std::string file = fixture(path);
    for (const std::string& text : {file, with_crlf(file)}) {
      const bool crlf = text.size() != file.size();
      for (const auto& [preset, config] : configs) {
        for (const Placed& p : round_trips(text, config)) {
          EXPECT_EQ(p.text, text) << name << (crlf ? " (CRLF)" : "") << " in " << p.where
                                  << " under " << preset;
        }
      }
    }
  }
}

// The same JSON pasted as data, around prose or in a log, is still written compactly.
TEST(PipelineLosslessTest, TheSameJsonPastedAsDataIsCompacted) {
  // The bracketed span of `from` that starts at `marker`, as it is written there.
  auto span = [](const std::string& from, const std::string& marker) {
    const size_t start = from.find(marker);
    EXPECT_NE(start, std::string::npos) << marker;
    if (start == std::string::npos) return std::string();
    int depth = 0;
    bool in_string = false;
    for (size_t i = start; i < from.size(); ++i) {
      const char c = from[i];
      if (in_string) {
        if (c == '\\') ++i;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && --depth == 0) {
        return from.substr(start, i + 1 - start);
      }
    }
    return std::string();
  };
  auto compact = [](const std::string& json) { return parse(json).dump(); };
  const std::string dir = "lossless/embedded-json/";
  const std::string acl = span(fixture(dir + "CloudStorageClient.php"), "[\"private\",");
  const std::string backup = span(fixture(dir + "metastore_create.yaml"), "{\n");
  const std::string brotli = span(fixture(dir + "urllib3_pyproject.toml"), "[\n  \"brotli");
  struct Case {
    const char* name;
    std::string json;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"an API answer quoted in chat", acl,
       "I asked the storage API which ACL values it accepts and it answered\n\n",
       "\n\nWhich of these keeps the objects private to the project?"},
      {"a response body in a log", backup,
       "2024-05-01T10:00:00Z INFO metastore: scheduled backup config applied ", "\n"},
      {"an HTTP response", brotli,
       "HTTP/1.1 200 OK\nContent-Type: application/json\n\n",
       "\n\nThe resolver returned these two requirements for the extra."},
  };
  for (const Case& c : cases) {
    ASSERT_NE(c.json.find('\n'), std::string::npos) << c.name;
    const std::string expected = c.before + compact(c.json) + c.after;
    for (const Placed& p : round_trips(c.before + c.json + c.after, DenseConfig{})) {
      EXPECT_EQ(p.text, expected) << c.name << " in " << p.where;
    }
  }
}

TEST(PipelineLosslessTest, AdjacentRunsCollapseWithTheirCount) {
  std::string log;
  for (int i = 0; i < 3; ++i) log += "Reading package lists...\r\n";
  for (int i = 0; i < 40; ++i) log += "W: Skipping acquire of configured file 'main/binary-i386/Packages'\r\n";
  log += "E: Unable to locate package libfoo-dev\r\n";
  const std::string expected =
      "Reading package lists... [\u00d73]\r\n"
      "W: Skipping acquire of configured file 'main/binary-i386/Packages' [\u00d740]\r\n"
      "E: Unable to locate package libfoo-dev\r\n";
  for (const Placed& p : round_trips(log, DenseConfig{})) EXPECT_EQ(p.text, expected) << p.where;
}

TEST(PipelineLosslessTest, AggressiveStillDropsLaterCopies) {
  const std::string note = "Remember that the staging database is reset every night.";
  const std::string text = note +
                           "\nThe deploy job builds the image and pushes it to the registry.\n"
                           "Then the migration job runs against staging before production.\n" +
                           note + "\nRollbacks use the previous image tag.\n" + note + "\n";
  std::optional<DenseConfig> aggressive = preset_config("aggressive");
  ASSERT_TRUE(aggressive.has_value());
  ASSERT_TRUE(aggressive->dedup_near);
  // The text stands twice in the transcript; ngram would move its lines into a glossary.
  aggressive->ngram = false;
  for (const Placed& p : round_trips(text, *aggressive)) {
    const std::string& out = p.text;
    EXPECT_NE(out.find(note + " [\u00d73]"), std::string::npos) << p.where << "\n" << out;
    EXPECT_EQ(out.find(note), out.rfind(note)) << p.where << "\n" << out;
  }
}

}  // namespace
}  // namespace tersify
