// A short agent transcript in each provider shape, with one document standing in it
// twice: as an earlier user text and as the result of a read_file tool call; the
// question is the last user turn. Used by the pipeline tests and the checks over real
// files under bench/.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "json.h"
#include "provider/request.h"

namespace tersify::agent_transcript {

struct Transcript {
  const char* shape;  // "openai-chat", "openai-responses", "anthropic", "google"
  Provider provider;
  Json body;
};

inline JsonObject message(const char* role, Json content) {
  JsonObject m;
  m.set("role", Json::string(role));
  m.set("content", std::move(content));
  return m;
}

inline Json body_of(const char* model, const char* key, Json::Array items) {
  JsonObject body;
  body.set("model", Json::string(model));
  if (std::string_view(model).starts_with("claude")) body.set("max_tokens", Json::number(1024));
  body.set(key, Json::array(std::move(items)));
  return Json::object(std::move(body));
}

inline std::vector<Transcript> transcripts(const std::string& doc, const std::string& question,
                                           const char* path = "README.md") {
  const char* ask = "Read the file.";
  const std::string args = std::string("{\"path\":\"") + path + "\"}";
  std::vector<Transcript> out;
  {
    Json::Array m;
    m.push_back(Json::object(message("user", Json::string(doc))));
    m.push_back(Json::object(message("assistant", Json::string("I read it."))));
    m.push_back(Json::object(message("user", Json::string(ask))));
    JsonObject fn;
    fn.set("name", Json::string("read_file"));
    fn.set("arguments", Json::string(args));
    JsonObject call;
    call.set("id", Json::string("call_1"));
    call.set("type", Json::string("function"));
    call.set("function", Json::object(std::move(fn)));
    JsonObject assistant = message("assistant", Json::null());
    assistant.set("tool_calls", Json::array({Json::object(std::move(call))}));
    m.push_back(Json::object(std::move(assistant)));
    JsonObject tool = message("tool", Json::string(doc));
    tool.set("tool_call_id", Json::string("call_1"));
    m.push_back(Json::object(std::move(tool)));
    m.push_back(Json::object(message("user", Json::string(question))));
    out.push_back({"openai-chat", Provider::OpenAi, body_of("gpt-4o", "messages", m)});
  }
  {
    Json::Array in;
    in.push_back(Json::object(message("user", Json::string(doc))));
    in.push_back(Json::object(message("assistant", Json::string("I read it."))));
    in.push_back(Json::object(message("user", Json::string(ask))));
    JsonObject call;
    call.set("type", Json::string("function_call"));
    call.set("call_id", Json::string("call_1"));
    call.set("name", Json::string("read_file"));
    call.set("arguments", Json::string(args));
    in.push_back(Json::object(std::move(call)));
    JsonObject result;
    result.set("type", Json::string("function_call_output"));
    result.set("call_id", Json::string("call_1"));
    result.set("output", Json::string(doc));
    in.push_back(Json::object(std::move(result)));
    in.push_back(Json::object(message("user", Json::string(question))));
    out.push_back({"openai-responses", Provider::OpenAi, body_of("gpt-4o", "input", in)});
  }
  {
    Json::Array m;
    m.push_back(Json::object(message("user", Json::string(doc))));
    m.push_back(Json::object(message("assistant", Json::string("I read it."))));
    m.push_back(Json::object(message("user", Json::string(ask))));
    JsonObject input;
    input.set("path", Json::string(path));
    JsonObject use;
    use.set("type", Json::string("tool_use"));
    use.set("id", Json::string("toolu_1"));
    use.set("name", Json::string("read_file"));
    use.set("input", Json::object(std::move(input)));
    m.push_back(Json::object(message("assistant", Json::array({Json::object(std::move(use))}))));
    JsonObject result;
    result.set("type", Json::string("tool_result"));
    result.set("tool_use_id", Json::string("toolu_1"));
    result.set("content", Json::string(doc));
    JsonObject text;
    text.set("type", Json::string("text"));
    text.set("text", Json::string(question));
    m.push_back(Json::object(
        message("user", Json::array({Json::object(std::move(result)), Json::object(std::move(text))}))));
    out.push_back({"anthropic", Provider::Anthropic, body_of("claude-sonnet-4", "messages", m)});
  }
  {
    auto content = [](const char* role, Json part) {
      JsonObject c;
      c.set("role", Json::string(role));
      c.set("parts", Json::array({std::move(part)}));
      return Json::object(std::move(c));
    };
    auto text_part = [](std::string text) {
      JsonObject p;
      p.set("text", Json::string(std::move(text)));
      return Json::object(std::move(p));
    };
    Json::Array c;
    c.push_back(content("user", text_part(doc)));
    c.push_back(content("model", text_part("I read it.")));
    c.push_back(content("user", text_part(ask)));
    JsonObject fargs;
    fargs.set("path", Json::string(path));
    JsonObject call;
    call.set("name", Json::string("read_file"));
    call.set("args", Json::object(std::move(fargs)));
    JsonObject call_part;
    call_part.set("functionCall", Json::object(std::move(call)));
    c.push_back(content("model", Json::object(std::move(call_part))));
    JsonObject response;
    response.set("content", Json::string(doc));
    JsonObject fr;
    fr.set("name", Json::string("read_file"));
    fr.set("response", Json::object(std::move(response)));
    JsonObject fr_part;
    fr_part.set("functionResponse", Json::object(std::move(fr)));
    c.push_back(content("user", Json::object(std::move(fr_part))));
    c.push_back(content("user", text_part(question)));
    out.push_back({"google", Provider::Google, body_of("gemini-1.5-pro", "contents", std::move(c))});
  }
  return out;
}

// Where the document stands in a result body: the earlier user text and the tool
// result. A system message a stage put first moves the chat messages down by one.
inline std::vector<std::pair<const char*, std::string>> placements(std::string_view shape, const Json& result) {
  if (shape == "openai-chat") {
    const Json* role = result.at_pointer("/messages/0/role");
    const bool moved = role && role->is_string() && role->as_string() == "system";
    return {{"user", moved ? "/messages/1/content" : "/messages/0/content"},
            {"tool", moved ? "/messages/5/content" : "/messages/4/content"}};
  }
  if (shape == "openai-responses") return {{"user", "/input/0/content"}, {"tool", "/input/4/output"}};
  if (shape == "anthropic") return {{"user", "/messages/0/content"}, {"tool", "/messages/4/content/0/content"}};
  return {{"user", "/contents/0/parts/0/text"}, {"tool", "/contents/4/parts/0/functionResponse/response/content"}};
}

// The string at `pointer`, or the text of the one block a cache mark made of it.
inline const std::string* text_at(const Json& body, const std::string& pointer) {
  const Json* v = body.at_pointer(pointer);
  if (v && v->is_array() && v->as_array().size() == 1) v = v->as_array()[0].get("text");
  if (v && v->is_array() && v->as_array().size() == 1) v = v->as_array()[0].get("text");
  return v ? v->if_string() : nullptr;
}

}  // namespace tersify::agent_transcript
