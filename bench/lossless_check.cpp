// lossless_check: runs real files through the lossless configurations (defaults,
// `safe`, `lossless`, `cache`, `reasoning`) in every place a user or a tool hands text
// to a model, reads each text back at its place and sorts the result:
//
//   ok            the text came back byte for byte;
//   collapsed     it differs only by dedup's collapse of adjacent repeats: a run of N
//                 equal lines as the first one + " [×N]", a run of N equal tagged blocks
//                 as the first block with " [×N]" after each non-blank line; every
//                 copy ends as its marked line does, and the text's final line feed kept;
//   json-compact  hygiene wrote JSON compactly and every value reads back equal: the
//                 whole text when it is one JSON document, and JSON inside the text
//                 only in kinds whose JSON is data (JSON files, prose, logs). In source
//                 code, build files and configuration, JSON is part of the file;
//   toon          serialize-toon wrote JSON arrays of flat objects as TOON tables, and
//                 without it the text reads back as above;
//   altered       anything else: reported with the stages that applied and the first
//                 differing line of each side.
//
// Input: lines "PATH" or "KIND<TAB>PATH" (kind defaults to the file's extension) from
// --list FILE or standard input. `--shard i/n` takes every n-th file from the i-th;
// `--counts FILE` writes the tallies as tab-separated rows, which `--report FILE...`
// adds up into the tables; `--self-test` tries the readers on small cases. Exit status 1
// when any text was altered, 2 on bad usage.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "config.h"
#include "json.h"
#include "pipeline.h"
#include "utf8_check.h"

namespace {

using tersify::DenseConfig;
using tersify::Json;
using tersify::Provider;

constexpr size_t kMaxFileBytes = 256 * 1024;

// ---------------------------------------------------------------- requests

std::string q(std::string_view s) {
  std::string out;
  tersify::append_json_string(out, s);
  return out;
}

const char* const kSystem =
    "You are a careful engineering assistant. Answer precisely and cite the lines you rely on.";
const char* const kQuestion = "Can you look at this file and tell me whether anything in it looks wrong?";
const char* const kLast = "Thanks. Which part would you change first, and why?";

struct Position {
  const char* name;
  Provider provider;
  // The request with `text` in place, and the pointer to read it back from.
  std::string (*build)(std::string_view text, std::string_view path);
  const char* pointer;
};

std::string chat_tool(std::string_view text, std::string_view path) {
  return std::string(R"({"model":"gpt-4o","messages":[{"role":"system","content":)") + q(kSystem) +
         R"(},{"role":"user","content":)" + q(kQuestion) +
         R"(},{"role":"assistant","content":null,"tool_calls":[{"id":"call_1","type":"function",)"
         R"("function":{"name":"read_file","arguments":)" +
         q(std::string(R"({"path":)") + q(path) + "}") +
         R"(}}]},{"role":"tool","tool_call_id":"call_1","content":)" + q(text) +
         R"(},{"role":"user","content":)" + q(kLast) +
         R"(}],"tools":[{"type":"function","function":{"name":"read_file","description":"Reads a file.",)"
         R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}}]})";
}

std::string chat_user(std::string_view text, std::string_view) {
  return std::string(R"({"model":"gpt-4o","messages":[{"role":"system","content":)") + q(kSystem) +
         R"(},{"role":"user","content":)" + q(kQuestion) +
         R"(},{"role":"assistant","content":"Sure, paste it here."},{"role":"user","content":)" + q(text) +
         R"(},{"role":"assistant","content":"I have read it."},{"role":"user","content":)" + q(kLast) +
         "}]}";
}

std::string responses_tool(std::string_view text, std::string_view path) {
  return std::string(R"({"model":"gpt-4.1","instructions":)") + q(kSystem) +
         R"(,"input":[{"role":"user","content":[{"type":"input_text","text":)" + q(kQuestion) +
         R"(}]},{"type":"function_call","call_id":"call_1","name":"read_file","arguments":)" +
         q(std::string(R"({"path":)") + q(path) + "}") +
         R"(},{"type":"function_call_output","call_id":"call_1","output":)" + q(text) +
         R"(},{"role":"user","content":[{"type":"input_text","text":)" + q(kLast) +
         R"(}]}],"tools":[{"type":"function","name":"read_file","description":"Reads a file.",)"
         R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}]})";
}

std::string responses_user(std::string_view text, std::string_view) {
  return std::string(R"({"model":"gpt-4.1","instructions":)") + q(kSystem) +
         R"(,"input":[{"role":"user","content":[{"type":"input_text","text":)" + q(kQuestion) +
         R"(}]},{"role":"user","content":[{"type":"input_text","text":)" + q(text) +
         R"(}]},{"role":"user","content":[{"type":"input_text","text":)" + q(kLast) + "}]}]}";
}

