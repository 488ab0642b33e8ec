/*
 * Tests how `resolve_config` picks a `DenseConfig`: `TERSIFY_PRESET` first, then a TOML file named
 * by `TERSIFY_CONFIG` or found under `XDG_CONFIG_HOME`, `HOME` or `USERPROFILE`, with defaults and
 * a problem on any failure. The `ResolveTest` fixture clears those variables, remembers their old
 * values and makes a fresh temporary directory. Each table case rebuilds that directory and the
 * environment, then calls the resolver once and checks the config and the start of the problem
 * text. Other tests cover rereading the file on each call, paths built from empty variables, paths
 * that are not regular files, the exact warning line on standard error, and how a schema error
 * wraps the reader's message.
 */
#include "resolve.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tersify {
namespace {

namespace fs = std::filesystem;

// Every variable the resolver reads. `SetUp`, `TearDown` and each case loop unset all of them, so
// neither the runner's environment nor an earlier case can steer a result.
const char* const kEnvNames[] = {"TERSIFY_PRESET", "TERSIFY_CONFIG", "XDG_CONFIG_HOME", "HOME", "USERPROFILE"};

// Clears the variables the resolution reads and restores them afterwards; gives each test a
// fresh temporary directory for configuration files.
class ResolveTest : public ::testing::Test {
 protected:
  // Values are saved before unsetting so `TearDown` can put them back. `mkdtemp` replaces the
  // trailing `XXXXXX` inside the buffer, which is why it gets the writable `pattern.data()` and
  // `dir_` is taken from `pattern` only afterwards. A failed `ASSERT_NE` in `SetUp` skips the test
  // body.
  void SetUp() override {
    for (const char* name : kEnvNames) {
      if (const char* v = getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    std::string pattern = (fs::temp_directory_path() / "tersify-resolve-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Names absent at `SetUp` are unset again and the others are restored with overwrite flag 1.
  // `remove_all` takes an `error_code` so that a failed cleanup does not throw out of teardown.
  void TearDown() override {
    for (const char* name : kEnvNames) {
      auto it = saved_.find(name);
      if (it == saved_.end()) {
        unsetenv(name);
      } else {
        setenv(name, it->second.c_str(), 1);
      }
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes `text` at dir_/rel (creating directories); returns the full path.
  std::string write(const std::string& rel, const std::string& text) {
    // `create_directories` lets nested paths such as "xdg/tersify/config.toml" be written in one
    // call. The unnamed `ofstream` is destroyed at the end of its statement, so the text is
    // flushed before the path is returned.
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  // Only builds the path and creates nothing. It is used where the test makes a FIFO or directory
  // itself.
  std::string path(const std::string& rel) const { return (dir_ / rel).string(); }

  // `dir_` is per test and is emptied by each table case. `saved_` holds only the variables that
  // had a value when `SetUp` ran.
  fs::path dir_;
  std::map<std::string, std::string> saved_;
};

// `want` is a function, so the expected config is built when the case is checked. `problem` is
// compared as a prefix, so entries ending in ": " pin only the fixed part and not the reader's
// detail.
struct ResolveCase {
  std::string label;
  std::map<std::string, std::string> files;  // relative path -> contents
  std::map<std::string, std::string> env;    // "@/" at the start of a value is the temp dir
  std::function<DenseConfig()> want;
  std::string problem;  // expected full text of the problem, "@/" expanded; empty: none
};

// The optional is dereferenced without a check, so only known preset names may be passed.
DenseConfig preset(const char* name) { return *preset_config(name); }
// A count of zero or less gives an empty string.
std::string repeat(std::string_view part, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += part;
  return out;
}
// "a.a.a...a = 1" with `dots` dots: one table level per dot.
std::string deep_dotted_key(int dots) { return "a" + repeat(".a", dots) + " = 1\n"; }
// Starts from a default-constructed `DenseConfig` and applies only the changes the case names.
DenseConfig with(std::function<void(DenseConfig&)> f) {
  DenseConfig c;
  f(c);
  return c;
}

TEST_F(ResolveTest, PrecedenceAndProblems) {
  // The accepted preset names in the order the message lists them. The unknown-preset case checks
  // this prefix.
  const std::string kUnknownEnv = "unknown TERSIFY_PRESET 'turbo' (auto|safe|rag|agent|code|aggressive|cache|reasoning)";
  const std::vector<ResolveCase> cases = {
      {"nothing set", {}, {}, [] { return default_config(); }, ""},
      {"env preset", {}, {{"TERSIFY_PRESET", "agent"}}, [] { return preset("agent"); }, ""},
      {"env preset ignores ASCII case", {}, {{"TERSIFY_PRESET", "Code"}}, [] { return preset("code"); }, ""},
      {"env preset wins over the file",
       {{"c.toml", "preset = \"rag\""}},
       {{"TERSIFY_PRESET", "cache"}, {"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return preset("cache"); },
       ""},
      {"unknown env preset: defaults, file not consulted",
       {{"c.toml", "preset = \"rag\""}},
       {{"TERSIFY_PRESET", "turbo"}, {"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       kUnknownEnv},
      {"empty env preset counts as unset",
       {{"c.toml", "preset = \"rag\""}},
       {{"TERSIFY_PRESET", ""}, {"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return preset("rag"); },
       ""},
      {"env preset that is not UTF-8 counts as unset",
       {{"c.toml", "preset = \"rag\""}},
       {{"TERSIFY_PRESET", "\xff"}, {"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return preset("rag"); },
       ""},
      {"file preset wins over the other keys",
       {{"c.toml", "preset = \"rag\"\nhygiene = false"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return preset("rag"); },
       ""},
      {"file preset ignores ASCII case",
       {{"c.toml", "preset = \"RAG\""}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return preset("rag"); },
       ""},
      {"unknown file preset",
       {{"c.toml", "preset = \"turbo\"\ntoolout = true"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "unknown preset 'turbo'"},
      {"only retention_days",
       {{"c.toml", "retention_days = 14"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       ""},
      {"non-string preset and retention_days only",
       {{"c.toml", "preset = 3\nretention_days = \"x\""}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       ""},
      {"empty file", {{"c.toml", ""}}, {{"TERSIFY_CONFIG", "@/c.toml"}}, [] { return default_config(); }, ""},
      {"keys of the record",
       {{"c.toml", "toolout = true\nretention_days = 3\ntoolout_max_lines = 99"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return with([](DenseConfig& c) { c.toolout = true, c.toolout_max_lines = 99; }); },
       ""},
      {"wrong value type",
       {{"c.toml", "hygiene = \"off\""}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "invalid config @/c.toml: config does not match the schema: "},
      {"syntax error",
       {{"c.toml", "hygiene = = true"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"duplicate key",
       {{"c.toml", "hygiene = true\nhygiene = false"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"dotted key nested past the depth limit",
       {{"c.toml", deep_dotted_key(100000)}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"table header nested past the depth limit",
       {{"c.toml", "[a" + repeat(".a", 100000) + "]\nx = 1\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      // s = "'''\"" # '''
      // m = """
      // '''"""""
      {"deep key after quote marks inside strings and a comment",
       {{"c.toml", "s = \"'''\\\"\" # '''\nm = \"\"\"\n'''\"\"\"\"\"\n" + deep_dotted_key(100000)}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"dots and brackets in comments and strings are no nesting",
       {{"c.toml", "# " + repeat("a.", 5000) + "\noutput_level = \"" + repeat("[{.", 5000) +
                       "\"\nimage_detail = '''\n" + repeat("{.", 5000) + "'''\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] {
         // TOML drops the newline right after an opening `'''`, so the multi-line value is exactly
         // `repeat("{.", 5000)`. The dots and brackets inside both strings must come back as text,
         // not as nesting.
         return with([](DenseConfig& c) {
           c.output_level = repeat("[{.", 5000);
           c.image_detail = repeat("{.", 5000);
         });
       },
       ""},
      // Length is no depth: many dots, brackets and braces side by side are read.
      {"unknown key holding 600 floats",
       {{"c.toml", "toolout = true\ntoolout_max_lines = 99\nweights = [" + repeat("0.125, ", 599) + "0.5]\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return with([](DenseConfig& c) { c.toolout = true, c.toolout_max_lines = 99; }); },
       ""},
      {"many deep table headers one after another",
       {{"c.toml", "hygiene = false\n[plugins" + repeat(".p", 100) + "]\nx.y = {a = [1.5, 2.5]}\n" +
                       repeat("[[runs]]\nat = 1979-05-27T07:32:00.25Z\nlimits = {soft = 1.5, hard = [2.5]}\n", 300)}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return with([](DenseConfig& c) { c.hygiene = false; }); },
       ""},
      {"table headers of 100 parts each, side by side",
       {{"c.toml", "hygiene = false\n[a" + repeat(".a", 99) + "]\nx = 1\n[b" + repeat(".b", 99) + "]\ny = 1\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return with([](DenseConfig& c) { c.hygiene = false; }); },
       ""},
      {"arrays nested 100 deep are read",
       {{"c.toml", "hygiene = false\nx = " + repeat("[", 100) + "1.5" + repeat("]", 100) + "\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return with([](DenseConfig& c) { c.hygiene = false; }); },
       ""},
      {"arrays nested past the depth limit",
       {{"c.toml", "x = " + repeat("[", 100000) + repeat("]", 100000) + "\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"inline tables nested past the depth limit",
       {{"c.toml", "x = " + repeat("{a = ", 100000) + "1" + repeat("}", 100000) + "\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"dotted key inside an inline table past the depth limit",
       {{"c.toml", "x = {a" + repeat(".a", 100000) + " = 1}\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"dotted keys adding up through inline tables",
       {{"c.toml", "x = " + repeat("{a" + repeat(".a", 99) + " = ", 200) + "1" + repeat("}", 200) + "\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to parse @/c.toml: "},
      {"moderate nesting is read",
       {{"c.toml", deep_dotted_key(100) + "[t" + repeat(".t", 100) + "]\nx = [[[1.5]]]\n"}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       ""},
      {"file that is not UTF-8",
       {{"c.toml", "output_level = \"\xff\""}},
       {{"TERSIFY_CONFIG", "@/c.toml"}},
       [] { return default_config(); },
       "failed to read @/c.toml: "},
      {"endless device", {}, {{"TERSIFY_CONFIG", "/dev/zero"}}, [] { return default_config(); },
       "failed to read /dev/zero: "},
      {"path is a directory",
       {{"d/x", ""}},
       {{"TERSIFY_CONFIG", "@/d"}},
       [] { return default_config(); },
       "failed to read @/d: "},
      {"missing file: no problem",
       {},
       {{"TERSIFY_CONFIG", "@/absent.toml"}},
       [] { return default_config(); },
       ""},
      {"empty TERSIFY_CONFIG: no file, XDG not tried",
       {{"xdg/tersify/config.toml", "preset = \"rag\""}},
       {{"TERSIFY_CONFIG", ""}, {"XDG_CONFIG_HOME", "@/xdg"}},
       [] { return default_config(); },
       ""},
      {"XDG_CONFIG_HOME before HOME",
       {{"xdg/tersify/config.toml", "preset = \"rag\""}, {"home/.config/tersify/config.toml", "preset = \"code\""}},
       {{"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
       [] { return preset("rag"); },
       ""},
      {"XDG_CONFIG_HOME without a file: HOME not tried",
       {{"home/.config/tersify/config.toml", "preset = \"code\""}},
       {{"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
       [] { return default_config(); },
       ""},
      {"XDG_CONFIG_HOME that is not UTF-8 counts as unset",
       {{"home/.config/tersify/config.toml", "preset = \"code\""}},
       {{"XDG_CONFIG_HOME", "@/\xc3"}, {"HOME", "@/home"}},
       [] { return preset("code"); },
       ""},
      {"HOME before USERPROFILE",
       {{"home/.config/tersify/config.toml", "preset = \"code\""},
        {"profile/.config/tersify/config.toml", "preset = \"cache\""}},
       {{"HOME", "@/home"}, {"USERPROFILE", "@/profile"}},
       [] { return preset("code"); },
       ""},
      {"USERPROFILE when HOME is unset",
       {{"profile/.config/tersify/config.toml", "preset = \"cache\""}},
       {{"USERPROFILE", "@/profile"}},
       [] { return preset("cache"); },
       ""},
  };
  // Each case starts from an empty directory and no variables, so files and settings from earlier
  // cases cannot leak in.
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const char* name : kEnvNames) unsetenv(name);
    // A leading "@/" becomes `dir_` joined with the rest. A later "@/", as in a problem text, is
    // replaced the same way. For example, "failed to parse @/c.toml: " becomes "failed to parse
    // <dir>/c.toml: ".
    auto expand = [&](std::string v) {
      if (v.rfind("@/", 0) == 0) v = (dir_ / v.substr(2)).string();
      auto at = v.find("@/");
      if (at != std::string::npos) v = v.substr(0, at) + (dir_ / v.substr(at + 2)).string();
      return v;
    };
    for (const auto& [rel, text] : tc.files) write(rel, text);
    // Values are expanded before `setenv`, and overwrite flag 1 replaces any value left from
    // setup.
    for (const auto& [name, value] : tc.env) setenv(name.c_str(), expand(value).c_str(), 1);

    ConfigResolution r = resolve_config();
    EXPECT_EQ(r.config, tc.want());
    // The text after `<<` is evaluated only when the expectation fails, which is when `problem` is
    // set, so `full_text()` is never called on an empty optional.
    if (tc.problem.empty()) {
      EXPECT_FALSE(r.problem) << r.problem->full_text();
    } else {
      // A missing problem ends the whole test at once, skipping the remaining cases rather than
      // only this one.
      ASSERT_TRUE(r.problem);
      std::string want = expand(tc.problem);
      // Only the first `want.size()` characters are compared. `substr` clamps, so a shorter actual
      // text fails instead of throwing.
      EXPECT_EQ(r.problem->full_text().substr(0, want.size()), want) << r.problem->full_text();
    }
  }
}

// No result is cached: rewriting the file changes the next result, and removing it returns the
// defaults.
TEST_F(ResolveTest, FileIsReadAgainOnEveryCall) {
  std::string p = write("c.toml", "preset = \"rag\"");
  setenv("TERSIFY_CONFIG", p.c_str(), 1);
  EXPECT_EQ(resolve_config().config, preset("rag"));
  write("c.toml", "ngram = true");
  EXPECT_EQ(resolve_config().config, with([](DenseConfig& c) { c.ngram = true; }));
  fs::remove(p);
  EXPECT_EQ(resolve_config().config, default_config());
}

// An empty `HOME` is still used and gives the relative path ".config/tersify/config.toml". An
// empty `XDG_CONFIG_HOME` is also used rather than skipped: `fs::path("") / "tersify/config.toml"`
// is just "tersify/config.toml".
TEST_F(ResolveTest, EmptyHomeGivesARelativePath) {
  setenv("HOME", "", 1);
  EXPECT_EQ(config_file_path(), fs::path("") / ".config" / "tersify" / "config.toml");
  setenv("XDG_CONFIG_HOME", "", 1);
  EXPECT_EQ(config_file_path(), fs::path("tersify/config.toml"));
}

// Paths that exist but are no regular file: a warning and the defaults, at once. A FIFO
// without a writer would block an ordinary open for good; the alarm turns a hang into a
// failure.
TEST_F(ResolveTest, OnlyRegularFilesAreRead) {
  // The FIFO lives in `dir_`, so `TearDown` removes it. Mode 0600 is enough because nothing ever
  // opens it for writing.
  const std::string fifo = path("config.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string dir = path("sub");
  fs::create_directories(dir);
  struct Case {
    std::string label;
    std::string path;
  } cases[] = {
      {"FIFO without a writer", fifo},
      {"empty character device", "/dev/null"},
      {"endless character device", "/dev/zero"},
      {"directory", dir},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    setenv("TERSIFY_CONFIG", c.path.c_str(), 1);
    // The default action for `SIGALRM` ends the process, so an open that blocks fails the run
    // after 60 seconds. `alarm(0)` cancels the timer once the call returns.
    alarm(60);
    ConfigResolution r = resolve_config();
    alarm(0);
    EXPECT_EQ(r.config, default_config());
    ASSERT_TRUE(r.problem);
    // `message()` is the text without the reader's detail that `full_text()` appends, so an exact
    // match is possible for each path.
    EXPECT_EQ(r.problem->message(), "failed to read " + c.path);
  }
}

// One case of the warning test. `env` values and `line` use the same "@/" marker for the temporary
// directory.
struct WarningCase {
  std::string label;
  std::map<std::string, std::string> env;
  std::string file;  // written to @/c.toml when not empty
  std::string line;  // exact standard-error output, "@/" expanded
};

// `resolve_config_with_warning` writes one line, "tersify: <message>; using defaults", on a
// problem and nothing otherwise. A missing file and an empty environment must stay silent.
TEST_F(ResolveTest, WarningLinesAreExact) {
  const std::vector<WarningCase> cases = {
      {"unknown env preset",
       {{"TERSIFY_PRESET", "turbo"}},
       "",
       "tersify: unknown TERSIFY_PRESET 'turbo' (auto|safe|rag|agent|code|aggressive|cache|reasoning); "
       "using defaults\n"},
      {"bad value", {{"TERSIFY_CONFIG", "@/c.toml"}}, "hygiene = \"no\"",
       "tersify: invalid config @/c.toml; using defaults\n"},
      {"unknown file preset", {{"TERSIFY_CONFIG", "@/c.toml"}}, "preset = \"Turbo\"",
       "tersify: unknown preset 'Turbo'; using defaults\n"},
      {"syntax error", {{"TERSIFY_CONFIG", "@/c.toml"}}, "[[[", "tersify: failed to parse @/c.toml; using defaults\n"},
      {"directory", {{"TERSIFY_CONFIG", "@/"}}, "", "tersify: failed to read @/; using defaults\n"},
      {"missing file", {{"TERSIFY_CONFIG", "@/none.toml"}}, "", ""},
      {"no environment", {}, "", ""},
      {"good file", {{"TERSIFY_CONFIG", "@/c.toml"}}, "toolout = true", ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    for (const char* name : kEnvNames) unsetenv(name);
    // This expansion pastes `dir_` and "/" as text, so a value of just "@/" gives "<dir>/" with a
    // trailing slash. That matches the path in the directory case's message.
    auto expand = [&](const std::string& v) {
      auto at = v.find("@/");
      return at == std::string::npos ? v : v.substr(0, at) + dir_.string() + "/" + v.substr(at + 2);
    };
    // Unlike the table test, the directory is not cleared between cases. A case that names c.toml
    // without writing it could see an earlier file, and these cases avoid that.
    if (!tc.file.empty()) write("c.toml", tc.file);
    for (const auto& [name, value] : tc.env) setenv(name.c_str(), expand(value).c_str(), 1);
    // Captures everything written to standard error until `GetCapturedStderr`, including output
    // made inside the resolver.
    testing::internal::CaptureStderr();
    DenseConfig c = resolve_config_with_warning();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, expand(tc.line));
    // The config is checked only when a warning is expected. For the silent cases the exact empty
    // output is the whole check.
    if (!tc.line.empty()) EXPECT_EQ(c, default_config());
  }
}

// The wrapper keeps a fixed message and appends the reader's error after ": " only in
// `full_text()`. The schema-mismatch prefix in the table test relies on this.
TEST(SchemaMismatchTest, WrapsTheReaderError) {
  EngineError e = schema_mismatch_error(EngineError("invalid value for key `hygiene`"));
  EXPECT_EQ(e.message(), "config does not match the schema");
  EXPECT_EQ(e.full_text(), "config does not match the schema: invalid value for key `hygiene`");
}

}  // namespace
}  // namespace tersify
