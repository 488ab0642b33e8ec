/*
 * Selects the declared tools a request keeps, then shrinks the kept ones. tool_keep_mask applies
 * only to a first turn with no tool call yet and two or more tools. It builds a lowercased query
 * from the content texts, newest first. It scores each tool's name, top-level property names and
 * description against the query terms with field-weighted BM25. It keeps a tool that scores, is
 * named exactly in a text, or is named by the tool choice. ToolsStage::apply retains tools only
 * when the mask keeps at least one, then minifies schemas and shortens descriptions through the
 * adapter, in that order.
 */
#include "stages/tools.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pointer_cursor.h"
#include "provider/adapter_util.h"
#include "stages/name_matcher.h"
#include "stages/tool_schema.h"
#include "stages/unicode_chars.h"
#include "unicode_words.h"

namespace tersify {

namespace {

// Language detection for the stop words looks at this much of the query.
constexpr size_t kStopWordPrefixBytes = 2048;

// Each distinct term counts once, since the set already dropped repeats.
FieldTerms as_field(const std::unordered_set<std::string>& terms) {
  FieldTerms out;
  out.reserve(terms.size());
  for (const std::string& t : terms) out.push_back({t, 1});
  return out;
}

FieldTerms text_terms(std::string_view text, const StopWordSet& stop_words) {
  // Lowercased first, like the query, so that the terms of both compare equal.
  return as_field(extract_terms(to_lower_full(text), stop_words));
}


// A tool name with its KMP failure table, so that every text is searched in linear
// time however the name repeats itself.
struct Needle {
  std::string_view name;
  std::vector<size_t> fail;

  // fail[i] is the length of the longest proper prefix of the name that also ends at i; for "abab"
  // the table is 0, 0, 1, 2.
  explicit Needle(std::string_view n) : name(n), fail(n.size(), 0) {
    for (size_t i = 1, k = 0; i < n.size(); ++i) {
      while (k > 0 && n[i] != n[k]) k = fail[k - 1];
      if (n[i] == n[k]) ++k;
      fail[i] = k;
    }
  }

