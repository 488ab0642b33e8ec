// Whole requests through the pipeline: images and files inside tool outputs are media,
// never text. Under the presets that elide base64 they come back byte for byte, or
// recompressed by the image stage where it visits them, and their parts keep their
// members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"
#include "provider/base64.h"
#include "provider/image_fixtures.h"

namespace tersify {
namespace {

using namespace testing_images;

// A screenshot, small enough for every provider's size limits.
std::string screenshot_png() {
  // Returned as bare base64 with no data-URL header. The cases that need a header add it
  // themselves.
  return b64(png_of(noisy_raster(320, 200, 3, SampleType::U8, {40, 44, 52}, 12)));
}

// A screenshot wider than Anthropic's 1568-pixel edge: the image stage shrinks it.
std::string wide_screenshot_png() {
  // Only the Anthropic case uses this image, at a pointer listed as recompressible.
  return b64(png_of(noisy_raster(1700, 90, 3, SampleType::U8, {250, 250, 250}, 6, 11)));
}

// A one-page PDF. It is never an image, so every pointer to it sits in `kept`.
std::string report_pdf() {
  const std::string pdf =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>\nendobj\n"
      "4 0 obj\n<< /Length 44 >>\nstream\nBT /F1 18 Tf 72 720 Td (Quarterly report) Tj ET\n"
      "endstream\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  // The encoder takes bytes, so the string's chars are viewed as uint8_t without copying them.
  return base64_encode(std::span(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
}

// One request shape, with the JSON pointers of its media strings counted against the body as
// written. `kept` strings must come back unchanged. `recompressible` strings may instead come back
// as a smaller PNG.
struct MediaCase {
  const char* name;
  Provider provider;
  std::string body;
  // Pointers of the media strings; `recompressible` ones may be shrunk by the image stage.
  std::vector<std::string> kept;
  std::vector<std::string> recompressible;
};

std::vector<MediaCase> media_cases() {
  const std::string png = screenshot_png();
  const std::string wide = wide_screenshot_png();
  const std::string pdf = report_pdf();
  // A complete JSON string literal, quotes included, spliced in as a value.
  const std::string ask = R"("Open the dashboard, take a screenshot and tell me what is wrong.")";
  std::vector<MediaCase> out;
  // Responses shape: input/2 is the function_call_output, and its output/1 and output/2 hold the
  // image and the file. In this shape the PNG is listed as kept, so it must come back unchanged.
  out.push_back({"responses function_call_output", Provider::OpenAi,
                 R"({"model":"gpt-4o","instructions":"You operate a browser.","input":[)"
                 R"({"role":"user","content":)" + ask + R"(},)"
                 R"({"type":"function_call","call_id":"c1","name":"screenshot","arguments":"{\"url\":\"http://localhost:3000\"}"},)"
                 R"({"type":"function_call_output","call_id":"c1","output":[)"
                 R"({"type":"input_text","text":"Screenshot of http://localhost:3000 taken."},)"
                 R"({"type":"input_image","image_url":"data:image/png;base64,)" + png + R"(","detail":"auto"},)"
                 R"({"type":"input_file","filename":"report.pdf","file_data":"data:application/pdf;base64,)" + pdf +
                     R"("}]}]})",
                 {"/input/2/output/1/image_url", "/input/2/output/2/file_data"},
                 {}});
  // Chat shape: messages/3 is the tool message. Its content/1 image may be shrunk, and its
  // content/2 file must stay.
  out.push_back({"chat tool message", Provider::OpenAi,
                 R"({"model":"gpt-4o","messages":[{"role":"system","content":"You operate a browser."},)"
                 R"({"role":"user","content":)" + ask + R"(},)"
                 R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",)"
                 R"("function":{"name":"screenshot","arguments":"{}"}}]},)"
                 R"({"role":"tool","tool_call_id":"c1","content":[{"type":"text","text":"Screenshot taken."},)"
                 R"({"type":"image_url","image_url":{"url":"data:image/png;base64,)" + png + R"("}},)"
                 R"({"type":"file","file":{"filename":"report.pdf","file_data":"data:application/pdf;base64,)" + pdf +
                     R"("}}]}]})",
                 {"/messages/3/content/2/file/file_data"},
                 {"/messages/3/content/1/image_url/url"}});
  // In messages/2, content/0 is the tool_result with the image at content/1 and a document at
  // content/2. The top-level document at content/1 has no media_type and must still come back as
  // sent.
  out.push_back({"anthropic tool_result and document", Provider::Anthropic,
                 R"({"model":"claude-sonnet-4","max_tokens":1024,"system":"You operate a browser.","messages":[)"
                 R"({"role":"user","content":)" + ask + R"(},)"
                 R"({"role":"assistant","content":[{"type":"tool_use","id":"t1","name":"screenshot","input":{"url":"http://localhost:3000"}}]},)"
                 R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"t1","content":[)"
                 R"({"type":"text","text":"Screenshot taken."},)"
                 R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":")" + wide + R"("}},)"
                 R"({"type":"document","source":{"type":"base64","media_type":"application/pdf","data":")" + pdf +
                     R"("}}]},)"
                 R"({"type":"document","source":{"type":"base64","data":")" + pdf + R"("}},)"
                 R"({"type":"text","text":"The report is attached too."}]}]})",
                 {"/messages/2/content/0/content/2/source/data", "/messages/2/content/1/source/data"},
                 {"/messages/2/content/0/content/1/source/data"}});
  // The same PNG appears twice. Nested inside the functionResponse parts it must stay. As the
  // top-level part at parts/1 it may be recompressed.
  out.push_back({"google functionResponse parts and an image part", Provider::Google,
                 R"({"systemInstruction":{"parts":[{"text":"You operate a browser."}]},"contents":[)"
                 R"({"role":"user","parts":[{"text":)" + ask + R"(}]},)"
                 R"({"role":"model","parts":[{"functionCall":{"name":"screenshot","args":{"url":"http://localhost:3000"}}}]},)"
                 R"({"role":"user","parts":[{"functionResponse":{"name":"screenshot","response":{"status":"ok"},)"
                 R"("parts":[{"inlineData":{"mimeType":"image/png","data":")" + png + R"("}}]}},)"
                 R"({"inlineData":{"mimeType":"image/png","data":")" + png + R"("}}]}]})",
                 {"/contents/2/parts/0/functionResponse/parts/0/inlineData/data"},
                 {"/contents/2/parts/1/inlineData/data"}});
  return out;
}

