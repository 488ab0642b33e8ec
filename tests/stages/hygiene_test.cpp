/*
 * Tests HygieneStage and the free functions minify_inline_json and minify_json_text by comparing
 * cleaned text with expected text. make_stage copies a small Settings struct into a DenseConfig,
 * so each case names only the switches it turns on and gets a fresh stage. The cases cover texts
 * that are wholly JSON (compacted and optionally rounded), prose holding JSON (compacted only in
 * some conditions and never rounded), shell scripts under every preset, the inline scan budget and
 * window, speed on very large inputs, and apply() on parsed requests.
 */
#include "stages/hygiene.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "json.h"

namespace tersify {
namespace {

// All switches default to off, so the `{}` settings of a case give a stage that only compacts
// JSON; cases set single fields with designated initializers.
struct Settings {
  bool strip_base64 = false;
  // nullopt turns rounding off. Any value, even 0, makes whole-JSON numbers come back reformatted:
  // "1.50" is kept with nullopt but becomes "1.5" with sig(0).
  std::optional<uint32_t> sig_figs;
  bool normalize = false;
};

// Only these three fields are copied; every other field keeps the value a default DenseConfig
// gives it.
HygieneStage make_stage(const Settings& s) {
  DenseConfig config;
  config.strip_base64 = s.strip_base64;
  config.numeric_sig_figs = s.sig_figs;
  config.normalize_unicode = s.normalize;
  return HygieneStage(config);
}

struct TextCase {
  const char* name;
  Settings settings;
  std::string input;
  std::string expected;
};

// A new stage is built for each case because each case carries its own Settings.
void run_cases(const std::vector<TextCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(make_stage(c.settings).clean_text(c.input), c.expected) << c.name;
  }
}

// A text that is entirely a container is compacted and loses its final line feed ("[1, 2, 3]\n"
// gives "[1,2,3]"), but a lone scalar keeps its surrounding blanks and line feed. The elided count
// of 26 is the length of "data:image/png;base64," (22) plus "AAAA" (4). NFKC changes the value but
// not the key.
TEST(HygieneTest, WholeJsonTexts) {
  run_cases({
      {"spaced array with final line feed", {}, "[1, 2, 3]\n", "[1,2,3]"},
      {"number alone", {}, "42", "42"},
      {"literal alone", {}, "true", "true"},
      {"number read from a file keeps its line feed", {}, "12.11\n", "12.11\n"},
      {"string keeps its surrounding blanks", {}, " \"ok\"\r\n", " \"ok\"\r\n"},
      {"pretty object", {}, "{\n  \"a\": [1, 2],\n  \"b\": null\n}", "{\"a\":[1,2],\"b\":null}"},
      {"escaped non-ASCII is written as characters, even when longer", {}, "\"caf\\u00e9\"",
       "\"café\""},
      {"number texts kept without rounding", {}, "[1.50, 1E2, 1e400]", "[1.50,1E2,1e400]"},
      {"base64 in string values", {.strip_base64 = true},
       "{\"img\": \"data:image/png;base64,AAAA\"}", "{\"img\":\"[base64 elided: 26 chars]\"}"},
      {"NFKC of values, not keys", {.normalize = true}, "{\"ﬁ\": \"ﬁne ①\"}", "{\"ﬁ\":\"fine 1\"}"},
      // The value keeps one member per key: rewriting would drop the others.
      {"an object that repeats a key stays", {},
       "{\n  \"repository\": \"github:a/b\",\n  \"repository\": \"gitlab:a/b\"\n}",
       "{\n  \"repository\": \"github:a/b\",\n  \"repository\": \"gitlab:a/b\"\n}"},
  });
}

// Traced cases: with 3 figures 3.14159 gives 3.14 and 1234.5678 gives 1230.0, while the integer
// text 12345 stays. With 1 figure, ±2.5 gives ±3.0 and 0.25 gives 0.3. 1.23e-5 is still written
// plainly but 1.23e-6 takes an exponent. 1.2e15 stays plain but 1e16 becomes 1e+16. Texts that
// overflow a double stay as written, and texts that underflow become 0.0 or -0.0.
TEST(HygieneTest, RoundsNumbersOfWholeJsonTexts) {
  // Builds Settings with only sig_figs set, leaving base64 stripping and normalization off.
  auto sig = [](uint32_t n) { return Settings{.sig_figs = n}; };
  run_cases({
      {"three figures", sig(3), "[3.14159, 12345, 1234.5678]", "[3.14,12345,1230.0]"},
      {"zero figures only rewrites the layout", sig(0), "[1.50, 1E2, 0.000]", "[1.5,100.0,0.0]"},
      {"small exponent kept", sig(3), "[1e-7]", "[1e-7]"},
      {"large value gets an exponent", sig(3), "[1e16]", "[1e+16]"},
      {"half away from zero", sig(1), "[-2.5, 2.5, 0.25]", "[-3.0,3.0,0.3]"},
      {"below one", sig(2), "[0.00012345]", "[0.00012]"},
      {"smallest plain exponent", sig(2), "[0.0000123]", "[0.000012]"},
      {"exponent form below 1e-5", sig(2), "[0.00000123]", "[1.2e-6]"},
      {"largest plain exponent", sig(3), "[1234567890123456.7]", "[1230000000000000.0]"},
      {"negative zero", sig(3), "[-0.0]", "[-0.0]"},
      {"integers of any size keep their text", sig(2),
       "[12345678901234567890123, -7, 0]", "[12345678901234567890123,-7,0]"},
      {"overflowing text stays", sig(2), "[1e400, -1e999]", "[1e400,-1e999]"},
      {"underflowing text reads as zero", sig(2), "[1e-400, -1e-999]", "[0.0,-0.0]"},
      {"more figures than a double holds", sig(40), "[0.1, 2.50]", "[0.1,2.5]"},
      {"huge figure count leaves numbers alone", sig(4000000000u), "[1.5, 2.25]", "[1.5,2.25]"},
      {"nested values, keys untouched", sig(2), "{\"1.234\": {\"x\": [[9.876]]}}",
       "{\"1.234\":{\"x\":[[9.9]]}}"},
      // Large and small magnitudes need a negative power of ten, which a double cannot
      // hold exactly; the result is still the double nearest the rounded decimal.
      {"Avogadro constant", sig(3), "{\"N_A\": 6.02214076e23}", "{\"N_A\":6.02e+23}"},
      {"physical constants", sig(4),
       "[1.380649e-23, 6.62607015e-34, 2.99792458e8, 9.1093837015e-31]",
       "[1.381e-23,6.626e-34,299800000.0,9.109e-31]"},
      {"large measurements", sig(2), "[1.9884e30, 5.9722e24, 7.342e22]", "[2e+30,6e+24,7.3e+22]"},
      {"byte counts as floats", sig(3), "[1.2345678e17, 9.87654e20]", "[1.23e+17,9.88e+20]"},
  });
}

// Prose JSON is compacted when it spans lines or holds an object, so a one-line array of numbers
// stays. When an outer span fails to parse, inner spans are still tried: "[INFO]" and "[1, 2 oops"
// stay, and the objects inside them are compacted. A fence with any tag but json,
// case-insensitive, is copied along with its body, and an unclosed fence leaves everything after
// it as written. In the padding case, 200 characters plus two '=' are elided (202), so one '=' is
// left.
TEST(HygieneTest, ProseTexts) {
  run_cases({
      {"inline object", {}, "result: {\"n\": [1, 2, 3]} done", "result: {\"n\":[1,2,3]} done"},
      {"array over lines", {}, "result: [\n  1,\n  2\n] done", "result: [1,2] done"},
      {"one-line array without an object stays", {}, "result: [1, 2, 3] done",
       "result: [1, 2, 3] done"},
      {"one-line array holding an object", {}, "rows [1, {\"a\": 2}] end", "rows [1,{\"a\":2}] end"},
      {"nothing worth minifying", {}, "see {x} and [1]", "see {x} and [1]"},
      {"log prefix is not tried", {}, "[INFO] { \"a\": 1 }", "[INFO] {\"a\":1}"},
      {"literal starts", {}, "flags [\n true, false, null ] end", "flags [true,false,null] end"},
      {"rejected outer span, inner span tried", {}, "[1, 2 oops {\"a\": 3}]", "[1, 2 oops {\"a\":3}]"},
      {"brackets inside strings", {}, "x {\"a\": \"]}\" } y", "x {\"a\":\"]}\"} y"},
      {"numbers never rounded in prose", {.sig_figs = 2}, "value {\"x\": 1.23456}", "value {\"x\":1.23456}"},
      {"untagged fence copied", {}, "a ```py\n{\"a\": 1}\n``` b {\"b\": 2}",
       "a ```py\n{\"a\": 1}\n``` b {\"b\":2}"},
      {"unclosed fence protects the rest", {}, "a {\"a\": 1} ```\n{\"b\": 2} {\"c\": 3}",
       "a {\"a\":1} ```\n{\"b\": 2} {\"c\": 3}"},
      {"json fence minified, its opening line kept", {},
       "before\n```json title\n{ \"a\" : 1 }\n```\nafter", "before\n```json title\n{\"a\":1}\n```\nafter"},
      {"json fence tag is case-insensitive", {}, "```JSON\r\n[ 1 ]\r\n```", "```JSON\r\n[1]\r\n```"},
      {"compact json fence rewritten to the same text", {}, "x\n```json\n{\"a\":1}\n```",
       "x\n```json\n{\"a\":1}\n```"},
      {"invalid fence body stays", {}, "x\n```json\n{ nope }\n```", "x\n```json\n{ nope }\n```"},
      {"json fence that repeats a key stays", {},
       "x\n```json\n{\n  \"repository\": \"github:a/b\",\n  \"repository\": {\"type\": \"git\"}\n}\n```",
       "x\n```json\n{\n  \"repository\": \"github:a/b\",\n  \"repository\": {\"type\": \"git\"}\n}\n```"},
      {"inline object that repeats a nested key stays", {},
       "got {\"a\": {\"k\": 1, \"k\": 2}} ok", "got {\"a\": {\"k\": 1, \"k\": 2}} ok"},
      {"json5 tag is no json fence", {}, "x\n```json5\n[ 1 ]\n```", "x\n```json5\n[ 1 ]\n```"},
      {"open task boxes stay", {}, "## TODO\n- [ ] write tests\n- [x] fix parser\n- [ ] release",
       "## TODO\n- [ ] write tests\n- [x] fix parser\n- [ ] release"},
      {"blank-only brackets of any kind stay", {}, "empty: { } and [\t] and [\n]",
       "empty: { } and [\t] and [\n]"},
      {"empty containers inside JSON still go", {}, "got {\"items\": [ ], \"meta\": { }}",
       "got {\"items\":[],\"meta\":{}}"},
      {"data URI elided", {.strip_base64 = true}, "see data:image/png;base64,AAAA now",
       "see [base64 elided: 26 chars] now"},
      {"199 base64 characters stay", {.strip_base64 = true}, "k " + std::string(199, 'A'),
       "k " + std::string(199, 'A')},
      {"200 base64 characters go", {.strip_base64 = true}, "k " + std::string(200, 'A') + " x",
       "k [base64 elided: 200 chars] x"},
      {"padding joins the run", {.strip_base64 = true}, std::string(200, '/') + "===",
       "[base64 elided: 202 chars]="},
      {"NFKC in prose", {.normalize = true}, "ﬁle ① ｆｕｌｌ", "file 1 full"},
      {"NFKC before JSON minification", {.normalize = true}, "x ｛\"a\": 1｝", "x {\"a\":1}"},
      {"JSON too deep to parse keeps its fullwidth characters", {.normalize = true},
       std::string(600, '[') + "\"say ＂hi＂ ＼ bye\"" + std::string(600, ']'),
       std::string(600, '[') + "\"say ＂hi＂ ＼ bye\"" + std::string(600, ']')},
  });
}

// Shell scripts read by a tool: the test `[ "$X" ]` reads as a JSON array of one
// string, and `["$X"]` is another command. Excerpts of ssh-copy-id, /etc/profile and a
// package's maintainer script, cleaned with the settings of every preset.
TEST(HygieneTest, ShellScriptsStayAsWritten) {
  // The scripts put `[ "$VAR" ]` tests at the start of lines, after `||`, and after `if`, `while`
  // and `!`.
  const std::string ssh_copy_id =
      "  [ \"$FORCED\" ] || PRIV_ID_FILE=$(dirname \"$PUB_ID_FILE\")/$(basename \"$PUB_ID_FILE\" .pub)\n"
      "\n"
      "  # check that the files are readable\n"
      "  for f in \"$PUB_ID_FILE\" ${PRIV_ID_FILE:+\"$PRIV_ID_FILE\"} ; do\n"
      "    ErrMSG=$( { : < \"$f\" ; } 2>&1 ) || {\n"
      "      L_PRIVMSG=\"\"\n"
      "      [ \"$f\" = \"$PRIV_ID_FILE\" ] && L_PRIVMSG=\"\t(to install the contents of '$PUB_ID_FILE' "
      "anyway, look at the -f option)\"\n"
      "      exit 1\n"
      "    }\n"
      "  done\n"
      "    i)\n"
      "      [ \"${SEEN_OPT_I}\" ] && {\n"
      "        printf '\\n%s: ERROR: -i option must not be specified more than once\\n\\n' \"$0\"\n"
      "        usage\n"
      "      }\n"
      "  while read -r ID || [ \"$ID\" ] ; do\n"
      "    if ! [ \"$DRY_RUN\" ] ; then\n"
      "      printf '%s\\n' \"$NEW_IDS\" | \\\n"
      "        if [ \"$SFTP\" ] ; then\n"
      "          installkeys_via_sftp\n"
      "        fi || exit 1\n"
      "    fi\n";
  const std::string profile =
      "if [ \"${PS1-}\" ]; then\n"
      "  if [ \"${BASH-}\" ] && [ \"$BASH\" != \"/bin/sh\" ]; then\n"
      "    # The file bash.bashrc already sets the default PS1.\n"
      "    # PS1='\\h:\\w\\$ '\n"
      "    if [ -f /etc/bash.bashrc ]; then\n"
      "      . /etc/bash.bashrc\n"
      "    fi\n"
      "  fi\n"
      "fi\n";
  const std::string postinst =
      "#!/bin/sh\n"
      "set -e\n"
      "[ \"$DPKG_MAINTSCRIPT_PACKAGE\" ] && . /usr/share/debconf/confmodule\n"
      "if [ \"$1\" = reconfigure ] || [ \"$DEBCONF_RECONFIGURE\" ]; then\n"
      "    [ \"$message\" ] && echo \"$message\" >&2\n"
      "fi\n"
      "if [[ \"$old_version_suffix\" ]]; then\n"
      "    db_stop\n"
      "fi\n";
  // Every preset name listed must yield a config; value() throws on an empty optional, so an
  // unknown name fails the test.
  for (const char* preset : {"safe", "lossless", "auto", "cache", "reasoning", "rag", "code", "agent",
                             "aggressive"}) {
    const HygieneStage stage(preset_config(preset).value());
    for (const std::string& script : {ssh_copy_id, profile, postinst}) {
      EXPECT_EQ(stage.clean_text(script), script) << preset;
    }
  }
  // JSON the script prints is minified when it spreads over lines or holds an object.
  const HygieneStage stage(default_config());
  // The same stage that keeps the `[ "$X" ]` test still compacts the object with an inner array on
  // the next line.
  EXPECT_EQ(stage.clean_text("[ \"$X\" ] && echo done\nresult: {\"keys\": [ \"a\", \"b\" ]}\n"),
            "[ \"$X\" ] && echo done\nresult: {\"keys\":[\"a\",\"b\"]}\n");
}

// Failed attempts are paid from a budget: nested spans that all fail to parse use it
// up, after which even valid JSON is left as it is.
TEST(HygieneTest, InlineScanBudget) {
  const std::string valid = " {\"a\": 1}";
  // Depth d gives d nested spans that all fail to parse because of the bare x.
  auto nested = [](size_t depth) {
    return std::string(depth, '[') + "x" + std::string(depth, ']');
  };
  // With 10 failed spans some budget remains, so the valid object after them is still compacted.
  EXPECT_EQ(minify_inline_json(nested(10) + valid), nested(10) + " {\"a\":1}");
  // With 1000 failed spans the budget is gone, so the valid object comes back with its blank after
  // the colon.
  EXPECT_EQ(minify_inline_json(nested(1000) + valid), nested(1000) + valid);

  // A span longer than the window is never minified.
  std::string long_array = "x [";
  while (long_array.size() < INLINE_JSON_WINDOW + 10) long_array += "1,\n";
  // The loop stops once the text is at least INLINE_JSON_WINDOW + 10 bytes long, so the closed
  // array is longer than the window.
  long_array += "1]";
  EXPECT_EQ(minify_inline_json(long_array), long_array);

  // The window is inclusive: a span of exactly INLINE_JSON_WINDOW bytes is tried.
  const std::string exact = "[1" + std::string(INLINE_JSON_WINDOW - 3, '\n') + "]";
  // "[1" (2 bytes), W-3 line feeds and "]" (1 byte) add up to exactly W bytes, so this span is
  // tried and folds to "[1]".
  EXPECT_EQ(minify_inline_json("x " + exact), "x [1]");
  const std::string over = "[1" + std::string(INLINE_JSON_WINDOW - 2, '\n') + "]";
  // One more line feed makes the span W+1 bytes, so it is left whole.
  EXPECT_EQ(minify_inline_json("x " + over), "x " + over);
}

TEST(HygieneTest, MinifyJsonText) {
  struct Case {
    std::string input;
    std::optional<std::string> expected;
  };
  // minify_json_text returns nullopt when the result would not be shorter, when the text is not
  // valid JSON, or when it holds more than one value.
  const Case cases[] = {
      {"{ \"a\": 1 }", "{\"a\":1}"},
      {"\u00a0[1]\u3000", "[1]"},  // Unicode white space around is trimmed
      {"[1]", std::nullopt},       // not shorter
      {"[1, ]", std::nullopt},
      {"[1] [2]", std::nullopt},
  };
  // EXPECT_EQ on optionals also checks that the function answers nullopt where nullopt is
  // expected.
  for (const auto& c : cases) EXPECT_EQ(minify_json_text(c.input), c.expected) << c.input;
}

// The start time is taken once, so the 20-second limit covers all ten inputs together.
TEST(HygieneTest, PathologicalInputsStayFast) {
  const auto start = std::chrono::steady_clock::now();
  const std::string inputs[] = {
      std::string(2'000'000, '['),
      std::string(2'000'000, '{') ,
      [] { std::string s; while (s.size() < 2'000'000) s += "{\"a\": [1, x] "; return s; }(),
      [] { std::string s; while (s.size() < 2'000'000) s += "[\" "; return s; }(),
      [] { std::string s; while (s.size() < 2'000'000) s += "```json\n"; return s; }(),
      [] { std::string s; while (s.size() < 2'000'000) s += std::string(199, 'Q') + " "; return s; }(),
      [] { std::string s; while (s.size() < 2'000'000) s += "data:a;base64"; return s; }(),
      std::string(600, '[') + std::string(600, ']'),
      // Every span minifies, on one line and on lines of their own after a quote.
      [] { std::string s; while (s.size() < 2'000'000) s += "{\"a\": 1} "; return s; }(),
      [] { std::string s; while (s.size() < 2'000'000) s += "x = \"\n[\n1]\n"; return s; }(),
  };
  // All three switches are on, so rounding, base64 scanning and normalization all run over each
  // pathological input.
  const HygieneStage stage = make_stage({.strip_base64 = true, .sig_figs = 3, .normalize = true});
  for (const auto& input : inputs) {
    const std::string out = stage.clean_text(input);
    // Output may exceed its input by at most 64 bytes, which bounds how much the replacements can
    // add.
    EXPECT_LE(out.size(), input.size() + 64);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// On a parse failure the test records the failure and falls back to a default Json, so the
// remaining checks still run.
Request parse_request(std::string_view body, Provider provider) {
  auto parsed = parse_json(body);
  EXPECT_TRUE(parsed.ok()) << body;
  return Request{parsed.ok() ? std::move(*parsed) : Json(), provider};
}

// The stage edits only editable string leaves, and only those that change.
TEST(HygieneTest, ApplyRewritesEditableTexts) {
  // Only the system text, which is wholly JSON, and the user text part change. "[1, 2]" is
  // compacted here although a one-line array of numbers inside prose stays. "plain" and
  // max_completion_tokens are untouched.
  struct Case {
    const char* name;
    Provider provider;
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"chat texts", Provider::OpenAi,
       R"({"messages":[{"role":"system","content":"[1, 2]"},)"
       R"({"role":"user","content":[{"type":"text","text":"see { \"a\" : 1 }"}]},)"
       R"({"role":"user","content":"plain"}],"max_completion_tokens":5})",
       R"({"messages":[{"role":"system","content":"[1,2]"},)"
       R"({"role":"user","content":[{"type":"text","text":"see {\"a\":1}"}]},)"
       R"({"role":"user","content":"plain"}],"max_completion_tokens":5})"},
      {"texts up to a cache mark are frozen", Provider::Anthropic,
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"[1, 2]",)"
       R"("cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"[3, 4]"}]})",
       R"({"messages":[{"role":"user","content":[{"type":"text","text":"[1, 2]",)"
       R"("cache_control":{"type":"ephemeral"}}]},{"role":"user","content":"[3,4]"}]})"},
  };
  for (const auto& c : cases) {
    Request request = parse_request(c.body, c.provider);
    std::vector<Json> artifacts;
    HygieneStage stage{DenseConfig{}};
    // An empty Status means success; the stage also must not add artifacts.
    EXPECT_FALSE(stage.apply(request, adapter_for(c.provider), artifacts).has_value()) << c.name;
    EXPECT_EQ(request.body.dump(), c.expected) << c.name;
    EXPECT_TRUE(artifacts.empty()) << c.name;
  }
}

}  // namespace
}  // namespace tersify