  // Every occurrence in text order, overlapping ones included, until one passes.
  bool found_in(std::string_view text) const {
    const size_t m = name.size();
    if (m == 0 || m > text.size()) return false;
    // k counts the name characters matched so far; a mismatch falls back through the table instead
    // of rescanning the text.
    for (size_t i = 0, k = 0; i < text.size(); ++i) {
      while (k > 0 && text[i] != name[k]) k = fail[k - 1];
      if (text[i] == name[k]) ++k;
      if (k < m) continue;
      const size_t start = i + 1 - m;
      const size_t end = i + 1;
      bool bounded = true;
      // The characters on either side are decoded whole with the unicode helpers, not read as
      // single bytes.
      if (start > 0 && unicode::is_name_char(unicode::char_ending_at(text, start))) bounded = false;
      if (bounded && end < text.size()) {
        size_t j = end;
        if (unicode::is_name_char(unicode::next_char(text, j))) bounded = false;
      }
      if (bounded) return true;
      // A rejected match does not end the search: the table keeps the matched suffix, so an
      // occurrence overlapping this one is still checked.
      k = fail[k - 1];
    }
    return false;
  }
};

// Calls fn on every schema declaration of the "tools" array, as minification sees them.
template <class F>
void for_each_schema_declaration(Json& body, F&& fn) {
  Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return;
  for (Json& entry : *tools) {
    if (!entry.is_object()) continue;
    // A Google-style entry holds a list of declarations, each minified on its own; the entry
    // itself is then skipped.
    if (Json::Array* decls = array_member(entry, "functionDeclarations")) {
      for (Json& decl : *decls)
        if (decl.is_object()) fn(decl);
      continue;
    }
    Json* function = entry.get("function");
    // An OpenAI-style entry wraps its declaration in "function"; any other entry is the
    // declaration itself.
    fn(function && function->is_object() ? *function : entry);
  }
}

}  // namespace

bool has_called_tools(const Json& body) {
  const Json* conversation = nullptr;
  for (std::string_view key : {"messages", "contents", "input"}) {
    // The first key present decides: if its value is not an array, the other keys are not tried
    // and the answer is false.
    if ((conversation = body.get(key)) != nullptr) break;
  }
  const Json::Array* items = conversation ? conversation->if_array() : nullptr;
  if (items == nullptr) return false;
  for (const Json& item : *items) {
    if (!item.is_object()) continue;
    // Each check matches one request shape, and a call counts only when its name is a string.
    if (type_is(item, "function_call") && string_member(item, "name")) return true;
    if (const Json::Array* calls = array_member(item, "tool_calls")) {
      for (const Json& call : *calls) {
        const Json* name = call.at_pointer("/function/name");
        if (name && name->is_string()) return true;
      }
    }
    if (const Json::Array* blocks = array_member(item, "content")) {
      for (const Json& block : *blocks)
        if (type_is(block, "tool_use") && string_member(block, "name")) return true;
    }
    if (const Json::Array* parts = array_member(item, "parts")) {
      for (const Json& part : *parts) {
        const Json* name = part.at_pointer("/functionCall/name");
        if (name && name->is_string()) return true;
      }
    }
  }
  return false;
}

size_t conversation_turns(const Json& body) {
  size_t turns = 0;
  for (std::string_view key : {"messages", "input", "contents"}) {
    const Json::Array* items = array_member(body, key);
    if (items == nullptr) continue;
    size_t count = 0;
    for (const Json& item : *items) {
      const std::string* role = string_member(item, "role");
      // An element with no role counts as a turn; only a "system" role is left out, so messages of
      // system then user give 1.
      if (role == nullptr || *role != "system") ++count;
    }
    // The largest count among the arrays, not their sum.
    turns = std::max(turns, count);
  }
  return turns;
}

std::vector<const Json*> tool_declarations(const Json& body, Provider provider) {
  std::vector<const Json*> out;
  const Json::Array* tools = array_member(body, "tools");
  if (tools == nullptr) return out;
  for (const Json& entry : *tools) {
    switch (provider) {
      case Provider::Anthropic:
        out.push_back(&entry);
        break;
      case Provider::OpenAi: {
        const Json* function = entry.get("function");
        out.push_back(function ? function : &entry);
        break;
      }
      case Provider::Google:
        // Under Google an entry without "functionDeclarations" adds nothing, so this list can be
        // shorter than the listed tools; tool_keep_mask checks the index for that.
        if (const Json::Array* decls = array_member(entry, "functionDeclarations"))
          for (const Json& decl : *decls) out.push_back(&decl);
        break;
    }
  }
  return out;
}

FieldTerms schema_property_terms(const Json* declaration, const StopWordSet& stop_words) {
  if (declaration == nullptr) return {};
  const Json* properties = declaration->at_pointer("/input_schema/properties");
  if (properties == nullptr) properties = declaration->at_pointer("/parameters/properties");
  const JsonObject* object = properties ? properties->if_object() : nullptr;
  if (object == nullptr) return {};
  std::string names;
  bool first = true;
  // The keys are joined with spaces so that text_terms splits them as words; nested properties are
  // not read.
  for (const JsonMember& m : *object) {
    if (!first) names += ' ';
    first = false;
    names += m.key;
  }
  return text_terms(names, stop_words);
}

namespace {

bool declares_parameters(const Json* declaration) {
  // A present key counts even when its schema is empty.
  return declaration != nullptr && declaration->is_object() &&
         (declaration->get("input_schema") != nullptr || declaration->get("parameters") != nullptr);
}

// Every "name" string inside a tool choice, whatever its shape: {"type":"tool","name":..},
// {"type":"function","function":{"name":..}}, or a list of allowed tools.
void collect_choice_names(const Json& value, std::unordered_set<std::string_view>& out) {
  if (const Json::Array* items = value.if_array()) {
    for (const Json& item : *items) collect_choice_names(item, out);
  } else if (const JsonObject* obj = value.if_object()) {
    for (const JsonMember& m : *obj) {
      // A "name" member that is not a string is searched like any other member.
      if (m.key == "name" && m.value.is_string()) {
        out.insert(m.value.as_string());
      } else {
        collect_choice_names(m.value, out);
      }
    }
  }
}

// Tools the request forces or restricts the model to: dropping one makes the request
// name a tool it no longer declares, which the provider rejects.
std::unordered_set<std::string_view> chosen_tool_names(const Json& body) {
  std::unordered_set<std::string_view> out;
  if (const Json* choice = body.get("tool_choice")) collect_choice_names(*choice, out);
  // Three spellings of the allowed-function list are read: camel case, snake case and a mix of
  // both. Names from every one present are added.
  for (std::string_view pointer :
       {"/toolConfig/functionCallingConfig/allowedFunctionNames",
        "/tool_config/function_calling_config/allowed_function_names",
        "/tool_config/functionCallingConfig/allowedFunctionNames"}) {
    if (const Json* names = body.at_pointer(pointer); names && names->is_array()) {
      for (const Json& n : names->as_array())
        if (n.is_string()) out.insert(n.as_string());
    }
  }
  return out;
}

}  // namespace

std::string tool_query(const Json& body, const std::vector<ContentPointer>& pointers) {
  std::string query;
  PointerCursor cursor(body);
  // Newest text first, so the latest question enters the query before the size limit stops it.
  for (auto it = pointers.rbegin(); it != pointers.rend(); ++it) {
    const Json* value = cursor.resolve(*it);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text == nullptr) continue;
    query += to_lower_full(*text);
    // The limit is checked after the text is added, so the query can pass kToolQueryMaxBytes by
    // one whole text and a space.
    const bool full = query.size() > kToolQueryMaxBytes;
    query += ' ';
    if (full) break;
  }
  return query;
}

