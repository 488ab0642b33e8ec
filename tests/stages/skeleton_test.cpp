/*
 * Checks the skeleton stage, which rewrites fenced code in chat messages: a function keeps its
 * body only when it matches words from the question, and otherwise its body becomes a placeholder.
 * The run helper applies the stage and reads back every content string in the adapter's pointer
 * order, so expectations compare whole message texts. Helper tests cover pointer parsing and
 * query-term collection. Stage tests cover which functions stay whole, become skeletons or are
 * dropped under the top-k and drop settings, as well as frozen texts, the full pipeline, fixture
 * files and inputs that must stay bounded. A brace matcher and a cut checker confirm that
 * macro-heavy C++ loses only whole blocks.
 */
#include "stages/skeleton.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json_fixture.h"
#include "pipeline.h"

namespace tersify {
namespace {

// This is the text the stage writes in place of an elided C-like body; js_skel builds expected
// output with it and the cut checker receives it as the placeholder.
const std::string kElided = "{ /* \u2026 */ }";

// An Anthropic body: messages alternate user / assistant starting with user.
Json anthropic(const std::vector<std::string>& texts) {
  return anthropic_chat(texts);
}

// Applies one SkeletonStage to the body and returns each content string in the order the
// provider's adapter lists its pointers. An engaged Status counts as failure here, and the stage
// must leave artifacts empty.
std::vector<std::string> run(const DenseConfig& config, Json body, Provider provider = Provider::Anthropic) {
  Request request{std::move(body), provider};
  std::vector<Json> artifacts;
  SkeletonStage stage(config);
  const Status st = stage.apply(request, adapter_for(provider), artifacts);
  EXPECT_FALSE(st.has_value());
  EXPECT_TRUE(artifacts.empty());
  std::vector<std::string> out;
  for (const ContentPointer& p : adapter_for(provider).content_pointers(request.body)) {
    out.push_back(request.body.at_pointer(p)->as_string());
  }
  return out;
}

// Builds a one-line JS function: js_fn("f") is "function f() { return 1; }\n", and js_skel("f") is
// the same header with kElided as its body, which is what the stage turns it into.
std::string js_fn(const std::string& name, const std::string& body = "return 1;") {
  return "function " + name + "() { " + body + " }\n";
}
std::string js_skel(const std::string& name) { return "function " + name + "() " + kElided + "\n"; }
// The code must end in a newline so that the closing backticks start their own line.
std::string fence(const std::string& tag, const std::string& code) { return "```" + tag + "\n" + code + "```"; }

// top_k is how many matched functions keep their whole body. drop lets unmatched functions be
// removed outright instead of skeletonized once they reach min_lines. Every other setting stays at
// its default.
DenseConfig config_with(uint64_t top_k, bool drop = false, uint64_t min_lines = 8) {
  DenseConfig c = default_config();
  c.skeleton_keep_full_top_k = top_k;
  c.skeleton_drop_unmatched = drop;
  c.skeleton_drop_min_body_lines = min_lines;
  return c;
}

TEST(SkeletonHelpersTest, MessageIndexOfPointer) {
  struct Case {
    const char* pointer;
    std::optional<uint64_t> want;
  };
  // An index may take a leading "+" and must be all digits up to UINT64_MAX. An empty, sign-only,
  // negative, mixed or overflowing segment gives nullopt, as does any path outside /messages.
  const Case cases[] = {
      {"/messages/3/content", 3},     {"/messages/+7/content/0/text", 7},
      {"/messages/12", 12},           {"/messages//content", std::nullopt},
      {"/messages/+/x", std::nullopt}, {"/messages/1a/x", std::nullopt},
      {"/messages/-1/x", std::nullopt}, {"/input/0/content", std::nullopt},
      {"/contents/0/parts/0/text", std::nullopt},
      {"/messages/18446744073709551615/x", UINT64_MAX},
      {"/messages/18446744073709551616/x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(message_index_of_pointer(c.pointer), c.want) << c.pointer;
}

TEST(SkeletonHelpersTest, QueryTerms) {
  const StopWordSet stop = {"the"};
  WordSet terms;
  // Stop words and the one-character words "x" and "é" are skipped; "é" goes even though it takes
  // two bytes. "ab" and "max_len" are kept as written.
  add_query_terms(stop, terms, {"the", "x", "é", "ab", "max_len"});
  EXPECT_EQ(terms, (WordSet{"ab", "max_len"}));

  // The question's words and their sub-words; fenced code in the question is blanked.
  const WordSet got = skeleton_query_terms(
      anthropic({"How does max_len behave in parseHeader? " + fence("js", "secretName();\n")}),
      adapter_for(Provider::Anthropic));
  // max_len also yields its parts max and len, and parseHeader arrives as the single lower-cased
  // word parseheader.
  for (const char* w : {"max_len", "max", "len", "parseheader", "behave"}) EXPECT_TRUE(got.count(w)) << w;
  EXPECT_FALSE(got.count("secretname"));
  EXPECT_FALSE(got.count("how"));
  EXPECT_FALSE(got.count("parse"));  // query words arrive lower-cased: no case split
}

TEST(SkeletonHelpersTest, WhichTextsJoinTheQuery) {
  // These lengths sit around a 600-character cutoff: "zebra " is 6 characters, so adding 593 gives
  // 599, and "yak " is 4, so adding 596 gives 600. In the first two cases the question is the last
  // text, which makes the long texts other turns.
  const std::string long599 = "zebra " + std::string(593, 'q');
  const std::string long600 = "yak " + std::string(596, 'q');
  std::string accents148;  // 148 characters, 296 bytes
  for (int i = 0; i < 148; ++i) accents148 += "\u00e9";
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    const char* term;
    bool want;
  };
  // The last case is 6 + 445 + 148 = 599 characters but 6 + 445 + 296 = 747 bytes, and it still
  // joins, so the limit counts characters.
  const std::vector<Case> cases = {
      {"599 characters of another turn join", {long599, "ok", "question"}, "zebra", true},
      {"600 characters of another turn do not", {long600, "ok", "question"}, "yak", false},
      {"the last user message joins at any length", {"question", "ok", long600}, "yak", true},
      {"characters, not bytes", {"zebra " + std::string(445, 'q') + accents148, "ok", "question"}, "zebra", true},
  };
  for (const Case& c : cases) {
    const WordSet terms = skeleton_query_terms(anthropic(c.texts), adapter_for(Provider::Anthropic));
    EXPECT_EQ(terms.count(c.term) > 0, c.want) << c.name;
  }
  // A Google request has no last user message: a long text never joins.
  const Json google = parse(R"({"contents":[{"role":"user","parts":[{"text":")" + long600 + R"("}]}]})");
  EXPECT_FALSE(skeleton_query_terms(google, adapter_for(Provider::Google)).count("yak"));
}

TEST(SkeletonStageTest, Decisions) {
  struct Case {
    const char* name;
    DenseConfig config;
    std::vector<std::string> texts;
    std::vector<std::string> want;
  };
  // Three one-line functions share the default body, and the question decides which of them keep
  // "return 1;".
  const std::string three = js_fn("parseHeader") + js_fn("readBody") + js_fn("writeLog");
  std::string long_body;
  for (int i = 0; i < 6; ++i) long_body += "  step" + std::to_string(i) + "();\n";
  // long_body has six lines of 11 characters each ("  stepN();\n"), so cutting 11 characters
  // removes step5. That makes quiet 7 lines (header, five steps, brace) and silent 8 lines. With a
  // minimum of 8, silent is dropped while quiet only becomes a skeleton.
  const std::string seven_lines = "function quiet() {\n" + long_body.substr(0, long_body.size() - 11) + "}\n";
  const std::string eight_lines = "function silent() {\n" + long_body + "}\n";
  // In the extra-matches case, top k 1 keeps parseHeader whole, the second match readBody only
  // loses its body, and the unmatched one-line writeLog meets a minimum of 1 and vanishes. The
  // last case shows that a recognised fence is rewritten even with nothing to cut: the "\r\n"
  // after its tag becomes "\n".
  const std::vector<Case> cases = {
      {"no query terms: every body elided", config_with(5),
       {fence("js", three)}, {fence("js", js_skel("parseHeader") + js_skel("readBody") + js_skel("writeLog"))}},
      {"stop words only: no terms", config_with(5),
       {"the of and", fence("js", three)}, {"the of and", fence("js", js_skel("parseHeader") + js_skel("readBody") + js_skel("writeLog"))}},
      {"matched function stays whole", config_with(5),
       {"fix parseHeader please", fence("js", three)},
       {"fix parseHeader please", fence("js", js_fn("parseHeader") + js_skel("readBody") + js_skel("writeLog"))}},
      {"sub-words match too", config_with(5),
       {"the header parse fails", fence("js", three)},
       {"the header parse fails", fence("js", js_fn("parseHeader") + js_skel("readBody") + js_skel("writeLog"))}},
      {"top k 0 keeps nothing", config_with(0),
       {"fix parseHeader", fence("js", three)},
       {"fix parseHeader", fence("js", js_skel("parseHeader") + js_skel("readBody") + js_skel("writeLog"))}},
      {"extra matches become skeletons, never drops", config_with(1, true, 1),
       {"read body and parse header", fence("js", three)},
       {"read body and parse header", fence("js", js_fn("parseHeader") + js_skel("readBody"))}},
      {"drop needs the minimum line count", config_with(5, true, 8),
       {"fix parseHeader", fence("js", js_fn("parseHeader") + seven_lines + eight_lines)},
       {"fix parseHeader", fence("js", js_fn("parseHeader") + js_skel("quiet"))}},
      {"earlier fence wins a tie", config_with(1),
       {"what does frobnicate do", fence("js", js_fn("frobnicate")), fence("js", js_fn("frobnicate"))},
       {"what does frobnicate do", fence("js", js_fn("frobnicate")), fence("js", js_skel("frobnicate"))}},
      {"unknown and empty tags untouched", config_with(5),
       {"fix run", "```txt\nfunction run() { x(); }\n```", "```\nfunction run() { x(); }\n```"},
       {"fix run", "```txt\nfunction run() { x(); }\n```", "```\nfunction run() { x(); }\n```"}},
      {"known fence without functions is only rebuilt", config_with(5),
       {"fix run", "```js\r\nlet a = 1;\n```"}, {"fix run", "```js\nlet a = 1;\n```"}},
  };
  // Each case compares every message text, so prose the stage leaves alone must come back byte for
  // byte.
  for (const Case& c : cases) EXPECT_EQ(run(c.config, anthropic(c.texts)), c.want) << c.name;
}

TEST(SkeletonStageTest, EverydayWordsOfTheQuestionMatch) {
  // Question words pick functions by the parts of their names: "line" and "number" match
  // lineNumber, "state" matches currentState, and "name" matches getUserName. renderFooter matches
  // neither question.
  const std::string code = js_fn("lineNumber", "return this.pos.line + 1;") +
                           js_fn("currentState", "return this.states[this.top];") +
                           js_fn("getUserName", "return this.user.name;") +
                           js_fn("renderFooter", "return '<footer/>';");
  struct Case {
    const char* question;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"Which line number does the state machine report?",
       js_fn("lineNumber", "return this.pos.line + 1;") + js_fn("currentState", "return this.states[this.top];") +
           js_skel("getUserName") + js_skel("renderFooter")},
      {"Why is the name wrong for new users?",
       js_skel("lineNumber") + js_skel("currentState") + js_fn("getUserName", "return this.user.name;") +
           js_skel("renderFooter")},
  };
  for (const Case& c : cases) {
    // Index 1 is the fence, and index 0 is the question itself.
    EXPECT_EQ(run(config_with(5), anthropic({c.question, fence("js", code)}))[1], fence("js", c.want))
        << c.question;
  }
}

TEST(SkeletonStageTest, ImportHitBreaksTies) {
  // Both fences match "frobnicate" once; the second imports a name from the question.
  const std::string plain = fence("js", js_fn("frobnicate"));
  const std::string imported = fence("js", "import { zlibwrap } from 'x';\n" + js_fn("frobnicate"));
  const std::vector<std::string> got =
      run(config_with(1), anthropic({"frobnicate with zlibwrap", plain, imported}));
  // With top k 1 only one frobnicate can stay whole. The import of zlibwrap gives the later fence
  // the edge, overriding the earlier-fence tie rule seen in Decisions.
  EXPECT_EQ(got[1], fence("js", js_skel("frobnicate")));
  // The winning fence comes back unchanged, import line included.
  EXPECT_EQ(got[2], imported);
}

TEST(SkeletonStageTest, FrozenTextsFeedTheQueryButStay) {
  // The first user block carries cache_control, so its fence is left as written even though frozen
  // matches nothing. parseHeader, asked about in the last message, stays whole, while other in the
  // assistant turn is elided.
  Json body = parse(R"({"model":"claude-sonnet-4","max_tokens":100,"messages":[
    {"role":"user","content":[{"type":"text","text":"```js\nfunction frozen() { return 1; }\n```","cache_control":{"type":"ephemeral"}}]},
    {"role":"assistant","content":"```js\nfunction parseHeader() { return 1; }\nfunction other() { return 2; }\n```"},
    {"role":"user","content":"explain parseHeader"}]})");
  const std::vector<std::string> got = run(config_with(5), std::move(body));
  EXPECT_EQ(got[0], "```js\nfunction frozen() { return 1; }\n```");
  EXPECT_EQ(got[1], "```js\nfunction parseHeader() { return 1; }\nfunction other() " + kElided + "\n```");
}

