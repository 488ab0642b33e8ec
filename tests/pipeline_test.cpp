/*
 * Tests the stage loop and the pipeline built on it. The direct tests drive run_stages with
 * FakeStage actions over an OpenAI chat body. ByteCounter makes every token count a byte count
 * that can be read off the fixtures. Together they pin down the loop's rules: when a stage's
 * result is kept or undone, how far the tally is recounted, and how failures, exceptions and the
 * quality gate restore the body, the provider and the artifacts. The remaining tests call
 * run_pipeline, pick_auto_preset, build_stages and stage_table end to end. They cover error texts,
 * UTF-8 output, the profiling lines and which stages each setting builds.
 */
#include "pipeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "stage_table.h"
#include "json_fixture.h"

namespace tersify {
namespace {

using Words = std::vector<std::string>;

}  // namespace

// Defined in tersify, beside StageReport, so gtest finds it when comparing report vectors. A
// failed EXPECT_EQ then prints a report as, for example, {s undone 12->12 'no token reduction'}.
void PrintTo(const StageReport& r, std::ostream* os) {
  *os << "{" << r.name << (r.applied ? " applied " : " undone ") << r.tokens_before << "->"
      << r.tokens_after << (r.note ? " '" + *r.note + "'" : std::string()) << "}";
}

namespace {

// One token per byte: counts that a test can read off its fixtures.
class ByteCounter : public TokenCounter {
 public:
  // One token per byte: for kChat this gives 10 content tokens and 2 tool tokens.
  uint64_t count(std::string_view text) const override { return text.size(); }
  bool is_exact() const override { return true; }
  std::string_view label() const override { return "bytes"; }
};

using Action = std::function<Status(Request&, std::vector<Json>&)>;

// Records the body as each apply call found it, then delegates to its action. The adapter argument
// is ignored, so only the action decides the effect.
class FakeStage : public Stage {
 public:
  FakeStage(std::string name, StageKind kind, TokenScope scope, Action action, bool gated = false)
      : name_(std::move(name)), kind_(kind), scope_(scope), action_(std::move(action)), gated_(gated) {}
  std::string_view name() const override { return name_; }
  StageKind kind() const override { return kind_; }
  TokenScope token_scope() const override { return scope_; }
  bool quality_gated() const override { return gated_; }
  // `seen` is filled before the action runs, so it holds the body the loop handed in, even if that
  // body was restored from an earlier failed stage.
  Status apply(Request& request, const ProviderAdapter&, std::vector<Json>& artifacts) override {
    seen.push_back(request.body.dump());
    return action_(request, artifacts);
  }
  std::vector<std::string> seen;  // the body as each call found it

 private:
  std::string name_;
  StageKind kind_;
  TokenScope scope_;
  Action action_;
  bool gated_;
};

// The pointer and text are copied into the closure, so the action stays valid after the caller's
// strings are gone. Returning nullopt is how a stage reports success.
Action set_at(std::string pointer, std::string text) {
  return [=](Request& r, std::vector<Json>&) -> Status {
    r.body.replace_at(pointer, Json::string(text));
    return std::nullopt;
  };
}

Action nothing() {
  return [](Request&, std::vector<Json>&) -> Status { return std::nullopt; };
}

// Runs fake stages over an OpenAI chat body with byte counts.
struct Harness {
  // Fills the tally the way run_pipeline would before any stage runs: content tokens are counted
  // at the adapter's content pointers, tool tokens separately. Later recounts compare against this
  // starting total.
  explicit Harness(std::string_view body, Words q = {}) : query(std::move(q)) {
    request = Request{parse(body), Provider::OpenAi};
    const ProviderAdapter& adapter = adapter_for(Provider::OpenAi);
    tally.content = count_content_tokens(request.body, adapter.content_pointers(request.body),
                                         counter, memo);
    tally.tools = count_tool_tokens(request.body, counter);
  }
  // Returns the stage by reference so a test can read its `seen` list after run(). The unique_ptr
  // in `stages` keeps that reference valid.
  FakeStage& add(std::string name, StageKind kind, TokenScope scope, Action action,
                 bool gated = false) {
    auto s = std::make_unique<FakeStage>(std::move(name), kind, scope, std::move(action), gated);
    FakeStage& ref = *s;
    stages.push_back(std::move(s));
    return ref;
  }
  // `profile` only controls whether timing lines are written to standard error. The context is
  // rebuilt on each call from the harness's own counter, memo and query.
  std::vector<StageReport> run(bool profile = false) {
    StageLoopContext context{adapter_for(Provider::OpenAi), counter, memo, query, profile};
    return run_stages(request, stages, context, tally, artifacts);
  }