std::string anthropic_tool(std::string_view text, std::string_view path) {
  return std::string(R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":)") + q(kSystem) +
         R"(,"messages":[{"role":"user","content":)" + q(kQuestion) +
         R"(},{"role":"assistant","content":[{"type":"text","text":"Let me read it."},)"
         R"({"type":"tool_use","id":"toolu_1","name":"read_file","input":{"path":)" + q(path) +
         R"(}}]},{"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1","content":)" +
         q(text) + R"(},{"type":"text","text":)" + q(kLast) +
         R"(}]}],"tools":[{"name":"read_file","description":"Reads a file.",)"
         R"("input_schema":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}]})";
}

std::string anthropic_user(std::string_view text, std::string_view) {
  return std::string(R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":)") + q(kSystem) +
         R"(,"messages":[{"role":"user","content":)" + q(kQuestion) +
         R"(},{"role":"assistant","content":"Sure, paste it here."},)"
         R"({"role":"user","content":[{"type":"text","text":)" + q(text) +
         R"(},{"type":"text","text":)" + q(kLast) + "}]}]}";
}

// System as blocks: the file is the caller's second block. Output shaping appends a block
// and the cache mark goes on the last one, so the file's text keeps its place.
std::string anthropic_system(std::string_view text, std::string_view) {
  return std::string(R"({"model":"claude-sonnet-4-5","max_tokens":1024,"system":[{"type":"text","text":)") +
         q(kSystem) + R"(},{"type":"text","text":)" + q(text) +
         R"(}],"messages":[{"role":"user","content":)" + q(kQuestion) +
         R"(},{"role":"assistant","content":"Understood."},{"role":"user","content":)" + q(kLast) + "}]}";
}

std::string google_tool(std::string_view text, std::string_view path) {
  return std::string(R"({"systemInstruction":{"parts":[{"text":)") + q(kSystem) +
         R"(}]},"contents":[{"role":"user","parts":[{"text":)" + q(kQuestion) +
         R"(}]},{"role":"model","parts":[{"functionCall":{"name":"read_file","args":{"path":)" + q(path) +
         R"(}}}]},{"role":"user","parts":[{"functionResponse":{"name":"read_file","response":{"content":)" +
         q(text) + R"(}}}]},{"role":"user","parts":[{"text":)" + q(kLast) +
         R"(}]}],"tools":[{"functionDeclarations":[{"name":"read_file","description":"Reads a file.",)"
         R"("parameters":{"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}]}]})";
}

std::string google_user(std::string_view text, std::string_view) {
  return std::string(R"({"systemInstruction":{"parts":[{"text":)") + q(kSystem) +
         R"(}]},"contents":[{"role":"user","parts":[{"text":)" + q(kQuestion) +
         R"(}]},{"role":"model","parts":[{"text":"Sure, paste it here."}]},{"role":"user","parts":[{"text":)" +
         q(text) + R"(}]},{"role":"model","parts":[{"text":"I have read it."}]},{"role":"user","parts":[{"text":)" +
         q(kLast) + "}]}]}";
}

const Position kPositions[] = {
    {"openai-tool", Provider::OpenAi, chat_tool, "/messages/3/content"},
    {"openai-user", Provider::OpenAi, chat_user, "/messages/3/content"},
    {"responses-tool", Provider::OpenAi, responses_tool, "/input/2/output"},
    {"responses-user", Provider::OpenAi, responses_user, "/input/1/content/0/text"},
    {"anthropic-tool", Provider::Anthropic, anthropic_tool, "/messages/2/content/0/content"},
    {"anthropic-user", Provider::Anthropic, anthropic_user, "/messages/2/content/0/text"},
    {"anthropic-system", Provider::Anthropic, anthropic_system, "/system/1/text"},
    {"google-tool", Provider::Google, google_tool,
     "/contents/2/parts/0/functionResponse/response/content"},
    {"google-user", Provider::Google, google_user, "/contents/2/parts/0/text"},
};

struct NamedConfig {
  std::string name;
  DenseConfig config;
};

std::vector<NamedConfig> lossless_configs() {
  std::vector<NamedConfig> out;
  out.push_back({"defaults", DenseConfig{}});
  for (const char* name : {"safe", "lossless", "cache", "reasoning"}) {
    std::optional<DenseConfig> c = tersify::preset_config(name);
    if (!c) {
      std::fprintf(stderr, "lossless_check: unknown preset %s\n", name);
      std::exit(2);
    }
    out.push_back({name, *c});
  }
  return out;
}

// ---------------------------------------------------------------- lines

struct Line {
  std::string_view body;    // without its ending
  std::string_view ending;  // "\n", "\r\n" or "" (last line without a line feed)
};

std::vector<Line> split_keep(std::string_view text) {
  std::vector<Line> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back({text.substr(start), {}});
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back({text.substr(start, end - start), text.substr(end, nl + 1 - end)});
    start = nl + 1;
  }
  return out;
}

bool same(const Line& a, const Line& b) { return a.body == b.body && a.ending == b.ending; }

