// Conversations written once and rendered in each provider shape (OpenAI chat and
// Responses, Anthropic, Google), among them a short agent transcript with one document
// standing in it twice: as an earlier user text and as the result of a read_file tool
// call; the question is the last user turn. Used by the pipeline tests and the checks
// over real files under bench/.
#pragma once

#include <string>
#include <string_view>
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

// A tool call an assistant turn makes, with what the tool returned.
struct ToolCall {
  std::string name;
  std::string arguments;  // a JSON object's text
  std::string result;
};

// One turn of a conversation written once for every shape: a user or assistant turn of
// one or more texts, or an assistant turn of tool calls answered by their results.
struct Turn {
  enum class Kind { User, Assistant, Calls };
  Kind kind;
  std::vector<std::string> texts;
  std::vector<ToolCall> calls;
};

inline Turn user(std::string text) { return {Turn::Kind::User, {std::move(text)}, {}}; }
inline Turn user_texts(std::vector<std::string> texts) {
  return {Turn::Kind::User, std::move(texts), {}};
}
inline Turn assistant(std::string text) { return {Turn::Kind::Assistant, {std::move(text)}, {}}; }
inline Turn calls(std::vector<ToolCall> made) { return {Turn::Kind::Calls, {}, std::move(made)}; }

// How a turn's texts are written: a plain string where the shape takes one (a turn of
// one text), or always a list of typed text blocks. Google turns are always lists of
// parts, and an Anthropic system prompt is always a string.
enum class TextForm { Strings, Blocks };

struct Conversation {
  std::string system;  // empty: no system prompt
  std::vector<Turn> turns;
  TextForm form = TextForm::Strings;
};

inline Json text_block(const char* type, const std::string& text) {
  JsonObject b;
  b.set("type", Json::string(type));
  b.set("text", Json::string(text));
  return Json::object(std::move(b));
}

// A turn's texts: one string, or blocks of `type`.
inline Json texts_of(const std::vector<std::string>& texts, TextForm form, const char* type) {
  if (form == TextForm::Strings && texts.size() == 1) return Json::string(texts[0]);
  Json::Array blocks;
  for (const std::string& t : texts) blocks.push_back(text_block(type, t));
  return Json::array(std::move(blocks));
}

// The arguments as the object Anthropic and Google carry them in.
inline Json arguments_object(const std::string& arguments) {
  Result<Json> parsed = parse_json(arguments);
  return parsed.ok() ? std::move(parsed).value() : Json::object();
}

inline Json openai_chat(const Conversation& c) {
  Json::Array m;
  if (!c.system.empty())
    m.push_back(Json::object(message("system", texts_of({c.system}, c.form, "text"))));
  int id = 0;
  for (const Turn& turn : c.turns) {
    if (turn.kind != Turn::Kind::Calls) {
      const char* role = turn.kind == Turn::Kind::User ? "user" : "assistant";
      m.push_back(Json::object(message(role, texts_of(turn.texts, c.form, "text"))));
      continue;
    }
    Json::Array made;
    std::vector<JsonObject> results;
    for (const ToolCall& call : turn.calls) {
      const std::string call_id = "call_" + std::to_string(++id);
      JsonObject fn;
      fn.set("name", Json::string(call.name));
      fn.set("arguments", Json::string(call.arguments));
      JsonObject entry;
      entry.set("id", Json::string(call_id));
      entry.set("type", Json::string("function"));
      entry.set("function", Json::object(std::move(fn)));
      made.push_back(Json::object(std::move(entry)));
      JsonObject tool = message("tool", Json::string(call.result));
      tool.set("tool_call_id", Json::string(call_id));
      results.push_back(std::move(tool));
    }
    JsonObject asking = message("assistant", Json::null());
    asking.set("tool_calls", Json::array(std::move(made)));
    m.push_back(Json::object(std::move(asking)));
    for (JsonObject& r : results) m.push_back(Json::object(std::move(r)));
  }
  return body_of("gpt-4o", "messages", std::move(m));
}

inline Json openai_responses(const Conversation& c) {
  Json::Array in;
  if (!c.system.empty())
    in.push_back(Json::object(message("system", texts_of({c.system}, c.form, "input_text"))));
  int id = 0;
  for (const Turn& turn : c.turns) {
    if (turn.kind == Turn::Kind::User) {
      in.push_back(Json::object(message("user", texts_of(turn.texts, c.form, "input_text"))));
    } else if (turn.kind == Turn::Kind::Assistant) {
      in.push_back(Json::object(message("assistant", texts_of(turn.texts, c.form, "output_text"))));
    } else {
      const int first = id;
      for (const ToolCall& call : turn.calls) {
        JsonObject item;
        item.set("type", Json::string("function_call"));
        item.set("call_id", Json::string("call_" + std::to_string(++id)));
        item.set("name", Json::string(call.name));
        item.set("arguments", Json::string(call.arguments));
        in.push_back(Json::object(std::move(item)));
      }
      id = first;
      for (const ToolCall& call : turn.calls) {
        JsonObject item;
        item.set("type", Json::string("function_call_output"));
        item.set("call_id", Json::string("call_" + std::to_string(++id)));
        item.set("output", Json::string(call.result));
        in.push_back(Json::object(std::move(item)));
      }
    }
  }
  return body_of("gpt-4o", "input", std::move(in));
}