  ByteCounter counter;
  TokenMemo memo;
  Words query;
  Request request;
  TokenTally tally;
  std::vector<Json> artifacts;
  std::vector<std::unique_ptr<Stage>> stages;
};

// The totals in the tests below start from these 12 tokens: the 10 bytes of "0123456789" plus the
// 2 of the tools array "[]".
constexpr const char* kChat =
    R"({"messages":[{"role":"user","content":"0123456789"}],"tools":[]})";  // 10 + 2 tokens

StageReport report(const char* name, bool applied, uint64_t before, uint64_t after,
                   std::optional<std::string> note = std::nullopt) {
  return StageReport{name, applied, before, after, std::move(note)};
}

// A Reducing stage is kept only when the recounted total is strictly below the previous one.
// OutputShaping and Unmeasured stages are kept whatever their count. An undone stage reports its
// before count twice.
TEST(PipelineTest, TokenGateKeepsOnlyReductionsOfReducingStages) {
  struct Case {
    const char* what;
    StageKind kind;
    Action action;
    StageReport want;
    const char* body_after;
  } cases[] = {
      {"reducing, unchanged", StageKind::Reducing, nothing(),
       report("s", false, 12, 12, "no token reduction"), kChat},
      {"reducing, same size", StageKind::Reducing, set_at("/messages/0/content", "abcdefghij"),
       report("s", false, 12, 12, "no token reduction"), kChat},
      {"reducing, grows", StageKind::Reducing, set_at("/messages/0/content", "0123456789++"),
       report("s", false, 12, 12, "no token reduction"), kChat},
      {"reducing, shrinks", StageKind::Reducing, set_at("/messages/0/content", "0123"),
       report("s", true, 12, 6), R"({"messages":[{"role":"user","content":"0123"}],"tools":[]})"},
      {"output shaping, grows", StageKind::OutputShaping,
       set_at("/messages/0/content", "0123456789++"), report("s", true, 12, 14),
       R"({"messages":[{"role":"user","content":"0123456789++"}],"tools":[]})"},
      {"unmeasured, unchanged", StageKind::Unmeasured, nothing(), report("s", true, 12, 12), kChat},
      // Reordering keys is no change: deep equality ignores key order.
      {"reducing, keys reordered", StageKind::Reducing,
       [](Request& r, std::vector<Json>&) -> Status {
         r.body = parse(R"({"tools":[],"messages":[{"content":"0123456789","role":"user"}]})");
         return std::nullopt;
       },
       report("s", false, 12, 12, "no token reduction"), kChat},
  };
  // Each case gets a fresh harness, so every case starts from kChat and 12 tokens.
  for (auto& c : cases) {
    Harness h(kChat);
    h.add("s", c.kind, TokenScope::ContentAndTools, c.action);
    EXPECT_EQ(h.run(), std::vector<StageReport>{c.want}) << c.what;
    EXPECT_EQ(h.request.body.dump(), c.body_after) << c.what;
    // After an undo the tally falls back to the old total, not the grown or equal count the stage
    // produced.
    EXPECT_EQ(h.tally.total(), c.want.tokens_after) << c.what;
  }
}

// `both` takes the content from 10 bytes to 4 (−6) and the tools from 2 bytes to 13 (+11).
// Counting content only gives 4 + 2 = 6, which is kept. Counting tools only gives 10 + 13 = 23,
// and counting both gives 4 + 13 = 17, so both of those are undone.
TEST(PipelineTest, RecountFollowsTokenScope) {
  // Shrinks the content by 6 and grows the tools by 11.
  Action both = [](Request& r, std::vector<Json>&) -> Status {
    r.body.replace_at("/messages/0/content", Json::string("0123"));
    r.body.replace_at("/tools", parse(R"([{"n":"abc"}])"));
    return std::nullopt;
  };
  struct Case { TokenScope scope; StageReport want; } cases[] = {
      {TokenScope::Content, report("s", true, 12, 6)},
      {TokenScope::Tools, report("s", false, 12, 12, "no token reduction")},
      {TokenScope::ContentAndTools, report("s", false, 12, 12, "no token reduction")},
  };
  for (auto& c : cases) {
    Harness h(kChat);
    h.add("s", StageKind::Reducing, c.scope, both);
    EXPECT_EQ(h.run(), std::vector<StageReport>{c.want}) << int(c.scope);
  }
  // An exempt stage keeps its result and carries its recount forward.
  Harness h(kChat);
  // Unmeasured, so the grown total is kept: 4 content bytes plus 13 tool bytes is 17.
  h.add("grow", StageKind::Unmeasured, TokenScope::ContentAndTools, both);
  // This stage recounts content only. One byte plus the 13 tool bytes carried forward gives 14,
  // which is below 17 and so kept.
  h.add("shrink", StageKind::Reducing, TokenScope::Content, set_at("/messages/0/content", "0"));
  EXPECT_EQ(h.run(), (std::vector<StageReport>{report("grow", true, 12, 17),
                                               report("shrink", true, 17, 14)}));
}

// A stage returning an error has everything it touched restored: the body, the provider and the
// artifacts. Its note uses the outer message of the wrapped error, not the inner cause. The next
// stage then runs on kChat and shrinks 12 to 5 + 2 = 7.
TEST(PipelineTest, FailedStageIsUndoneAndTheNextSeesTheOldBody) {
  Harness h(kChat);
  // An artifact from before the stage must survive, so the rollback cuts the list back to its
  // length before the stage ran, not to empty.
  h.artifacts.push_back(Json::string("earlier"));
  h.add("broken", StageKind::Reducing, TokenScope::ContentAndTools,
        [](Request& r, std::vector<Json>& artifacts) -> Status {
          r.body.replace_at("/messages/0/content", Json::string("0"));
          r.provider = Provider::Google;
          artifacts.push_back(Json::string("partial"));
          return EngineError("inner cause").wrap("outer failure");
        });
  FakeStage& next = h.add("next", StageKind::Reducing, TokenScope::Content,
                          set_at("/messages/0/content", "01234"));
  EXPECT_EQ(h.run(), (std::vector<StageReport>{
                         report("broken", false, 12, 12, "error: outer failure"),
                         report("next", true, 12, 7)}));
  ASSERT_EQ(next.seen.size(), 1u);
  EXPECT_EQ(next.seen[0], kChat);
  EXPECT_EQ(h.request.provider, Provider::OpenAi);
  ASSERT_EQ(h.artifacts.size(), 1u);
  EXPECT_EQ(h.artifacts[0].as_string(), "earlier");
}

// A thrown exception is handled like a returned error. The note is "error: " followed by the
// exception's what() text, and the next stage still runs on the restored body.
TEST(PipelineTest, ThrowingStageIsUndoneLikeAFailedOne) {
  Harness h(kChat);
  h.add("throws", StageKind::Reducing, TokenScope::ContentAndTools,
        [](Request& r, std::vector<Json>&) -> Status {
          r.body.replace_at("/messages/0/content", Json::string("0"));
          throw std::length_error("vector");
        });
  h.add("next", StageKind::Reducing, TokenScope::Content, set_at("/messages/0/content", "01234"));
  EXPECT_EQ(h.run(), (std::vector<StageReport>{report("throws", false, 12, 12, "error: vector"),
                                               report("next", true, 12, 7)}));
}

// Out of memory is no property of the request: undoing the stage would hand back a body
// that depends on the machine, so the call fails instead.
TEST(PipelineTest, StageOutOfMemoryFailsTheCall) {
  Harness h(kChat);
  h.add("throws", StageKind::Reducing, TokenScope::ContentAndTools,
        [](Request&, std::vector<Json>&) -> Status { throw std::bad_alloc(); });
  h.add("next", StageKind::Reducing, TokenScope::Content, set_at("/messages/0/content", "01234"));
  // bad_alloc leaves run_stages, so the following stage never runs and no reports are returned.
  EXPECT_THROW(h.run(), std::bad_alloc);
}

// "gated-out" changes nothing, so the token gate undoes it and its artifact goes with it. "kept"
// shrinks the content to one byte and keeps its artifact, which leaves exactly one.
TEST(PipelineTest, UndoneStagesCutArtifactsBackAndKeptOnesKeepThem) {
  Harness h(kChat);
  auto add_artifact = [](Action inner) -> Action {
    return [inner](Request& r, std::vector<Json>& a) -> Status {
      a.push_back(Json::string("x"));
      return inner(r, a);
    };
  };
  h.add("gated-out", StageKind::Reducing, TokenScope::Content, add_artifact(nothing()));
  h.add("kept", StageKind::Reducing, TokenScope::Content,
        add_artifact(set_at("/messages/0/content", "0")));
  h.run();
  EXPECT_EQ(h.artifacts.size(), 1u);
}

// Context: message 0 (system) holds the query-related words; the user's last turn is
// message 1 and asks about them.
constexpr const char* kGated =
    R"({"messages":[{"role":"system","content":"the deploy log shows beta failed twice"},)"
    R"({"role":"user","content":"why beta failed"}]})";

// The stage names retrieve and toolout are gated even when their gated flag is false. Dedup is
// gated only when the flag is set. A Tools-scoped stage never recounts content, so the token gate
// undoes it first with its own note. An empty query turns the gate off.
TEST(PipelineTest, QualityGateRevertsGatedStagesThatLoseTheQuery) {
  const Words query{"why", "beta", "failed"};
  Action drop_query = set_at("/messages/0/content", "the deploy log");     // loses every pair
  Action keep_half = set_at("/messages/0/content", "beta failed twice");  // keeps 4 of 5
  struct Case {
    const char* name;
    TokenScope scope;
    bool gated;
    Action action;
    Words query;
    bool applied;
  } cases[] = {
      {"retrieve", TokenScope::ContentAndTools, false, drop_query, query, false},
      {"toolout", TokenScope::Content, false, drop_query, query, false},
      {"dedup", TokenScope::ContentAndTools, true, drop_query, query, false},
      {"retrieve", TokenScope::ContentAndTools, false, keep_half, query, true},
      // Not gated: other names, the Tools scope, or no query.
      {"dedup", TokenScope::ContentAndTools, false, drop_query, query, true},
      {"retrieve", TokenScope::Tools, false, drop_query, query, false},  // token gate: no recount
      {"retrieve", TokenScope::ContentAndTools, false, drop_query, {}, true},
  };
  for (auto& c : cases) {
    Harness h(kGated, c.query);
    h.add(c.name, StageKind::Reducing, c.scope, c.action, c.gated);
    std::vector<StageReport> got = h.run();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].applied, c.applied) << c.name << " gated=" << c.gated;
    // Only reverts by the quality gate are checked here. A Tools-scoped case is undone by the
    // token gate and carries "no token reduction" instead.
    if (!c.applied && c.scope != TokenScope::Tools) {
      EXPECT_EQ(got[0].note, "quality-gate reverted: coverage below threshold") << c.name;
      EXPECT_EQ(h.request.body.dump(), kGated);
      EXPECT_EQ(got[0].tokens_after, got[0].tokens_before);
    }
  }
}