TEST(SkeletonStageTest, Pipeline) {
  // Five Python functions of eight lines each (header, six assignments, return), of which only
  // mergecart is named in the question.
  const char* names[] = {"renderpage", "storeorder", "fetchuser", "mergecart", "splitbill"};
  std::string code;
  for (const char* name : names) {
    code += std::string("def ") + name + "(request):\n";
    for (int j = 0; j < 6; ++j) code += "    value_" + std::to_string(j) + " = compute(request, " + std::to_string(j) + ")\n";
    code += "    return value_0\n\n";
  }
  const std::string body = anthropic({"Why does mergecart fail?\n```python\n" + code + "```"}).dump();
  DenseConfig config = default_config();
  // Dedup is off and skeletonize is forced on, so the token drop checked below comes from this
  // stage.
  config.dedup = false;
  config.skeletonize = true;
  Result<PipelineOutput> out = run_pipeline(body, Provider::Anthropic, config);
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  const auto report = std::find_if(out->stages.begin(), out->stages.end(),
                                   [](const StageReport& r) { return r.name == "skeleton"; });
  ASSERT_NE(report, out->stages.end());
  EXPECT_TRUE(report->applied) << report->note.value_or("");
  EXPECT_LT(out->input_tokens_after, out->input_tokens_before);
  // Fenced code in the question is not part of the query: only mergecart matches.
  EXPECT_NE(out->request_json.find(R"(def mergecart(request):\n    value_0 = compute)"), std::string::npos)
      << out->request_json;
  // Python bodies become an indented "..." line rather than kElided, and the blank line before the
  // next def survives.
  EXPECT_NE(out->request_json.find(R"(def renderpage(request):\n    ...\n\ndef storeorder)"), std::string::npos)
      << out->request_json;

  // The code preset runs the stage among others.
  Result<PipelineOutput> preset = run_pipeline(body, Provider::Anthropic, preset_config("code").value());
  // preset_config("code") is unwrapped with value(), so the preset has to exist.
  ASSERT_TRUE(preset.ok());
  const auto it = std::find_if(preset->stages.begin(), preset->stages.end(),
                               [](const StageReport& r) { return r.name == "skeleton"; });
  ASSERT_NE(it, preset->stages.end());
  EXPECT_TRUE(it->applied) << it->note.value_or("");
}