// "<base> [×N]" with N >= 2 in plain decimal.
bool strip_marker(std::string_view body, std::string_view& base, uint64_t& n) {
  if (body.empty() || body.back() != ']') return false;
  size_t open = body.rfind(" [\xC3\x97");
  if (open == std::string_view::npos) return false;
  std::string_view digits = body.substr(open + 4, body.size() - 1 - (open + 4));
  if (digits.empty() || digits.size() > 9 || digits[0] == '0') return false;
  uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v < 2) return false;
  base = body.substr(0, open);
  n = v;
  return true;
}

bool is_blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t'; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Does input from line `i` hold `n` copies of `unit`, each line with its body and its
// ending? A marked line stands for copies of itself with its own ending only.
bool matches_run(const std::vector<Line>& in, size_t i, const std::vector<Line>& unit, uint64_t n) {
  const size_t len = unit.size();
  if (len == 0 || n > (in.size() - i) / len) return false;
  for (uint64_t c = 0; c < n; ++c) {
    for (size_t t = 0; t < len; ++t) {
      if (!same(in[i + c * len + t], unit[t])) return false;
    }
  }
  return true;
}

// The tag name of an opening tag line "<name ...>", empty when the line is not one.
std::string_view open_tag_name(std::string_view body) {
  std::string_view t = trim(body);
  if (t.size() < 3 || t[0] != '<' || t.back() != '>' || t[1] == '/') return {};
  size_t end = 1;
  while (end < t.size() && t[end] != ' ' && t[end] != '\t' && t[end] != '>' && t[end] != '/') ++end;
  return t.substr(1, end - 1);
}

// True when `out` is `in` with some runs of equal adjacent lines or tagged blocks
// collapsed as dedup writes them. A search over (input line, output line) states: from
// each, an equal line, a line run, or a block run up to each closing tag line that fits.
// Greedy is not enough: "<a>" over "<a>" opens nested blocks, not a run of two lines.
bool is_collapse_of(std::string_view in_text, std::string_view out_text) {
  const std::vector<Line> in = split_keep(in_text);
  const std::vector<Line> out = split_keep(out_text);
  std::set<std::pair<size_t, size_t>> seen;
  std::vector<std::pair<size_t, size_t>> todo{{0, 0}};
  std::vector<Line> unit;
  auto push = [&](size_t i, size_t j) {
    if (seen.insert({i, j}).second) todo.emplace_back(i, j);
  };
  while (!todo.empty()) {
    const auto [i, j] = todo.back();
    todo.pop_back();
    if (j == out.size()) {
      if (i == in.size()) return true;
      continue;
    }
    if (i >= in.size()) continue;
    if (same(in[i], out[j])) push(i + 1, j + 1);
    std::string_view base;
    uint64_t n = 0;
    if (!strip_marker(out[j].body, base, n)) continue;
    unit.assign(1, Line{base, out[j].ending});
    if (matches_run(in, i, unit, n)) push(i + n, j + 1);
    const std::string_view name = open_tag_name(base);
    if (name.empty()) continue;
    const std::string closing = "</" + std::string(name) + ">";
    for (size_t k = j + 1; k < out.size(); ++k) {
      std::string_view b;
      uint64_t m = 0;
      if (strip_marker(out[k].body, b, m)) {
        if (m != n) break;
        unit.push_back({b, out[k].ending});
        if (trim(b) == closing && matches_run(in, i, unit, n)) push(i + n * unit.size(), k + 1);
      } else if (is_blank(out[k].body)) {
        unit.push_back(out[k]);
      } else {
        break;
      }
    }
  }
  return false;
}

// Where a greedy reading of `out` as a collapse of `in` gets stuck (equal line, then
// line run, then block run): the 0-based input and output lines.
std::pair<size_t, size_t> collapse_stop(std::string_view in_text, std::string_view out_text) {
  const std::vector<Line> in = split_keep(in_text);
  const std::vector<Line> out = split_keep(out_text);
  size_t i = 0;
  size_t j = 0;
  std::vector<Line> unit;
  while (i < in.size() && j < out.size()) {
    if (same(in[i], out[j])) {
      ++i;
      ++j;
      continue;
    }
    std::string_view base;
    uint64_t n = 0;
    if (!strip_marker(out[j].body, base, n)) break;
    unit.assign(1, Line{base, out[j].ending});
    if (matches_run(in, i, unit, n)) {
      i += n;
      ++j;
      continue;
    }
    const std::string_view name = open_tag_name(base);
    if (name.empty()) break;
    const std::string closing = "</" + std::string(name) + ">";
    size_t next = 0;
    for (size_t k = j + 1; k < out.size() && next == 0; ++k) {
      std::string_view b;
      uint64_t m = 0;
      if (strip_marker(out[k].body, b, m) && m == n) {
        unit.push_back({b, out[k].ending});
        if (trim(b) == closing && matches_run(in, i, unit, n)) next = k + 1;
      } else if (is_blank(out[k].body)) {
        unit.push_back(out[k]);
      } else {
        break;
      }
    }
    if (next == 0) break;
    i += n * unit.size();
    j = next;
  }
  return {i, j};
}