// The gate also passes over an Unmeasured stage, even one named retrieve with a query present.
TEST(PipelineTest, QualityGateSkipsExemptStages) {
  Harness h(kGated, {"beta"});
  h.add("retrieve", StageKind::Unmeasured, TokenScope::ContentAndTools,
        set_at("/messages/0/content", "x"));
  EXPECT_TRUE(h.run()[0].applied);
}

// Layout after the prefix: the name right-aligned in 14 columns, the time in 7 with two decimals,
// the before count right-aligned in 6, the after count left-aligned in 6, then "tok". A reverted
// stage adds "  (reverted)".
TEST(PipelineTest, ProfileLineLayout) {
  struct Case { StageReport r; double ms; const char* line; } cases[] = {
      {report("dedup", true, 123, 100), 1.234,
       "tersify profile:          dedup    1.23 ms     123 -> 100    tok\n"},
      {report("output-control", false, 0, 0, "x"), 0.0,
       "tersify profile: output-control    0.00 ms       0 -> 0      tok  (reverted)\n"},
      // Wider fields are not cut.
      {report("a-very-long-stage-name", true, 12345678, 1234567), 12345.678,
       "tersify profile: a-very-long-stage-name 12345.68 ms  12345678 -> 1234567 tok\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(profile_line(c.r, c.ms), c.line);
}

// The fields of a timing line, or false when its layout is wrong.
bool split_profile_line(const std::string& line, std::string& name, uint64_t& before,
                        uint64_t& after, bool& reverted) {
  const std::string prefix = "tersify profile: ";
  // The minimum length is the 17-character prefix plus the fixed fields 14 + 1 + 7 + 5 + 6 + 4 + 6
  // + 4, which is 64. Widened lines such as the long-name case are not meant for this parser.
  if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 14 + 1 + 7 + 5 + 6 + 4 + 6 + 4)
    return false;
  std::string rest = line.substr(prefix.size());
  name = rest.substr(0, 14);
  name.erase(0, name.find_first_not_of(' '));
  std::string ms = rest.substr(15, 7);
  // The time is right-aligned in 7 columns with two decimals, so its point must sit at index 4: "
  // 1.23" has it there.
  if (ms.find('.') != 4 || rest.compare(22, 5, " ms  ") != 0) return false;
  // stoull skips the leading padding and stops at trailing spaces, so "   123" and "100   " both
  // parse.
  before = std::stoull(rest.substr(27, 6));
  if (rest.compare(33, 4, " -> ") != 0) return false;
  after = std::stoull(rest.substr(37, 6));
  if (rest.compare(43, 4, " tok") != 0) return false;
  std::string tail = rest.substr(47);
  reverted = tail == "  (reverted)";
  return tail.empty() || reverted;
}

// One line per report in the same order, including the failed stage, which is marked reverted. The
// second harness checks that profile=false writes nothing to standard error.
TEST(PipelineTest, ProfileLinesGoToStandardErrorOnePerStage) {
  Harness h(kChat);
  h.add("keep", StageKind::Reducing, TokenScope::Content, set_at("/messages/0/content", "0"));
  h.add("fail", StageKind::Reducing, TokenScope::Content,
        [](Request&, std::vector<Json>&) -> Status { return EngineError("boom"); });
  testing::internal::CaptureStderr();
  std::vector<StageReport> reports = h.run(/*profile=*/true);
  std::string err = testing::internal::GetCapturedStderr();
  std::istringstream lines(err);
  std::string line;
  size_t i = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(i, reports.size()) << err;
    std::string name;
    uint64_t before, after;
    bool reverted;
    ASSERT_TRUE(split_profile_line(line, name, before, after, reverted)) << line;
    EXPECT_EQ(name, reports[i].name);
    EXPECT_EQ(before, reports[i].tokens_before);
    EXPECT_EQ(after, reports[i].tokens_after);
    EXPECT_EQ(reverted, !reports[i].applied);
    ++i;
  }
  EXPECT_EQ(i, reports.size()) << err;

  Harness quiet(kChat);
  quiet.add("keep", StageKind::Reducing, TokenScope::Content, set_at("/messages/0/content", "0"));
  testing::internal::CaptureStderr();
  quiet.run(/*profile=*/false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Sets or unsets a variable for the life of the object and restores the earlier value or absence
// on destruction. A null value means unset.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Any value at all turns profiling on, even an empty one, "0" or a byte that is not UTF-8. Only an
// unset variable leaves it off. Caching is enabled so a cache stage exists to show up in the
// lines.
TEST(PipelineTest, ProfileVariableOnlyHasToBePresent) {
  DenseConfig config;
  config.cache = true;
  const char* body = R"({"max_completion_tokens":5,"messages":[{"role":"user","content":"hi"}]})";
  struct Case { const char* value; bool lines; } cases[] = {
      {"", true}, {"0", true}, {"\xff", true}, {nullptr, false},
  };
  for (const auto& c : cases) {
    ScopedEnv env("TERSIFY_PROFILE", c.value);
    testing::internal::CaptureStderr();
    auto out = run_pipeline(body, std::nullopt, config);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.ok());
    size_t n = 0;
    for (size_t at = err.find("tersify profile: "); at != std::string::npos;
         at = err.find("tersify profile: ", at + 1))
      ++n;
    EXPECT_EQ(n, c.lines ? out->stages.size() : 0u) << (c.value ? c.value : "(unset)") << err;
    // When lines are expected, "cache" must appear right-aligned in its 14-column name field. When
    // none are expected, searching for "" always succeeds, so only the count is checked.
    EXPECT_NE(err.find(c.lines ? "          cache " : ""), std::string::npos) << err;
  }
}

TEST(PipelineTest, EngineErrors) {
  DenseConfig config;
  // Parse failures keep the parser's error as a cause. Failing to detect the provider has no
  // cause: an empty object, a top-level array, and a chat body whose only role is developer are
  // all rejected.
  struct Case { const char* input; std::optional<Provider> provider; const char* prefix; bool cause; } cases[] = {
      {"", std::nullopt, "request body is not valid JSON: ", true},
      {"{} x", Provider::OpenAi, "request body is not valid JSON: ", true},
      {"{\"a\":\"\xC3\x28\"}", Provider::OpenAi, "request body is not valid JSON: ", true},
      {"{}", std::nullopt,
       "could not auto-detect provider from request shape; pass --provider openai|anthropic", false},
      {"[]", std::nullopt,
       "could not auto-detect provider from request shape; pass --provider openai|anthropic", false},
      {R"({"model":"gpt-4o","messages":[{"role":"developer","content":"x"}]})", std::nullopt,
       "could not auto-detect provider from request shape; pass --provider openai|anthropic", false},
  };
  for (const auto& c : cases) {
    auto out = run_pipeline(c.input, c.provider, config);
    ASSERT_FALSE(out.ok()) << c.input;
    EXPECT_EQ(out.error().full_text().rfind(c.prefix, 0), 0u) << out.error().full_text();
    EXPECT_EQ(out.error().has_cause(), c.cause) << c.input;
  }
  // Deep nesting fails cleanly.
  std::string deep(100000, '[');
  auto out = run_pipeline(deep, Provider::OpenAi, config);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message(), "request body is not valid JSON");
}