std::string read_fixture(const std::string& relative) {
  // Reads a fixture as raw bytes from the code folder of the test data directory. A missing file
  // yields an empty string rather than an error, which is why the macro test asserts a non-empty
  // read.
  std::ifstream in(std::string(TERSIFY_TEST_DATA_DIR) + "/code/" + relative, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SkeletonStageTest, QuestionsFindFunctionsByTheirNames) {
  struct Case {
    const char* name;
    const char* file;
    const char* tag;
    const char* question;
    const char* kept;     // a line of the asked-about function's body
  };
  const std::vector<Case> cases = {
      {"PHP names", "php/Memcached.php", "php", "Why does getMulti return false?",
       "    // Only way to check if we were passed a $cas_token is checking the number"},
      {"JavaScript const arrow", "javascript/range.js", "js",
       "Why does replaceTilde produce the wrong upper bound?",
       "  const r = options.loose ? re[t.TILDELOOSE] : re[t.TILDE]"},
      {"TypeScript class field", "typescript/eventBus.ts", "ts", "Why does handle never resolve?",
       "    await this.emit(topic, undefined as never);"},
  };
  for (const Case& c : cases) {
    const std::string code = read_fixture(c.file);
    ASSERT_NE(code.find(c.kept), std::string::npos) << c.name;
    // The fence comes first and the question last, so the question is the last user message and
    // its words join the query at any length.
    const std::vector<std::string> got = run(config_with(5), anthropic({fence(c.tag, code), "ok", c.question}));
    EXPECT_NE(got[0].find(c.kept), std::string::npos) << c.name << ":\n" << got[0];
    // The text must also shrink, which means some other function lost its body.
    EXPECT_LT(got[0].size(), code.size()) << c.name;
  }
}

TEST(SkeletonStageTest, AggressiveDropsLeaveCodeThatParses) {
  // Long unmatched functions go; what is left still parses, class bodies keep a statement.
  std::string long_body;
  for (int i = 0; i < 8; ++i) long_body += "        step" + std::to_string(i) + "()\n";
  // slurp is long and unmatched, but it is the only member of class Only, so it keeps its header
  // and decorator with a "..." body and the class still parses.
  const std::string py = "class Only:\n    @staticmethod\n    def slurp():\n" + long_body + "\nrun()\n";
  std::string js_body;
  for (int i = 0; i < 8; ++i) js_body += "  step" + std::to_string(i) + "();\n";
  // The unmatched arrow function replaceStars goes entirely, together with its "};" line, which
  // leaves only the module.exports line.
  const std::string js = "const replaceStars = (comp, options) => {\n" + js_body + "};\nmodule.exports = { run };\n";
  const std::vector<std::string> got =
      run(config_with(5, true, 8), anthropic({fence("py", py) + "\n" + fence("js", js), "ok", "why does run fail"}));
  EXPECT_EQ(got[0], fence("py", "class Only:\n    @staticmethod\n    def slurp():\n        ...\n\nrun()\n") + "\n" +
                        fence("js", "module.exports = { run };\n"));
}

// For each "{" of C-like code outside comments, strings and character literals, the
// offset of its matching "}"; npos when it has none. Independent of any grammar.
std::vector<size_t> matching_braces(std::string_view code) {
  // match holds, for each opening brace, the offset of its closing brace; open is the stack of
  // braces still waiting for one.
  std::vector<size_t> match(code.size(), std::string::npos), open;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (code.substr(i, 2) == "//") {
      // A line comment skips to its newline, and an unterminated one ends the scan at the end of
      // the code.
      i = std::min(code.find('\n', i), code.size());
    } else if (code.substr(i, 2) == "/*") {
      i = std::min(code.find("*/", i + 2), code.size()) + 1;
    } else if (c == '"' || c == '\'') {
      // A literal runs to the same quote or to the end of the line. A backslash skips the next
      // character, so an escaped quote does not close the literal.
      for (++i; i < code.size() && code[i] != c && code[i] != '\n'; ++i) i += code[i] == '\\';
    } else if (c == '{') {
      open.push_back(i);
    } else if (c == '}' && !open.empty()) {
      match[open.back()] = i;
      open.pop_back();
    }
  }
  return match;
}