// Tool results travel in a user message, so a user turn right after them joins it.
inline Json anthropic(const Conversation& c) {
  Json::Array m;
  int id = 0;
  for (size_t i = 0; i < c.turns.size(); ++i) {
    const Turn& turn = c.turns[i];
    if (turn.kind != Turn::Kind::Calls) {
      const char* role = turn.kind == Turn::Kind::User ? "user" : "assistant";
      m.push_back(Json::object(message(role, texts_of(turn.texts, c.form, "text"))));
      continue;
    }
    Json::Array uses, results;
    for (const ToolCall& call : turn.calls) {
      const std::string use_id = "toolu_" + std::to_string(++id);
      JsonObject use;
      use.set("type", Json::string("tool_use"));
      use.set("id", Json::string(use_id));
      use.set("name", Json::string(call.name));
      use.set("input", arguments_object(call.arguments));
      uses.push_back(Json::object(std::move(use)));
      JsonObject result;
      result.set("type", Json::string("tool_result"));
      result.set("tool_use_id", Json::string(use_id));
      result.set("content", Json::string(call.result));
      results.push_back(Json::object(std::move(result)));
    }
    if (i + 1 < c.turns.size() && c.turns[i + 1].kind == Turn::Kind::User) {
      for (const std::string& t : c.turns[++i].texts) results.push_back(text_block("text", t));
    }
    m.push_back(Json::object(message("assistant", Json::array(std::move(uses)))));
    m.push_back(Json::object(message("user", Json::array(std::move(results)))));
  }
  Json body = body_of("claude-sonnet-4", "messages", std::move(m));
  if (!c.system.empty()) body.as_object().set("system", Json::string(c.system));
  return body;
}

inline Json google(const Conversation& c) {
  auto content = [](const char* role, Json::Array parts) {
    JsonObject turn;
    turn.set("role", Json::string(role));
    turn.set("parts", Json::array(std::move(parts)));
    return Json::object(std::move(turn));
  };
  auto text_parts = [](const std::vector<std::string>& texts) {
    Json::Array parts;
    for (const std::string& t : texts) {
      JsonObject p;
      p.set("text", Json::string(t));
      parts.push_back(Json::object(std::move(p)));
    }
    return parts;
  };
  Json::Array turns;
  for (const Turn& turn : c.turns) {
    if (turn.kind != Turn::Kind::Calls) {
      const char* role = turn.kind == Turn::Kind::User ? "user" : "model";
      turns.push_back(content(role, text_parts(turn.texts)));
      continue;
    }
    Json::Array made, answers;
    for (const ToolCall& call : turn.calls) {
      JsonObject fc;
      fc.set("name", Json::string(call.name));
      fc.set("args", arguments_object(call.arguments));
      JsonObject call_part;
      call_part.set("functionCall", Json::object(std::move(fc)));
      made.push_back(Json::object(std::move(call_part)));
      JsonObject response;
      response.set("content", Json::string(call.result));
      JsonObject fr;
      fr.set("name", Json::string(call.name));
      fr.set("response", Json::object(std::move(response)));
      JsonObject answer;
      answer.set("functionResponse", Json::object(std::move(fr)));
      answers.push_back(Json::object(std::move(answer)));
    }
    turns.push_back(content("model", std::move(made)));
    turns.push_back(content("user", std::move(answers)));
  }
  Json body = body_of("gemini-1.5-pro", "contents", std::move(turns));
  if (!c.system.empty()) {
    JsonObject instruction;
    instruction.set("parts", Json::array(text_parts({c.system})));
    body.as_object().set("systemInstruction", Json::object(std::move(instruction)));
  }
  return body;
}

// The conversation in each provider shape.
inline std::vector<Transcript> render(const Conversation& c) {
  return {{"openai-chat", Provider::OpenAi, openai_chat(c)},
          {"openai-responses", Provider::OpenAi, openai_responses(c)},
          {"anthropic", Provider::Anthropic, anthropic(c)},
          {"google", Provider::Google, google(c)}};
}

// The agent transcript: the document as a user text, then as what read_file returned.
inline std::vector<Transcript> transcripts(const std::string& doc, const std::string& question,
                                           const char* path = "README.md") {
  const std::string args = std::string("{\"path\":\"") + path + "\"}";
  return render({"",
                 {user(doc), assistant("I read it."), user("Read the file."),
                  calls({{"read_file", args, doc}}), user(question)}});
}

inline bool starts_with_system_message(const Json& body) {
  const Json* role = body.at_pointer("/messages/0/role");
  return role && role->is_string() && role->as_string() == "system";
}

// Where a text at `pointer` of `before` stands in `result`, the body a pipeline made of
// it: a system message a stage put first moves the chat messages down by one.
inline std::string pointer_in_result(const Json& before, const Json& result,
                                     std::string_view pointer) {
  constexpr std::string_view kMessages = "/messages/";
  if (!pointer.starts_with(kMessages) || starts_with_system_message(before) ||
      !starts_with_system_message(result))
    return std::string(pointer);
  const Json* was = before.get("messages");
  const Json* now = result.get("messages");
  if (!was || !now || !was->is_array() || !now->is_array() ||
      now->as_array().size() != was->as_array().size() + 1)
    return std::string(pointer);
  const std::string_view rest = pointer.substr(kMessages.size());
  const size_t slash = rest.find('/');
  const size_t index = std::stoul(std::string(rest.substr(0, slash)));
  return std::string(kMessages) + std::to_string(index + 1) +
         std::string(slash == std::string_view::npos ? "" : rest.substr(slash));
}

// Where the document stands in a result body: the earlier user text and the tool
// result. A system message a stage put first moves the chat messages down by one.
inline std::vector<std::pair<const char*, std::string>> placements(std::string_view shape, const Json& result) {
  if (shape == "openai-chat") {
    const bool moved = starts_with_system_message(result);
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
