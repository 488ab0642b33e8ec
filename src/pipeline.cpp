/*
 * Turns one raw request body into a reduced one. run_pipeline parses it, fixes the provider, picks
 * a token counter and adapter, may swap the configuration for an auto-picked preset, and counts
 * content and tool tokens once before any stage runs. run_stages then gives each stage a deep copy
 * of the request, a saved tally and an artifact mark, and restores all three when the stage is
 * rejected. The TokenMemo filled by the first count and the running TokenTally are shared through
 * StageLoopContext, so later recounts reuse earlier work. serialize_request writes the final body
 * only after its UTF-8 check passes.
 */
#include "pipeline.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <utility>

#include "pointer_cursor.h"
#include "provider/detect.h"
#include "quality_gate.h"
#include "stage_table.h"
#include "utf8_check.h"

namespace tersify {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kRagMinTextChars = 1200;

// Counts code points by skipping continuation bytes (10xxxxxx): "é" is 0xC3 0xA9 and counts as 1.
// A stray invalid byte outside that pattern counts as one.
size_t char_count(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Only a string "model" is returned; a number, null or absent key gives nullopt, and the counter
// is then chosen without a model.
std::optional<std::string> body_model(const Json& body) {
  const Json* model = body.get("model");
  if (model && model->is_string()) return model->as_string();
  return std::nullopt;
}

// Sums tokens over the pointers frozen_pointers picks. A string already in the memo reuses its
// count; other strings are counted without being stored, since the memo is const here. A pointer
// that does not resolve to a string adds nothing.
uint64_t frozen_tokens(const Json& body, const std::vector<ContentPointer>& pointers,
                       const TokenCounter& counter, const TokenMemo& memo) {
  uint64_t total = 0;
  PointerCursor cursor(body);
  for (const ContentPointer& p : frozen_pointers(body, pointers)) {
    const Json* v = cursor.resolve(p);
    if (!v || !v->is_string()) continue;
    auto it = memo.find(v->as_string());
    total += it != memo.end() ? it->second : counter.count(v->as_string());
  }
  return total;
}

// The gate needs query words, a Reducing stage and a scope other than Tools; within that, it runs
// when the stage asks for it or is named "retrieve" or "toolout".
bool quality_gate_applies(const Stage& stage, const StageLoopContext& context) {
  if (context.query.empty()) return false;
  if (stage.kind() != StageKind::Reducing || stage.token_scope() == TokenScope::Tools) return false;
  return stage.quality_gated() || stage.name() == "retrieve" || stage.name() == "toolout";
}

// Whole seconds and leftover nanoseconds are converted apart, so the double keeps sub-millisecond
// detail. A negative duration reports 0.
double elapsed_ms(Clock::time_point start) {
  const auto d = Clock::now() - start;
  if (d.count() < 0) return 0.0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs);
  return (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

}  // namespace

// The tests run in priority order: offered tools beat a code fence, which beats long text. Two
// messages with a 1,500-character text, no tools and no fence give "rag"; the same body with one
// message gives "aggressive".
std::string_view pick_auto_preset(const Json& body, const ProviderAdapter& adapter) {
  const Json* tools = body.get("tools");
  if (tools && tools->is_array() && !tools->as_array().empty()) return "agent";

  // Holds pointers into the body's strings, so the body must not change while they are read.
  std::vector<const std::string*> texts;
  PointerCursor cursor(body);
  for (const ContentPointer& p : adapter.content_pointers(body)) {
    const Json* v = cursor.resolve(p);
    if (v && v->is_string()) texts.push_back(&v->as_string());
  }
  for (const std::string* t : texts) {
    if (t->find("```") != std::string::npos) return "code";
  }

  size_t turns = 0;
  // The turn count is the longest of the three conversation arrays that providers use; an absent
  // or non-array key adds nothing.
  for (std::string_view key : {"messages", "input", "contents"}) {
    const Json* v = body.get(key);
    if (v && v->is_array()) turns = std::max(turns, v->as_array().size());
  }
  if (turns >= 2) {
    for (const std::string* t : texts) {
      // A string's byte size is never below its character count, so the size() test rejects short
      // texts before char_count scans them.
      if (t->size() >= kRagMinTextChars && char_count(*t) >= kRagMinTextChars) return "rag";
    }
  }
  return "aggressive";
}

// A stage that throws (a library's own exception) fails like one that returns an error:
// it is undone and the call goes on. Running out of memory is not the input's doing:
// undoing the stage would make the body depend on the machine, so the call fails.
Status apply_contained(Stage& stage, Request& request, const ProviderAdapter& adapter,
                       std::vector<Json>& artifacts) {
  // bad_alloc derives from std::exception, so its handler must come first to be rethrown rather
  // than turned into an EngineError.
  try {
    return stage.apply(request, adapter, artifacts);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return EngineError(e.what());
  } catch (...) {
    return EngineError("unexpected failure");
  }
}

// Formats twice: a null buffer first yields the length n, then a buffer one byte longer takes the
// terminating NUL, which resize drops. A formatting failure (n <= 0) gives an empty line, which
// the caller writes as nothing.
std::string profile_line(const StageReport& report, double elapsed_ms) {
  const std::string name(report.name);
  const char* suffix = report.applied ? "" : "  (reverted)";
  const char* fmt = "tersify profile: %14s %7.2f ms  %6" PRIu64 " -> %-6" PRIu64 " tok%s\n";
  const int n = std::snprintf(nullptr, 0, fmt, name.c_str(), elapsed_ms, report.tokens_before,
                              report.tokens_after, suffix);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), fmt, name.c_str(), elapsed_ms, report.tokens_before,
                report.tokens_after, suffix);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::vector<StageReport> run_stages(Request& request,
                                    std::span<const std::unique_ptr<Stage>> stages,
                                    const StageLoopContext& context, TokenTally& tally,
                                    std::vector<Json>& artifacts) {
  std::vector<StageReport> reports;
  reports.reserve(stages.size());
  for (const std::unique_ptr<Stage>& stage : stages) {
    // Snapshot before the stage: tally, total, a deep copy of the request and the artifact count.
    // undo restores exactly these, so a rejected stage leaves only its report behind.
    const TokenTally saved = tally;
    const uint64_t before = tally.total();
    Request copy = request;
    const Clock::time_point start = context.profile ? Clock::now() : Clock::time_point();
    const size_t mark = artifacts.size();

    StageReport report;
    report.name = std::string(stage->name());
    report.tokens_before = before;

    // undo moves `copy` back into `request`; every path below calls it at most once and reads
    // `copy` before that.
    auto undo = [&](std::string note) {
      request = std::move(copy);
      artifacts.resize(mark);
      tally = saved;
      report.applied = false;
      report.tokens_after = before;
      report.note = std::move(note);
    };

    Status status = apply_contained(*stage, request, context.adapter, artifacts);
    if (status) {
      undo("error: " + status->message());
    } else {
      // Tokens are recounted only when the body changed. An unchanged body keeps after == before,
      // so a Reducing stage that did nothing is undone as no reduction.
      if (!(request.body == copy.body)) {
        // A Tools-scoped stage skips the content recount and a Content-scoped one skips the tool
        // recount; any other scope recounts both.
        const TokenScope scope = stage->token_scope();
        if (scope != TokenScope::Tools) {
          tally.content = count_content_tokens(
              request.body, context.adapter.content_pointers(request.body), context.counter,
              context.memo);
        }
        if (scope != TokenScope::Content) tally.tools = count_tool_tokens(request.body, context.counter);
      }
      const uint64_t after = tally.total();
      // Only Reducing stages must lower the total; other kinds are kept even when they add tokens.
      if (stage->kind() == StageKind::Reducing && after >= before) {
        undo(std::string(kNoReductionNote));
      } else if (stage->kind() == StageKind::Reducing && quality_gate_applies(*stage, context) &&
                 query_coverage(context_texts_outside_query(copy, context.adapter),
                                context_texts_outside_query(request, context.adapter),
                                context.query) < kMinQueryCoverage) {
        undo(std::string(kQualityGateNote));
      } else {
        report.applied = true;
        report.tokens_after = after;
      }
    }

    // The line is flushed at once, so each stage's timing is on standard error before the next
    // stage starts.
    if (context.profile) {
      const std::string line = profile_line(report, elapsed_ms(start));
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

Result<std::string> serialize_request(const Json& body, size_t size_hint) {
  std::string text;
  text.reserve(std::max<size_t>(128, size_hint));
  body.dump_to(text);
  // Stages build strings byte by byte; a broken one must not reach the host.
  if (std::optional<size_t> bad = utf8_error_offset(text)) {
    return EngineError("invalid UTF-8 in a string at byte " + std::to_string(*bad))
        .wrap("failed to serialize request");
  }
  return text;
}

Result<PipelineOutput> run_pipeline(std::string_view input, std::optional<Provider> provider,
                                    const DenseConfig& config) {
  Result<Json> parsed = parse_json(input);
  if (!parsed.ok()) return std::move(parsed).error().wrap("request body is not valid JSON");
  // The provider given here is overwritten in both branches below.
  Request request{std::move(parsed).value(), Provider::OpenAi};

  if (provider) {
    request.provider = *provider;
  } else {
    Result<Provider> detected = detect_provider(request.body);
    if (!detected.ok()) return std::move(detected).error();
    request.provider = *detected;
  }

  PipelineOutput out;
  out.provider = request.provider;
  out.model = body_model(request.body);
  // The counter depends on provider and model, so detection has to finish first.
  const std::unique_ptr<TokenCounter> counter = choose_token_counter(request.provider, out.model);
  const ProviderAdapter& adapter = adapter_for(request.provider);

  // With `auto` the picked preset replaces the whole configuration.
  DenseConfig picked;
  // `picked` lives to the end of the call, so `effective` stays valid while the stages built from
  // it run.
  const DenseConfig* effective = &config;
  if (config.auto_) {
    // A preset name with no configuration falls back to default_config.
    picked = preset_config(pick_auto_preset(request.body, adapter)).value_or(default_config());
    effective = &picked;
  }

  const std::vector<std::unique_ptr<Stage>> stages = build_stages(*effective);
  std::vector<std::string> query;
  // Left empty when the gate is off, which keeps quality_gate_applies false for every stage.
  if (effective->quality_gate) query = query_words(request.body, adapter);
  const bool profile = std::getenv("TERSIFY_PROFILE") != nullptr;

  TokenMemo memo;
  TokenTally tally;
  {
    // Freed before the stages run: they list the pointers again as they need them.
    const std::vector<ContentPointer> pointers = adapter.content_pointers(request.body);
    // Counting content first fills the memo that frozen_tokens and later stage recounts read.
    tally.content = count_content_tokens(request.body, pointers, *counter, memo);
    tally.tools = count_tool_tokens(request.body, *counter);
    out.input_tokens_before = tally.total();
    out.frozen_input_tokens = frozen_tokens(request.body, pointers, *counter, memo);
  }

  const StageLoopContext context{adapter, *counter, memo, query, profile};
  // Artifacts are appended straight into the output; undo trims them back on rejection.
  out.stages = run_stages(request, stages, context, tally, out.artifacts);
  out.input_tokens_after = tally.total();

  // The input's size is the reserve hint, since a reduced body is usually no larger.
  Result<std::string> text = serialize_request(request.body, input.size());
  if (!text.ok()) return std::move(text).error();
  out.request_json = std::move(text).value();
  out.tokenizer_label = std::string(counter->label());
  out.tokenizer_exact = counter->is_exact();
  out.output_shaped = effective->output_control || effective->output_compact_code;
  return out;
}

}  // namespace tersify