// Whether `out` is `in` with some brace blocks cut and nothing else: each `placeholder`
// stands for one whole block (a "{" through its matching "}"), and with `drops` a few
// whole blocks together with what leads up to them on the way (a function's header, an
// initializer list) and white space after them may be gone. Drops are tried one after
// another, backing off.
bool only_blocks_cut(std::string_view in, std::string_view out, std::string_view placeholder, bool drops) {
  const std::vector<size_t> match = matching_braces(in);
  // failed remembers each pair of input and output positions where drops were already tried, so
  // every pair is explored once and the backtracking stays bounded.
  std::set<std::pair<size_t, size_t>> failed;
  std::function<bool(size_t, size_t)> walk = [&](size_t i, size_t o) {
    for (;;) {
      if (i == in.size() && o == out.size()) return true;
      // A placeholder in out consumes one whole block of in, from the "{" here through its match.
      // If in itself holds the placeholder text at this point, that text is compared character by
      // character instead.
      if (out.substr(o).starts_with(placeholder) && i < in.size() && match[i] != std::string::npos &&
          !in.substr(i).starts_with(placeholder)) {
        i = match[i] + 1;
        o += placeholder.size();
      } else if (i < in.size() && o < out.size() && in[i] == out[o]) {
        ++i;
        ++o;
      } else {
        break;
      }
    }
    // Without drops, a mismatch is final.
    if (!drops || !failed.insert({i, o}).second) return false;
    int blocks = 0;
    // Tries dropping each of up to four blocks that start before the enclosing "}"; each drop
    // takes everything from i up to the block along with it, such as a header.
    for (size_t j = i; j < in.size() && in[j] != '}' && blocks < 4; ++j) {
      if (match[j] == std::string::npos) continue;
      size_t end = match[j] + 1;
      // One ";" or "," right after the block may go with it, as in a class's "};" or an
      // initializer-list entry.
      if (end < in.size() && (in[end] == ';' || in[end] == ',')) ++end;
      // Resumes the input at end and then after each white-space character that follows, keeping
      // the output position fixed. For "}\n\nx" it tries at the first newline, at the second and
      // at "x".
      for (size_t k = end; k == end || (k <= in.size() && std::isspace(static_cast<unsigned char>(in[k - 1]))); ++k) {
        if (walk(k, o)) return true;
      }
      // Also retries with the ";" or "," kept.
      if (end != match[j] + 1 && walk(match[j] + 1, o)) return true;
      // Moves on past this block instead of looking inside it.
      j = match[j];
      ++blocks;
    }
    return false;
  };
  return walk(0, 0);
}