// The key order of the object holding the value at `pointer`.
std::vector<std::string> sibling_keys(const Json& body, const std::string& pointer) {
  std::vector<std::string> keys;
  // The parent pointer is the pointer cut at its last '/'. If the parent is missing or not an
  // object, the result is empty, and two empty lists compare equal.
  const Json* parent = body.at_pointer(pointer.substr(0, pointer.rfind('/')));
  if (parent && parent->is_object()) {
    for (const JsonMember& m : parent->as_object().members()) keys.push_back(m.key);
  }
  return keys;
}

// The base64 payload of a data URL or of a raw base64 string.
std::string payload_of(const std::string& s) {
  // A data URL yields everything after its first comma. If a "data:" string has no comma, find
  // returns npos, npos + 1 wraps to 0, and the whole string comes back.
  return s.starts_with("data:") ? s.substr(s.find(',') + 1) : s;
}

TEST(PipelineMediaTest, ToolOutputMediaIsNeverText) {
  for (const MediaCase& c : media_cases()) {
    const Json before = parse(c.body);
    // Each case runs under every preset, parsed from the same original body each time.
    for (const char* preset : {"agent", "aggressive", "code", "rag"}) {
      Result<PipelineOutput> out = run_pipeline(c.body, c.provider, preset_config(preset).value());
      ASSERT_TRUE(out.ok()) << c.name << " " << preset << ": " << out.error().full_text();
      const Json after = parse(out->request_json);
      const auto check = [&](const std::string& pointer, bool may_shrink) {
        const Json* old_value = before.at_pointer(pointer);
        const Json* new_value = after.at_pointer(pointer);
        ASSERT_TRUE(old_value && old_value->is_string()) << c.name << " " << pointer;
        ASSERT_TRUE(new_value && new_value->is_string()) << c.name << " " << preset << " " << pointer;
        const std::string& was = old_value->as_string();
        const std::string& got = new_value->as_string();
        // Key order is compared before the early return, so sibling members are checked even when
        // the media value itself comes back unchanged.
        EXPECT_EQ(sibling_keys(after, pointer), sibling_keys(before, pointer)) << c.name << " " << pointer;
        if (got == was) return;
        // A value that changed is only allowed at a recompressible pointer. The message prints the
        // first 80 characters of what replaced it.
        ASSERT_TRUE(may_shrink) << c.name << " " << preset << " " << pointer << "\n" << got.substr(0, 80);
        // The image stage's work: the same header, a smaller PNG.
        EXPECT_EQ(got.substr(0, got.size() - payload_of(got).size()),
                  was.substr(0, was.size() - payload_of(was).size()));
        const std::optional<std::vector<uint8_t>> png = base64_decode(payload_of(got));
        ASSERT_TRUE(png.has_value()) << c.name << " " << preset << " " << pointer;
        // Bytes 1–3 of a PNG file are the letters of its standard signature. Checking them shows
        // the new payload decodes to a PNG.
        EXPECT_TRUE(png->size() > 8 && (*png)[1] == 'P' && (*png)[2] == 'N' && (*png)[3] == 'G');
        EXPECT_LT(got.size(), was.size());
      };
      for (const std::string& p : c.kept) check(p, false);
      for (const std::string& p : c.recompressible) check(p, true);
    }
  }
}

}  // namespace
}  // namespace tersify