// ---------------------------------------------------------------- compact JSON

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// End (one past) of the bracketed value starting at `s`, strings respected; npos when open.
size_t bracket_end(std::string_view t, size_t s) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t p = s; p < t.size(); ++p) {
    const char c = t[p];
    if (in_string) {
      if (c == '\\') ++p;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '{' || c == '[') ++depth;
    else if (c == '}' || c == ']') {
      if (depth == 0) return std::string_view::npos;
      if (--depth == 0) return p + 1;
    }
  }
  return std::string_view::npos;
}

// A removal at `at` inside the body of a ```json fence of `out` whose body reads back
// equal to the body it came from: white space around the document is the fence's. The
// opening line may go on after the tag, and the closing run may stand indented.
bool in_json_fence(std::string_view in, std::string_view out, const std::vector<size_t>& map, size_t at) {
  size_t open = out.rfind("```", at);
  while (open != std::string_view::npos) {
    std::string tag(out.substr(open + 3, 4));
    for (char& c : tag) c = static_cast<char>(c | 0x20);
    if (tag == "json") break;
    open = open == 0 ? std::string_view::npos : out.rfind("```", open - 1);
  }
  if (open == std::string_view::npos) return false;
  const size_t line_end = out.find('\n', open);
  if (line_end == std::string_view::npos) return false;
  const size_t body = line_end + 1;
  const size_t close = out.find("```", body);
  if (close == std::string_view::npos || at < body || at > close) return false;
  auto b = tersify::parse_json(out.substr(body, close - body));
  auto a = tersify::parse_json(in.substr(map[body], map[close] - map[body]));
  return a.ok() && b.ok() && *a == *b;
}

// True when `out` is `in` with white space removed only inside JSON values that read
// back equal from both sides (the whole text, or spans of it).
bool is_json_compaction_of(std::string_view in, std::string_view out) {
  {
    auto a = tersify::parse_json(in);
    if (a.ok()) {
      auto b = tersify::parse_json(out);
      return b.ok() && *a == *b;
    }
  }
  // Align: out must be in with some white space bytes removed.
  std::vector<size_t> map(out.size() + 1);  // out offset -> in offset
  std::vector<size_t> removed_at;           // out offsets before which bytes were removed
  size_t i = 0;
  size_t j = 0;
  while (i < in.size() || j < out.size()) {
    if (j < out.size() && i < in.size() && in[i] == out[j]) {
      map[j++] = i++;
      continue;
    }
    if (i < in.size() && json_space(in[i])) {
      if (removed_at.empty() || removed_at.back() != j) removed_at.push_back(j);
      ++i;
      continue;
    }
    return false;
  }
  map[out.size()] = in.size();
  if (removed_at.empty()) return false;
  // Each removal must lie strictly inside a bracketed span of `out` that parses and
  // equals the span of `in` it came from.
  std::vector<std::pair<size_t, size_t>> verified;
  for (size_t at : removed_at) {
    bool covered = false;
    for (const auto& [s, e] : verified) covered = covered || (s < at && at < e);
    if (covered) continue;
    size_t tries = 0;
    for (size_t s = at; s-- > 0 && tries < 256 && !covered;) {
      if (out[s] != '{' && out[s] != '[') continue;
      ++tries;
      const size_t e = bracket_end(out, s);
      if (e == std::string_view::npos || e < at || e == at) continue;
      auto b = tersify::parse_json(out.substr(s, e - s));
      if (!b.ok()) continue;
      auto a = tersify::parse_json(in.substr(map[s], map[e - 1] + 1 - map[s]));
      if (!a.ok() || !(*a == *b)) return false;
      verified.emplace_back(s, e);
      covered = true;
    }
    if (!covered && !in_json_fence(in, out, map, at)) return false;
  }
  return true;
}

// Kinds whose JSON is data, which hygiene may write compactly inside the text: JSON
// files, prose, logs and documents (a "crlf-" copy is of its kind). In every other kind
// (source code, build files, configuration) JSON is part of the file and comes back as
// written, unless the whole text is one JSON document.
bool json_is_data(std::string_view kind) {
  if (kind.starts_with("crlf-")) kind.remove_prefix(5);
  for (std::string_view k : {"json", "md", "man", "roff", "changelog", "copyright", "traceback-py",
                             "traceback-node", "diff-git", "diff-u", "pem"}) {
    if (kind == k) return true;
  }
  return false;
}

bool is_allowed_compaction(std::string_view kind, std::string_view in, std::string_view out) {
  if (json_is_data(kind)) return is_json_compaction_of(in, out);
  auto a = tersify::parse_json(in);
  if (!a.ok()) return false;
  auto b = tersify::parse_json(out);
  return b.ok() && *a == *b;
}

// ---------------------------------------------------------------- one file

enum Class { kOk, kCollapsed, kJsonCompact, kToon, kAltered, kClassCount };
const char* const kClassNames[] = {"ok", "collapsed", "json-compact", "toon", "altered"};

struct Outcome {
  bool failed = false;  // the pipeline refused the request or the text is gone
  std::string error;
  std::string text;
  std::vector<std::string> applied;  // stages that applied
};

