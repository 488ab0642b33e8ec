// Texts agents and users send without a fence (files read by a tool, pasted
// configuration, certificates, tables, diffs) come back from the lossless presets as they
// were sent, wherever they stand; only runs of equal adjacent lines may be marked with
// their count. Under `aggressive` dedup still drops later copies of a prose line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

Json text_part(const char* type, const std::string& text) {
  JsonObject p;
  if (type) p.set("type", Json::string(type));
  p.set("text", Json::string(text));
  return Json::object(std::move(p));
}

Json message(const char* role, Json content) {
  JsonObject m;
  m.set("role", Json::string(role));
  m.set("content", std::move(content));
  return Json::object(std::move(m));
}

Json google_turn(const char* role, Json part) {
  JsonObject c;
  c.set("role", Json::string(role));
  c.set("parts", Json::array({std::move(part)}));
  return Json::object(std::move(c));
}

Json body_of(const char* model, const char* key, Json::Array items) {
  JsonObject body;
  body.set("model", Json::string(model));
  if (std::string_view(model).starts_with("claude")) body.set("max_tokens", Json::number(1024));
  body.set(key, Json::array(std::move(items)));
  return Json::object(std::move(body));
}

// One place a text can stand in a request: the request, its provider and where the
// text is.
struct Placed {
  const char* where;
  Provider provider;
  Json body;
  std::string pointer;
};

constexpr const char* kAsk = "Read the file and tell me what to change.";
constexpr const char* kAfter = "Thanks. Keep the answer short.";

std::vector<Placed> placements(const std::string& text) {
  std::vector<Placed> out;
  {
    JsonObject call;
    call.set("role", Json::string("tool"));
    call.set("tool_call_id", Json::string("call_1"));
    call.set("content", Json::string(text));
    out.push_back({"OpenAI chat tool message", Provider::OpenAi,
                   body_of("gpt-4o", "messages",
                           {message("system", Json::string("You review files.")),
                            message("user", Json::string(kAsk)), Json::object(std::move(call)),
                            message("user", Json::string(kAfter))}),
                   "/messages/2/content"});
  }
  out.push_back({"OpenAI chat user text", Provider::OpenAi,
                 body_of("gpt-4o", "messages",
                         {message("system", Json::string("You review files.")),
                          message("user", Json::string(text)), message("user", Json::string(kAfter))}),
                 "/messages/1/content"});
  {
    JsonObject output;
    output.set("type", Json::string("function_call_output"));
    output.set("call_id", Json::string("call_1"));
    output.set("output", Json::string(text));
    out.push_back({"OpenAI Responses function_call_output", Provider::OpenAi,
                   body_of("gpt-4o", "input",
                           {message("user", Json::array({text_part("input_text", kAsk)})),
                            Json::object(std::move(output)),
                            message("user", Json::array({text_part("input_text", kAfter)}))}),
                   "/input/1/output"});
  }
  {
    JsonObject result;
    result.set("type", Json::string("tool_result"));
    result.set("tool_use_id", Json::string("toolu_1"));
    result.set("content", Json::string(text));
    out.push_back({"Anthropic tool_result", Provider::Anthropic,
                   body_of("claude-sonnet-4", "messages",
                           {message("user", Json::string(kAsk)),
                            message("user", Json::array({Json::object(std::move(result)),
                                                         text_part("text", kAfter)}))}),
                   "/messages/1/content/0/content"});
  }
  out.push_back({"Anthropic user text", Provider::Anthropic,
                 body_of("claude-sonnet-4", "messages",
                         {message("user", Json::array({text_part("text", text), text_part("text", kAfter)}))}),
                 "/messages/0/content/0/text"});
  {
    JsonObject response;
    response.set("content", Json::string(text));
    JsonObject fr;
    fr.set("name", Json::string("read_file"));
    fr.set("response", Json::object(std::move(response)));
    JsonObject part;
    part.set("functionResponse", Json::object(std::move(fr)));
    out.push_back({"Google functionResponse", Provider::Google,
                   body_of("gemini-1.5-pro", "contents",
                           {google_turn("user", text_part(nullptr, kAsk)),
                            google_turn("user", Json::object(std::move(part))),
                            google_turn("user", text_part(nullptr, kAfter))}),
                   "/contents/1/parts/0/functionResponse/response/content"});
  }
  out.push_back({"Google user text", Provider::Google,
                 body_of("gemini-1.5-pro", "contents",
                         {google_turn("user", text_part(nullptr, text)),
                          google_turn("user", text_part(nullptr, kAfter))}),
                 "/contents/0/parts/0/text"});
  return out;
}

// The text at the pointer after a run of the pipeline under `config`.
std::string round_trip(const Placed& p, const DenseConfig& config) {
  Result<PipelineOutput> out = run_pipeline(p.body.dump(), p.provider, config);
  EXPECT_TRUE(out.ok()) << (out.ok() ? "" : out.error().full_text());
  if (!out.ok()) return {};
  const Json body = parse(out->request_json);
  const Json* text = body.at_pointer(p.pointer);
  EXPECT_TRUE(text && text->is_string()) << p.where;
  return text && text->is_string() ? text->as_string() : std::string();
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

// The module's classes, without its `__all__` list: hygiene writes a list that is also
// JSON compactly, keeping every value.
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
      for (const Placed& p : placements(text)) {
        for (const auto& [preset, config] : configs) {
          EXPECT_EQ(round_trip(p, config), text)
              << name << (crlf ? " (CRLF)" : "") << " in " << p.where << " under " << preset;
        }
      }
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
  for (const Placed& p : placements(log)) {
    EXPECT_EQ(round_trip(p, DenseConfig{}), expected) << p.where;
  }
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
  for (const Placed& p : placements(text)) {
    const std::string out = round_trip(p, *aggressive);
    EXPECT_NE(out.find(note + " [\u00d73]"), std::string::npos) << p.where << "\n" << out;
    EXPECT_EQ(out.find(note), out.rfind(note)) << p.where << "\n" << out;
  }
}

}  // namespace
}  // namespace tersify