TEST(PipelineTest, SerialisationRefusesBrokenUtf8) {
  // Only the first case is valid UTF-8. The others are a lead byte with nothing after it, an
  // encoded surrogate, an overlong slash, and a code point above U+10FFFF.
  struct Case { std::string text; bool ok; } cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", true},
      {"cut \xC3", false},
      {"\xED\xA0\x80", false},       // surrogate
      {"\xC0\xAF", false},           // overlong
      {"\xF4\x90\x80\x80", false},   // above U+10FFFF
  };
  for (const auto& c : cases) {
    Json body = Json::object();
    body.as_object().set("k", Json::string(c.text));
    Result<std::string> out = serialize_request(body);
    EXPECT_EQ(out.ok(), c.ok);
    if (out.ok()) {
      EXPECT_EQ(*out, "{\"k\":\"" + c.text + "\"}");
    } else {
      EXPECT_EQ(out.error().message(), "failed to serialize request");
      EXPECT_TRUE(out.error().has_cause());
    }
  }
}

TEST(PipelineTest, EmptyBodyWithGivenProvider) {
  // The surrounding spaces are not kept: the output is the compact dump "{}". With no content
  // every count is 0, so every built stage fails the strictly-lower token gate.
  auto out = run_pipeline(" {} ", Provider::Anthropic, DenseConfig{});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->request_json, "{}");
  EXPECT_EQ(out->provider, Provider::Anthropic);
  EXPECT_EQ(out->model, std::nullopt);
  EXPECT_EQ(out->input_tokens_before, 0u);
  EXPECT_EQ(out->input_tokens_after, 0u);
  EXPECT_EQ(out->frozen_input_tokens, 0u);
  EXPECT_FALSE(out->output_shaped);
  for (const StageReport& r : out->stages) {
    EXPECT_FALSE(r.applied) << r.name;
    EXPECT_EQ(r.note, "no token reduction") << r.name;
  }
}