Outcome run(const Position& pos, const std::string& request, const DenseConfig& config) {
  Outcome o;
  auto result = tersify::run_pipeline(request, pos.provider, config);
  if (!result.ok()) {
    o.failed = true;
    o.error = "pipeline error: " + result.error().full_text();
    return o;
  }
  for (const auto& r : result->stages)
    if (r.applied) o.applied.push_back(r.name);
  auto body = tersify::parse_json(result->request_json);
  const Json* leaf = body.ok() ? body->at_pointer(pos.pointer) : nullptr;
  if (leaf == nullptr || !leaf->is_string()) {
    o.failed = true;
    o.error = std::string("no text at ") + pos.pointer;
    return o;
  }
  o.text = leaf->as_string();
  return o;
}

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : "+") + s;
  return out.empty() ? "-" : out;
}

std::string show_line(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() > 200) {
      out += "...";
      break;
    }
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

// First line (ending included) where the two texts differ, 1-based.
std::string first_difference(std::string_view a, std::string_view b) {
  const std::vector<Line> la = split_keep(a);
  const std::vector<Line> lb = split_keep(b);
  size_t k = 0;
  while (k < la.size() && k < lb.size() && same(la[k], lb[k])) ++k;
  auto text = [](const std::vector<Line>& l, size_t k) {
    if (k >= l.size()) return std::string("<end of text>");
    return "\"" + show_line(std::string(l[k].body) + std::string(l[k].ending)) + "\"";
  };
  std::string out = "line " + std::to_string(k + 1) + " (of " + std::to_string(la.size()) + " in, " +
                    std::to_string(lb.size()) + " out)\n    in : " + text(la, k) + "\n    out: " + text(lb, k);
  const auto [i, j] = collapse_stop(a, b);
  if (i != k || j != k)
    out += "\n    collapse reading stops at in line " + std::to_string(i + 1) + ", out line " +
           std::to_string(j + 1) + "\n    in : " + text(la, i) + "\n    out: " + text(lb, j);
  return out;
}

// kind, position, config, class, stages -> count
using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
using Tally = std::map<Key, uint64_t>;

// What dedup did besides the collapse: "final line feed lost" or "carriage returns lost"
// when that alone stands between `out` and a collapse of `in`, else "lines dropped or
// rewritten".
std::string dedup_fault(const std::string& in, const std::string& out) {
  const bool lf_lost = !in.empty() && in.back() == '\n' && (out.empty() || out.back() != '\n');
  if (lf_lost && is_collapse_of(in, out + (in.ends_with("\r\n") ? "\r\n" : "\n")))
    return "final line feed lost";
  std::string lf;
  for (size_t k = 0; k < in.size(); ++k)
    if (!(in[k] == '\r' && k + 1 < in.size() && in[k + 1] == '\n')) lf += in[k];
  if (lf != in && (is_collapse_of(lf, out) || (lf_lost && is_collapse_of(lf, out + "\n"))))
    return "carriage returns lost";
  return "lines dropped or rewritten";
}

struct Verdict {
  Class cls = kOk;
  std::string stages;  // altered: the stages that made the change; else those that applied
  std::string applied;  // the stages that applied
  std::string detail;  // for altered texts
};

struct Checker {
  std::vector<NamedConfig> configs = lossless_configs();
  Tally tally;
  std::ostream* details = &std::cout;
  uint64_t altered = 0;

  void check_file(const std::string& kind, const std::string& path, const std::string& text) {
    // Altered texts with the same finding are reported once, with every place it showed.
    std::map<std::string, std::pair<std::set<std::string>, std::string>> findings;
    for (const Position& pos : kPositions) {
      const std::string request = pos.build(text, path);
      // Equal configurations give equal outputs: each distinct one runs once.
      std::vector<size_t> first_equal(configs.size());
      std::vector<Verdict> verdicts(configs.size());
      for (size_t c = 0; c < configs.size(); ++c) {
        first_equal[c] = c;
        for (size_t d = 0; d < c; ++d) {
          if (configs[d].config == configs[c].config) {
            first_equal[c] = first_equal[d];
            break;
          }
        }
        if (first_equal[c] == c) verdicts[c] = judge(kind, pos, request, text, configs[c].config);
      }
      std::map<std::string, std::string> configs_by_detail;
      for (size_t c = 0; c < configs.size(); ++c) {
        const Verdict& v = verdicts[first_equal[c]];
        ++tally[Key{kind, pos.name, configs[c].name, kClassNames[v.cls], v.stages}];
        if (v.cls != kAltered) continue;
        ++altered;
        auto& [stages, places] = findings[v.detail];
        stages.insert(v.stages + " (applied " + v.applied + ")");
        std::string& names = configs_by_detail[v.detail];
        names += (names.empty() ? "" : ",") + configs[c].name;
      }
      for (const auto& [detail, names] : configs_by_detail) {
        std::string& places = findings[detail].second;
        places += std::string(places.empty() ? "" : "; ") + pos.name + ": " + names;
      }
    }
    const std::string everywhere = [&] {
      std::string all;
      for (const NamedConfig& nc : configs) all += (all.empty() ? "" : ",") + nc.name;
      std::string places;
      for (const Position& pos : kPositions)
        places += std::string(places.empty() ? "" : "; ") + pos.name + ": " + all;
      return places;
    }();
    for (auto& [detail, found] : findings) {
      if (found.second == everywhere) found.second = "every position, every config";
      std::string stages;
      for (const auto& s : found.first) stages += (stages.empty() ? "" : " | ") + s;
      *details << "ALTERED " << path << " [" << kind << "] by " << stages << "\n    at "
               << found.second << "\n" << detail << "\n";
    }
  }