// Headers whose macros the grammar cannot expand: the parse puts a function's body
// around code that is not its own, or ends it early. Whatever the stage does, it cuts
// whole blocks only: the class's "};" and the namespace's closing lines stay.
TEST(SkeletonStageTest, MacroHeavyCodeLosesOnlyWholeBlocks) {
  // The runs use top k 1 and a minimum of 4 lines, and each file and question is tried with and
  // without drops.
  const std::vector<std::string> files = {"cpp/charconv_excerpt.h", "cpp/locale_classes_excerpt.h"};
  const std::vector<std::string> questions = {"Why does it not compile?", "How is __to_chars_10 used?",
                                              "What does collate_byname do for the C locale?"};
  for (const std::string& file : files) {
    const std::string code = read_fixture(file);
    ASSERT_FALSE(code.empty()) << file;
    for (const bool drop : {false, true}) {
      for (const std::string& question : questions) {
        const std::string head = "Here:\n```cpp\n";
        const std::vector<std::string> got =
            run(config_with(1, drop, 4), anthropic({head + code + "```", "ok", question}));
        ASSERT_TRUE(got[0].starts_with(head) && got[0].ends_with("```")) << got[0];
        // Strips the head and the closing backticks so that only the code is compared.
        const std::string_view out = std::string_view(got[0]).substr(head.size(), got[0].size() - head.size() - 3);
        // The stage must have cut something.
        EXPECT_NE(out, code) << file << ", " << question;
        EXPECT_TRUE(only_blocks_cut(code, out, kElided, drop))
            << file << (drop ? ", drops" : "") << ", " << question << ":\n" << out;
      }
    }
  }
}