// The provider given is used as it is, even though the body has Google's shape. "model" holds a
// number, so no model is reported, and the counter is labelled after Anthropic.
TEST(PipelineTest, GivenProviderIsNotCheckedAgainstTheShape) {
  DenseConfig config;
  config.cache = true;
  // A Google body run as Anthropic: nothing the adapter names, so only the cache stage
  // acts, and it finds no marks to set.
  const char* body = R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}],"model":7})";
  auto out = run_pipeline(body, Provider::Anthropic, config);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->request_json, body);
  EXPECT_EQ(out->model, std::nullopt);
  EXPECT_EQ(out->tokenizer_label, "approx(anthropic)");
}

// Text up to the last cache_control mark counts as frozen, including "first frozen", which has no
// mark of its own. Only the final user text is free. Both totals are built from estimate_tokens
// because no exact counter applies here.
TEST(PipelineTest, FrozenPrefixTokens) {
  const std::string body =
      R"({"system":[{"type":"text","text":"system rules","cache_control":{"type":"ephemeral"}}],)"
      R"("messages":[{"role":"user","content":"first frozen"},)"
      R"({"role":"assistant","content":[{"type":"text","text":"frozen too","cache_control":{"type":"ephemeral"}}]},)"
      R"({"role":"user","content":"free text here"}]})";
  auto out = run_pipeline(body, std::nullopt, DenseConfig{});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->provider, Provider::Anthropic);
  const uint64_t frozen = estimate_tokens("system rules") + estimate_tokens("first frozen") +
                          estimate_tokens("frozen too");
  EXPECT_EQ(out->frozen_input_tokens, frozen);
  EXPECT_EQ(out->input_tokens_before, frozen + estimate_tokens("free text here"));
}