 private:
  Verdict judge(const std::string& kind, const Position& pos, const std::string& request,
                const std::string& text, const DenseConfig& config) {
    Outcome o = run(pos, request, config);
    if (o.failed) return {kAltered, "error", "-", "    " + o.error};
    if (o.text == text) return {kOk, join(o.applied), {}, {}};
    DenseConfig off = config;
    off.dedup = false;
    Outcome plain = run(pos, request, off);
    if (!plain.failed && plain.text == text && is_collapse_of(text, o.text))
      return {kCollapsed, join(o.applied), {}, {}};
    if (!plain.failed && plain.text != text &&
        std::find(plain.applied.begin(), plain.applied.end(), "hygiene") != plain.applied.end() &&
        (o.text == plain.text || is_collapse_of(plain.text, o.text)) &&
        is_allowed_compaction(kind, text, plain.text))
      return {kJsonCompact, join(o.applied), {}, {}};
    // serialize-toon's tables are the one re-encoding of JSON that is not JSON: the
    // text must read back as above once the stage is off.
    if (!plain.failed && plain.text != text && (o.text == plain.text || is_collapse_of(plain.text, o.text)) &&
        std::find(plain.applied.begin(), plain.applied.end(), "serialize-toon") != plain.applied.end()) {
      DenseConfig no_toon = off;
      no_toon.serialize = false;
      const Outcome rest = run(pos, request, no_toon);
      if (!rest.failed && (rest.text == text || is_allowed_compaction(kind, text, rest.text)))
        return {kToon, join(o.applied), {}, {}};
    }
    // What made the change: dedup when the text is intact (or only compacted) without
    // it; otherwise the stages of the run without dedup, and dedup too when it changed
    // more than the collapse on top of them.
    std::string without;
    std::string cause;
    if (plain.failed) {
      without = plain.error;
      cause = "error";
    } else if (plain.text == text) {
      without = "identical";
      cause = "dedup";
    } else {
      const bool compact = is_allowed_compaction(kind, text, plain.text);
      without = "differs too (stages " + join(plain.applied) + "), " +
                (compact ? std::string("compact JSON only")
                         : "not only compact JSON: " + first_difference(text, plain.text));
      if (compact) {
        cause = "dedup";
      } else {
        std::vector<std::string> content;
        for (const auto& s : plain.applied)
          if (s != "cache" && s != "output-control") content.push_back(s);
        cause = join(content);
        if (o.text != plain.text && !is_collapse_of(plain.text, o.text)) cause += "+dedup";
      }
    }
    if (cause == "dedup") cause += " (" + dedup_fault(plain.text, o.text) + ")";
    return {kAltered, cause, join(o.applied),
            "    without dedup: " + without +
                "\n    first difference: " + first_difference(text, o.text)};
  }
};

// ---------------------------------------------------------------- input and report

bool read_text(const std::string& path, std::string& out, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    why = "unreadable";
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  out = ss.str();
  if (out.empty()) why = "empty";
  else if (out.size() > kMaxFileBytes) why = "larger than 256 KB";
  else if (out.find('\0') != std::string::npos) why = "NUL byte";
  else if (!tersify::is_valid_utf8(out)) why = "not UTF-8";
  else return true;
  return false;
}

std::string extension_kind(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(dot + 1);
}

void write_counts(const Tally& tally, std::ostream& out) {
  for (const auto& [k, n] : tally)
    out << std::get<0>(k) << '\t' << std::get<1>(k) << '\t' << std::get<2>(k) << '\t' << std::get<3>(k)
        << '\t' << std::get<4>(k) << '\t' << n << '\n';
}

bool read_counts(const std::string& path, Tally& tally) {
  std::ifstream f(path);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    std::vector<std::string> cols;
    size_t start = 0;
    for (size_t p; (p = line.find('\t', start)) != std::string::npos; start = p + 1)
      cols.push_back(line.substr(start, p - start));
    cols.push_back(line.substr(start));
    if (cols.size() != 6) continue;
    tally[Key{cols[0], cols[1], cols[2], cols[3], cols[4]}] += std::strtoull(cols[5].c_str(), nullptr, 10);
  }
  return true;
}