bool mentions_tool_name(std::string_view text, std::string_view name) {
  return Needle(name).found_in(text);
}

std::optional<std::vector<bool>> tool_keep_mask(const Json& body, const ProviderAdapter& adapter) {
  if (!body.is_object() || has_called_tools(body) || conversation_turns(body) > 1)
    return std::nullopt;
  const std::vector<ToolSummary> tools = adapter.list_tools(body);
  const size_t n = tools.size();
  if (n < 2) return std::nullopt;

  const std::vector<ContentPointer> pointers = adapter.content_pointers(body);
  const std::string query = tool_query(body, pointers);
  std::string_view detect = query;
  // The detection prefix is cut at 2048 bytes only when the byte there starts a character (its top
  // two bits are not 10). Otherwise the whole query is used, so no cut splits a UTF-8 character.
  if (query.size() > kStopWordPrefixBytes &&
      (static_cast<unsigned char>(query[kStopWordPrefixBytes]) & 0xC0) != 0x80)
    detect = detect.substr(0, kStopWordPrefixBytes);
  const StopWordSet& stop_words = stop_words_for(detect);
  const std::unordered_set<std::string> query_terms = extract_terms(query, stop_words);
  // With no terms to score by, nothing is dropped.
  if (query_terms.empty()) return std::nullopt;

  const std::vector<const Json*> declarations = tool_declarations(body, adapter.kind());
  std::vector<std::vector<FieldTerms>> documents;
  documents.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // A tool past the end of the declarations gets no property terms and counts as declaring no
    // parameters.
    const Json* declaration = i < declarations.size() ? declarations[i] : nullptr;
    documents.push_back({text_terms(tools[i].name, stop_words),
                         schema_property_terms(declaration, stop_words),
                         text_terms(tools[i].description, stop_words)});
  }
  const std::vector<double> scores = fielded_bm25_scores(
      documents, {{kToolNameWeight}, {kToolSchemaWeight}, {kToolDescriptionWeight}}, query_terms);

  // Mentions: exact names in the raw texts, first text first, until every name is found.
  std::vector<std::string_view> names;
  names.reserve(n);
  for (const ToolSummary& t : tools) names.push_back(t.name);
  NameMatcher matcher(names);
  PointerCursor cursor(body);
  // Mentions are sought in the texts as written, not lowercased, in pointer order.
  for (const ContentPointer& p : pointers) {
    if (matcher.all_mentioned()) break;
    const Json* value = cursor.resolve(p);
    const std::string* text = value ? value->if_string() : nullptr;
    if (text != nullptr) matcher.scan(*text);
  }

  // These names point into the body, which this function does not change.
  const std::unordered_set<std::string_view> chosen = chosen_tool_names(body);
  std::vector<bool> keep(n);
  for (size_t i = 0; i < n; ++i)
    keep[i] = scores[i] > 0 || matcher.mentioned(i) || chosen.contains(tools[i].name);
  // A provider's own tool (web or file search, an MCP server, a text editor) declares no
  // description and no parameters: nothing to judge it by, so it stays with the others.
  if (std::find(keep.begin(), keep.end(), true) != keep.end()) {
    for (size_t i = 0; i < n; ++i) {
      const Json* declaration = i < declarations.size() ? declarations[i] : nullptr;
      if (tools[i].description.empty() && !declares_parameters(declaration)) keep[i] = true;
    }
  }
  return keep;
}

ToolsStage::ToolsStage(const DenseConfig& config)
    : max_desc_chars_(config.tool_max_desc_chars),
      select_(config.tool_select),
      trim_desc_(config.tool_trim_desc),
      minify_schema_(config.tool_minify_schema) {}

Status ToolsStage::apply(Request& request, const ProviderAdapter& adapter,
                         std::vector<Json>& /*artifacts*/) {
  Json& body = request.body;
  if (select_) {
    const std::optional<std::vector<bool>> keep = tool_keep_mask(body, adapter);
    // An all-false mask would drop every tool, so the tools stay as they are.
    if (keep && std::find(keep->begin(), keep->end(), true) != keep->end())
      adapter.retain_tools(body, *keep);
  }
  if (minify_schema_ && body.is_object()) {
    for_each_schema_declaration(body, [&](Json& declaration) {
      // A declaration with both keys has each of them minified.
      if (Json* schema = declaration.get("input_schema")) minify_tool_schema(*schema, max_desc_chars_);
      if (Json* schema = declaration.get("parameters")) minify_tool_schema(*schema, max_desc_chars_);
    });
  }
  // Descriptions are shortened after minification, with the same max_desc_chars_ that minification
  // received.
  if (trim_desc_) adapter.shorten_tool_descriptions(body, max_desc_chars_);
  return std::nullopt;
}

}  // namespace tersify