// Rules shown by the cases below: a non-empty tools array picks agent. An empty tools array with a
// fence in the content picks code. At least 1,200 characters in one content text plus at least two
// turns picks rag. Everything else, including a tools object or a body that is not an object,
// picks aggressive.
TEST(PipelineTest, AutoPickFollowsTheRequestShape) {
  const std::string t1200(1200, 'a');
  const std::string t1199(1199, 'a');
  // 1,200 characters in more bytes still counts as 1,200.
  std::string wide;
  for (int i = 0; i < 1200; ++i) wide += "\xC3\xA9";
  // Dropping one two-byte é leaves 1,199 characters in 2,398 bytes, which is below the rag
  // threshold even though the byte count is far above it.
  std::string wide1199 = wide.substr(2);
  auto chat = [](const std::string& a, const std::string& b) {
    return R"({"messages":[{"role":"system","content":")" + a +
           R"("},{"role":"user","content":")" + b + R"("}]})";
  };
  struct Case { std::string body; Provider provider; const char* want; } cases[] = {
      {R"({"tools":[{"name":"t"}],"messages":[{"role":"user","content":"```x```"}]})",
       Provider::OpenAi, "agent"},
      {R"({"tools":[],"messages":[{"role":"user","content":"```x```"}]})", Provider::OpenAi, "code"},
      {R"({"tools":{},"messages":[{"role":"user","content":"a"}]})", Provider::OpenAi, "aggressive"},
      {chat(t1200, "q"), Provider::OpenAi, "rag"},
      {chat(t1199, "q"), Provider::OpenAi, "aggressive"},
      {chat(wide, "q"), Provider::OpenAi, "rag"},
      {chat(wide1199, "q"), Provider::OpenAi, "aggressive"},
      // A single message never picks rag.
      {R"({"messages":[{"role":"user","content":")" + t1200 + R"("}]})", Provider::OpenAi,
       "aggressive"},
      // The turn count may come from another array than the long text.
      {R"({"system":")" + t1200 + R"(","messages":[{"role":"user","content":"a"},{"role":"user","content":"b"}]})",
       Provider::Anthropic, "rag"},
      {R"({"input":[{"role":"user","content":")" + t1200 + R"("},{"role":"user","content":"b"}]})",
       Provider::OpenAi, "rag"},
      {R"({"contents":[{"parts":[{"text":")" + t1200 + R"("}]},{"parts":[]}]})", Provider::Google,
       "rag"},
      // Fences are looked for only in content texts.
      {R"({"model":"```","messages":[{"role":"user","content":"a"}]})", Provider::OpenAi,
       "aggressive"},
      {"[1]", Provider::OpenAi, "aggressive"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_auto_preset(parse(c.body), adapter_for(c.provider)), c.want)
        << c.body.substr(0, 120);
  }
}

// Hygiene and dedup were switched off in the caller's config, yet they come back, because the
// picked preset replaces every field.
TEST(PipelineTest, AutoReplacesTheWholeConfiguration) {
  DenseConfig config;
  config.auto_ = true;
  config.hygiene = false;  // dropped: the picked preset replaces everything
  config.dedup = false;
  const char* body = R"({"model":"gpt-4o","tools":[{"type":"function","function":{"name":"f"}}],)"
                     R"("messages":[{"role":"system","content":"s"},{"role":"user","content":"u"}]})";
  auto out = run_pipeline(body, std::nullopt, config);
  ASSERT_TRUE(out.ok());
  std::vector<std::string> names;
  for (const StageReport& r : out->stages) names.push_back(r.name);
  // "agent": the built stages of that preset, cache among them, hygiene and dedup back.
  std::vector<std::string> want;
  DenseConfig agent = *preset_config("agent");
  for (const auto& stage : build_stages(agent)) want.push_back(std::string(stage->name()));
  EXPECT_EQ(names, want);
  EXPECT_NE(std::find(names.begin(), names.end(), "cache"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "hygiene"), names.end());
  EXPECT_FALSE(out->output_shaped);
}

// Real stages all report not gated. The quality gate still reaches retrieve and toolout by name,
// as QualityGateRevertsGatedStagesThatLoseTheQuery shows. The table order is the order run_stages
// applies them.
TEST(PipelineTest, StageTableOrderAndConstants) {
  const std::vector<std::string> order = {
      "toolout", "retrieve", "skeleton", "minify-code", "image", "hygiene", "json-crush",
      "serialize-toon", "dedup", "ngram", "tools", "output-control", "cache"};
  std::vector<std::string> names;
  DenseConfig config;
  // Each row is built with a default config, so the stage's self-reported name, kind and scope are
  // checked against the row regardless of the settings.
  for (const StageTableRow& row : stage_table()) {
    names.push_back(std::string(row.name));
    ASSERT_NE(row.make, nullptr) << row.name;
    // The row states what the stage object itself reports.
    std::unique_ptr<Stage> stage = row.make(config, StageShared{});
    EXPECT_EQ(stage->name(), row.name);
    EXPECT_EQ(stage->kind(), row.kind) << row.name;
    EXPECT_EQ(stage->token_scope(), row.scope) << row.name;
    EXPECT_FALSE(stage->quality_gated()) << row.name;
  }
  EXPECT_EQ(names, order);
}

TEST(PipelineTest, EnablingSettings) {
  auto built = [](const DenseConfig& c) {
    std::vector<std::string> out;
    for (const auto& s : build_stages(c)) out.push_back(std::string(s->name()));
    return out;
  };
  using Names = std::vector<std::string>;
  DenseConfig defaults;
  // A default config builds three stages: hygiene, serialize-toon and dedup.
  EXPECT_EQ(built(defaults), (Names{"hygiene", "serialize-toon", "dedup"}));

  DenseConfig none;
  none.hygiene = none.serialize = none.dedup = false;
  EXPECT_EQ(built(none), Names{});
  DenseConfig compact = none;
  compact.output_compact_code = true;
  // output_compact_code alone is enough to build output-control.
  EXPECT_EQ(built(compact), Names{"output-control"});
  DenseConfig cache = none;
  cache.cache = true;
  cache.multimodal = true;
  // multimodal builds image. The result follows table order, not the order the flags were set.
  EXPECT_EQ(built(cache), (Names{"image", "cache"}));
}

}  // namespace
}  // namespace tersify