// One table: rows by `row_of`, columns tried and the four classes.
template <class RowOf>
void print_table(const Tally& tally, const char* title, RowOf row_of) {
  std::map<std::string, std::array<uint64_t, kClassCount>> rows;
  std::array<uint64_t, kClassCount> total{};
  for (const auto& [k, n] : tally) {
    const std::string& cls = std::get<3>(k);
    const size_t c = static_cast<size_t>(
        std::find(std::begin(kClassNames), std::end(kClassNames), cls) - std::begin(kClassNames));
    if (c >= kClassCount) continue;
    rows[row_of(k)][c] += n;
    total[c] += n;
  }
  std::printf("\n%-24s %9s %9s %9s %12s %9s %9s\n", title, "tried", "ok", "collapsed", "json-compact",
              "toon", "altered");
  auto line = [](const std::string& name, const std::array<uint64_t, kClassCount>& r) {
    uint64_t tried = 0;
    for (uint64_t v : r) tried += v;
    std::printf("%-24s %9llu %9llu %9llu %12llu %9llu %9llu\n", name.c_str(), (unsigned long long)tried,
                (unsigned long long)r[kOk], (unsigned long long)r[kCollapsed],
                (unsigned long long)r[kJsonCompact], (unsigned long long)r[kToon],
                (unsigned long long)r[kAltered]);
  };
  for (const auto& [name, r] : rows) line(name, r);
  line("all", total);
}

uint64_t print_report(const Tally& tally) {
  print_table(tally, "kind", [](const Key& k) { return std::get<0>(k); });
  print_table(tally, "position", [](const Key& k) { return std::get<1>(k); });
  print_table(tally, "config", [](const Key& k) { return std::get<2>(k); });
  // Which stages applied where texts were altered.
  std::map<std::string, uint64_t> by_stages;
  uint64_t altered = 0;
  for (const auto& [k, n] : tally) {
    if (std::get<3>(k) != "altered") continue;
    by_stages[std::get<4>(k)] += n;
    altered += n;
  }
  if (altered) {
    std::printf("\n%-40s %9s\n", "altered by", "count");
    for (const auto& [s, n] : by_stages) std::printf("%-40s %9llu\n", s.c_str(), (unsigned long long)n);
  }
  return altered;
}

// The readers above on small cases, so a checker fault does not pass as a verdict.
int self_test() {
  struct Case {
    const char* in;
    const char* out;
    bool want;
  };
  const Case collapses[] = {
      {"x\nx\nx\ny\n", "x [×3]\ny\n", true},
      {"x\nx\nx\ny", "x [×3]\ny", true},
      {"x\nx\nx\ny", "x [×3]\ny\n", false},         // final line feed added
      {"a\nb\nb\n", "a\nb [×2]", false},            // final line feed lost
      {"a\nb\nb", "a\nb [×2]", false},            // which break ended the first b?
      {"a\nb\nb", "a\nb\nb", true},
      {"L\nL\r\nL\r\n", "L [×3]\r\n", false},        // a carriage return gained
      {"L\nL\r\nL\r\n", "L\nL [×2]\r\n", true},
      {"a\r\nb\r\nb\r\n", "a\r\nb [×2]\r\n", true},
      {"a\r\nb\r\nb\r\n", "a\nb [×2]\n", false},     // carriage returns lost
      {"a\nb\na\n", "a [×2]\nb\n", false},           // copies that are not adjacent
      {"a\nb\na\n", "a\nb\n", false},
      {"p\n<i a=1>\nfoo\n\n</i>\n<i a=1>\nfoo\n\n</i>\nend", "p\n<i a=1> [×2]\nfoo [×2]\n\n</i> [×2]\nend", true},
      {"<i>\nfoo\n</i>\n<i>\nfoo\n</i>\n<i>\nfoo\n</i>\n", "<i> [×3]\nfoo [×3]\n</i> [×3]\n", true},
      {"<i>\nfoo\n</i>\n<i>\nfoo\n</i>", "<i> [×2]\nfoo [×2]\n</i> [×2]", false},
      {"<i>\nfoo\n</i>\n<i>\nbar\n</i>\n", "<i> [×2]\nfoo [×2]\n</i> [×2]\n", false},
      {"<i>\n<i>\nfoo\n</i>\n</i>\n<i>\n<i>\nfoo\n</i>\n</i>\n",
       "<i> [×2]\n<i> [×2]\nfoo [×2]\n</i> [×2]\n</i> [×2]\n", true},
  };
  const Case compactions[] = {
      {"{\n \"a\": 1\n}\n", "{\"a\":1}", true},
      {"x {\n \"a\": \"p q\"\n} y", "x {\"a\":\"p q\"} y", true},
      {"x {\n \"a\": \"p q\"\n} y", "x {\"a\":\"pq\"} y", false},  // a value changed
      {"x  y", "x y", false},
      {"t {\"a\":1}\n\nx", "t {\"a\":1}\nx", false},                // prose changed
      {"t\n```json\n[1,\n 2]\n\n```\n", "t\n```json\n[1,2]\n```\n", true},
      {"```json\n\n{\"a\": 1}\n```", "```json\n{\"a\":1}\n```", true},
      {"t\n```json title=\"a.json\"\r\n[1,\r\n 2]\r\n```", "t\n```json title=\"a.json\"\r\n[1,2]\r\n```",
       true},
      {"- x\n  ```json\n  [1,\n   2]\n  ```\n", "- x\n  ```json\n  [1,2]\n  ```\n", true},
  };
  struct KindCase {
    const char* kind;
    const char* in;
    const char* out;
    bool want;
  };
  const KindCase kinds[] = {
      {"md", "x = {\n \"a\": 1\n}", "x = {\"a\":1}", true},
      {"crlf-traceback-py", "x = {\r\n \"a\": 1\r\n}", "x = {\"a\":1}", true},
      {"py", "x = {\n \"a\": 1\n}", "x = {\"a\":1}", false},   // part of the code
      {"crlf-py", "x = {\r\n \"a\": 1\r\n}", "x = {\"a\":1}", false},
      {"yaml", "{\n \"a\": 1\n}\n", "{\"a\":1}", true},       // a JSON document
  };
  int bad = 0;
  for (const Case& c : collapses) {
    if (is_collapse_of(c.in, c.out) == c.want) continue;
    ++bad;
    std::printf("collapse reading wrong: \"%s\" -> \"%s\"\n", show_line(c.in).c_str(), show_line(c.out).c_str());
  }
  for (const Case& c : compactions) {
    if (is_json_compaction_of(c.in, c.out) == c.want) continue;
    ++bad;
    std::printf("compact JSON reading wrong: \"%s\" -> \"%s\"\n", show_line(c.in).c_str(),
                show_line(c.out).c_str());
  }
  for (const KindCase& c : kinds) {
    if (is_allowed_compaction(c.kind, c.in, c.out) == c.want) continue;
    ++bad;
    std::printf("compact JSON allowed wrongly in %s: \"%s\" -> \"%s\"\n", c.kind, show_line(c.in).c_str(),
                show_line(c.out).c_str());
  }
  std::printf("lossless_check self-test: %zu passed, %d failed\n",
              std::size(collapses) + std::size(compactions) + std::size(kinds) - bad, bad);
  return bad ? 1 : 0;
}