TEST(SkeletonStageTest, PathologicalInputsStayBounded) {
  std::vector<std::string> texts;
  std::string many;
  // The inputs are 3000 separate fences, 100000 unclosed parentheses, 100000 unclosed braces after
  // a Kotlin header and 20000 nested Rust functions. Each run only has to finish and return both
  // texts.
  for (int i = 0; i < 3'000; ++i) many += fence("js", js_fn("f" + std::to_string(i)));
  texts.push_back(many);
  texts.push_back(fence("py", std::string(100'000, '(')));
  texts.push_back(fence("kt", "fun f() {" + std::string(100'000, '{')));
  std::string nested = "fn f() {";
  for (int i = 0; i < 20'000; ++i) nested += "fn g() {";
  texts.push_back(fence("rs", nested));
  for (const std::string& t : texts) {
    const std::vector<std::string> got = run(config_with(5), anthropic({"f1 please", t}));
    EXPECT_EQ(got.size(), 2u);
  }
}

// Code whose parse runs out of reads where a multi-byte character straddles the end of
// a chunk: the lexer read again from that character, was refused, and decoded a null
// chunk. The parse ends, and each fence is left as written.
TEST(SkeletonStageTest, ParsesThatRunOutInsideACharacterLeaveTheFence) {
  std::string python;
  // Python code goes under a kotlin tag. A line of stray braces, comment openers, template
  // markers, CJK, emoji and an accented letter, repeated 2000 times, goes under seven C-like tags.
  for (int i = 0; i < 3'000; ++i) python += "def f():\n    return \"\u00e9\u00e9\u00e9\u00e9\"\n";
  std::string hostile;
  for (int i = 0; i < 2'000; ++i) hostile += "${}}/* \u4e2d\u6587\U0001F600 \u00e9${ \"\u5b57`\n";
  std::vector<std::string> texts = {fence("kotlin", python)};
  for (const char* tag : {"c", "cpp", "ts", "go", "cs", "kt", "php"}) texts.push_back(fence(tag, hostile));
  for (const std::string& t : texts) {
    // With top k 0 any parsed body would be elided, so an unchanged text means the fence was left
    // as written.
    const std::vector<std::string> got = run(config_with(0), anthropic({t + "\nexplain f"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], t + "\nexplain f") << t.substr(0, 12);
  }
}

}  // namespace
}  // namespace tersify