int usage() {
  std::fprintf(stderr,
               "usage: lossless_check [--list FILE] [--shard I/N] [--counts FILE] [--details FILE]\n"
               "       lossless_check --report COUNTS...\n"
               "       lossless_check --self-test\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string list_path;
  std::string counts_path;
  std::string details_path;
  size_t shard = 0;
  size_t shards = 1;
  std::vector<std::string> reports;
  bool report_mode = false;
  for (int a = 1; a < argc; ++a) {
    const std::string arg = argv[a];
    auto next = [&]() -> const char* { return a + 1 < argc ? argv[++a] : nullptr; };
    if (report_mode) {
      reports.push_back(arg);
    } else if (arg == "--self-test") {
      return self_test();
    } else if (arg == "--report") {
      report_mode = true;
    } else if (arg == "--list" || arg == "--counts" || arg == "--details" || arg == "--shard") {
      const char* v = next();
      if (v == nullptr) return usage();
      if (arg == "--list") list_path = v;
      else if (arg == "--counts") counts_path = v;
      else if (arg == "--details") details_path = v;
      else if (std::sscanf(v, "%zu/%zu", &shard, &shards) != 2 || shards == 0 || shard >= shards)
        return usage();
    } else {
      return usage();
    }
  }
  if (report_mode) {
    Tally tally;
    for (const auto& r : reports) {
      if (!read_counts(r, tally)) {
        std::fprintf(stderr, "lossless_check: cannot read %s\n", r.c_str());
        return 2;
      }
    }
    return print_report(tally) ? 1 : 0;
  }

  std::ifstream list_file;
  if (!list_path.empty()) {
    list_file.open(list_path);
    if (!list_file) {
      std::fprintf(stderr, "lossless_check: cannot read %s\n", list_path.c_str());
      return 2;
    }
  }
  std::istream& list = list_path.empty() ? std::cin : list_file;
  std::ofstream details_file;
  Checker checker;
  if (!details_path.empty()) {
    details_file.open(details_path);
    checker.details = &details_file;
  }
  std::string line;
  size_t index = 0;
  uint64_t files = 0;
  uint64_t skipped = 0;
  while (std::getline(list, line)) {
    if (line.empty()) continue;
    if (index++ % shards != shard) continue;
    const size_t tab = line.find('\t');
    const std::string path = tab == std::string::npos ? line : line.substr(tab + 1);
    const std::string kind = tab == std::string::npos ? extension_kind(path) : line.substr(0, tab);
    std::string text;
    std::string why;
    if (!read_text(path, text, why)) {
      ++skipped;
      continue;
    }
    ++files;
    checker.check_file(kind, path, text);
  }
  std::fprintf(stderr, "lossless_check: shard %zu/%zu: %llu files checked, %llu skipped\n", shard, shards,
               (unsigned long long)files, (unsigned long long)skipped);
  if (!counts_path.empty()) {
    std::ofstream out(counts_path);
    write_counts(checker.tally, out);
  } else {
    print_report(checker.tally);
  }
  return checker.altered ? 1 : 0;
}
