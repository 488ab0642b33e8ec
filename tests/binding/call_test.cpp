/*
 * Tests call_compress, the foreign-call entry point. It lifts three RustBuffers (the input bytes,
 * an optional provider and an optional preset), runs a pipeline, and lowers either the result or
 * an error into buffers and a RustCallStatus code. A fake pipeline records its arguments in g_seen
 * and answers according to the input text, so each test checks both the bytes that come out and
 * what the pipeline received. Helpers build the big-endian wire form: be32 and be64,
 * length-prefixed text, and option tags 0 (absent) and 1 (present). Status 0 is success, 1 is an
 * error buffer holding a kind and a text, and 2 is a conversion or internal failure reported as
 * plain text. The buffer alloc, reserve and free functions and the wire helpers are tested too.
 */
#include "call.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "buffer.h"
#include "wire.h"
#include "tersify/tersify.h"

namespace tersify {
namespace {

using Bytes = std::string;

// What the fake pipeline last received.
struct Seen {
  bool called = false;
  std::string input;
  std::optional<Provider> provider;
  DenseConfig config;
};
// fake_pipeline is a free function passed by address, so it keeps what it saw in this global; run
// resets it before each call.
Seen g_seen;

// input_tokens_after has eight distinct bytes, so the encoding shows their order. One stage has no
// note and the other has one, so both option tags are encoded. The artifact adds no bytes to
// sample_encoded.
PipelineOutput sample_output() {
  PipelineOutput out;
  out.request_json = R"({"model":"m"})";
  out.provider = Provider::Anthropic;
  out.model = "m";
  out.tokenizer_label = "approx(anthropic)";
  out.tokenizer_exact = false;
  out.input_tokens_before = 300;
  out.input_tokens_after = 0x0102030405060708ull;
  out.frozen_input_tokens = 7;
  out.output_shaped = true;
  out.stages.push_back(StageReport{"hygiene", true, 300, 280, std::nullopt});
  out.stages.push_back(StageReport{"dedup", false, 280, 280, std::string("no token reduction")});
  out.artifacts.push_back(Json());
  return out;
}

// "fail" returns an error with a cause, and the encoded text joins the two as "invalid JSON:
// expected value at 1". "throw" and "throw-int" reach call_compress as exceptions. "bare" leaves
// almost every field at its default.
Result<PipelineOutput> fake_pipeline(std::string_view input, std::optional<Provider> provider,
                                     const DenseConfig& config) {
  g_seen = Seen{true, std::string(input), provider, config};
  if (input == "fail") return EngineError("invalid JSON", EngineError("expected value at 1"));
  if (input == "throw") throw std::runtime_error("boom");
  if (input == "throw-int") throw 42;
  if (input == "bare") {
    PipelineOutput out;
    out.request_json = "{}";
    out.tokenizer_label = "o200k-approx";
    return out;
  }
  return sample_output();
}

// The cast to uint32_t encodes negative values in two's complement, e.g. -1 becomes four 0xFF
// bytes, as the negative-length case needs.
Bytes be32(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return Bytes{char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
// Most significant byte first, e.g. 300 becomes six zero bytes followed by 0x01 0x2C.
Bytes be64(uint64_t v) {
  Bytes b;
  for (int s = 56; s >= 0; s -= 8) b.push_back(char(v >> s));
  return b;
}
// A 4-byte big-endian length followed by the bytes, e.g. "ab" becomes 00 00 00 02 'a' 'b'.
Bytes text(std::string_view s) { return be32(int32_t(s.size())) + Bytes(s); }

// Copies the bytes into a buffer allocated by the library, the form call_compress takes its
// arguments in.
RustBuffer make(const Bytes& b) {
  RustCallStatus st{};
  RustBuffer buf = ffi_tersify_rustbuffer_from_bytes(
      ForeignBytes{int32_t(b.size()), reinterpret_cast<const uint8_t*>(b.data())}, &st);
  EXPECT_EQ(st.code, 0);
  return buf;
}

struct Outcome {
  int code;
  Bytes ret;
  Bytes err;
};

// The sentinel code 99 shows any path that leaves the status unwritten. Both returned buffers are
// copied into strings before they are released.
Outcome run(RustBuffer input, RustBuffer provider, RustBuffer preset) {
  g_seen = Seen{};
  RustCallStatus st{};
  st.code = 99;  // must be overwritten on every path
  RustBuffer ret = call_compress(input, provider, preset, &st, &fake_pipeline);
  Outcome o{st.code, Bytes(buffer_bytes(ret)), Bytes(buffer_bytes(st.error_buf))};
  release_buffer(ret);
  release_buffer(st.error_buf);
  return o;
}

Outcome run(const Bytes& input, const Bytes& provider, const Bytes& preset) {
  return run(make(input), make(provider), make(preset));
}

// A lone tag byte 0 is an absent option. A provider is tag 1 followed by an i32 variant (1, 2 and
// 3 are OpenAi, Anthropic and Google); a preset is tag 1 followed by length-prefixed text.
const Bytes kNone(1, '\0');
Bytes some_provider(int32_t v) { return Bytes(1, '\1') + be32(v); }
Bytes some_preset(std::string_view s) { return Bytes(1, '\1') + text(s); }

// The fields follow sample_output in order: text, provider name, model option, label, exact flag,
// the three counts, the shaped flag, the stage count, then each stage as name, applied, before,
// after and note option.
Bytes sample_encoded() {
  return text(R"({"model":"m"})") + text("anthropic") + Bytes(1, '\1') + text("m") + text("approx(anthropic)") +
         Bytes(1, '\0') + be64(300) + be64(0x0102030405060708ull) + be64(7) + Bytes(1, '\1') + be32(2) +
         text("hygiene") + Bytes(1, '\1') + be64(300) + be64(280) + Bytes(1, '\0') + text("dedup") +
         Bytes(1, '\0') + be64(280) + be64(280) + Bytes(1, '\1') + text("no token reduction");
}

// The environment must not steer the tests: no preset, no configuration file.
class CallCompressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TERSIFY_PRESET", "TERSIFY_CONFIG"}) {
      if (const char* v = getenv(name)) saved_[name] = v;
    }
    unsetenv("TERSIFY_PRESET");
    setenv("TERSIFY_CONFIG", "", 1);
  }
  // Puts back each saved value, or removes the variable if it was not set, so later tests see the
  // environment as it was.
  void TearDown() override {
    for (const char* name : {"TERSIFY_PRESET", "TERSIFY_CONFIG"}) {
      if (saved_.count(name)) {
        setenv(name, saved_[name].c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  std::map<std::string, std::string> saved_;
};

TEST_F(CallCompressTest, EncodesTheOutputByteForByte) {
  Outcome o = run("{}", kNone, kNone);
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.ret, sample_encoded());
  EXPECT_TRUE(o.err.empty());
  EXPECT_EQ(g_seen.input, "{}");
  // With no provider and no preset, the pipeline receives default_config.
  EXPECT_EQ(g_seen.config, default_config());
}

TEST_F(CallCompressTest, NoStagesAndNoModel) {
  Outcome o = run("bare", kNone, kNone);
  ASSERT_EQ(o.code, 0) << o.err;
  // The provider is encoded as "openai" and the absent model as tag 0; all three counts are zero,
  // and the stage count is four zero bytes.
  EXPECT_EQ(o.ret, text("{}") + text("openai") + Bytes(1, '\0') + text("o200k-approx") + Bytes(1, '\0') + be64(0) +
                       be64(0) + be64(0) + Bytes(1, '\0') + Bytes(4, '\0'));
}

struct ArgCase {
  std::string label;
  Bytes input, provider, preset;
  int code;
  Bytes err;  // exact error buffer
  std::optional<Provider> provider_seen;
  std::optional<std::string> preset_seen;  // the preset the pipeline's config equals
};

TEST_F(CallCompressTest, ArgumentsAndStatusCodes) {
  const std::string kProv = "Failed to convert arg 'provider':\n";
  const std::string kPreset = "Failed to convert arg 'preset':\n";
  // An error of code 1 is be32(kind) followed by text, with kind 1 for a pipeline error and 2 for
  // an unknown preset. Code 2 argument errors start with the prefix naming the argument. "(2 < 4)"
  // means 2 bytes remain where 4 are needed. A provider without a preset gives the "safe" config,
  // and a preset is matched regardless of case. When both arguments are invalid, only the provider
  // is reported.
  const std::vector<ArgCase> cases = {
      {"openai", "{}", some_provider(1), kNone, 0, "", Provider::OpenAi, "safe"},
      {"anthropic", "{}", some_provider(2), kNone, 0, "", Provider::Anthropic, "safe"},
      {"google", "{}", some_provider(3), kNone, 0, "", Provider::Google, "safe"},
      {"variant 4", "{}", some_provider(4), kNone, 2, kProv + "Invalid Provider enum value: 4", {}, {}},
      {"variant 0", "{}", some_provider(0), kNone, 2, kProv + "Invalid Provider enum value: 0", {}, {}},
      {"negative variant", "{}", some_provider(-1), kNone, 2, kProv + "Invalid Provider enum value: -1", {}, {}},
      {"bad provider tag", "{}", Bytes(1, '\2'), kNone, 2, kProv + "unexpected tag byte for Option", {}, {}},
      {"empty provider", "{}", "", kNone, 2, kProv + "not enough bytes remaining in buffer (0 < 1)", {}, {}},
      {"short variant", "{}", Bytes("\1\0\0", 3), kNone, 2,
       kProv + "not enough bytes remaining in buffer (2 < 4)", {}, {}},
      {"junk after provider", "{}", Bytes("\0\0", 2), kNone, 2,
       kProv + "junk data left in buffer after lifting (count: 1)", {}, {}},
      {"junk after variant", "{}", some_provider(1) + "xy", kNone, 2,
       kProv + "junk data left in buffer after lifting (count: 2)", {}, {}},
      {"provider checked before preset", "{}", some_provider(9), Bytes(1, '\7'), 2,
       kProv + "Invalid Provider enum value: 9", {}, {}},
      {"preset in capitals", "{}", kNone, some_preset("AGENT"), 0, "", std::nullopt, "agent"},
      {"empty preset", "{}", kNone, some_preset(""), 1, be32(2) + text(""), {}, {}},
      {"unknown preset keeps its spelling", "{}", kNone, some_preset("Turbo"), 1, be32(2) + text("Turbo"), {}, {}},
      {"bad preset tag", "{}", kNone, Bytes(1, '\3'), 2, kPreset + "unexpected tag byte for Option", {}, {}},
      {"empty preset buffer", "{}", kNone, "", 2, kPreset + "not enough bytes remaining in buffer (0 < 1)", {}, {}},
      {"short preset length", "{}", kNone, Bytes("\1\0", 2), 2,
       kPreset + "not enough bytes remaining in buffer (1 < 4)", {}, {}},
      {"preset shorter than its length", "{}", kNone, Bytes(1, '\1') + be32(5) + "rag", 2,
       kPreset + "not enough bytes remaining in buffer (3 < 5)", {}, {}},
      {"junk after preset", "{}", kNone, some_preset("rag") + "!", 2,
       kPreset + "junk data left in buffer after lifting (count: 1)", {}, {}},
      {"engine error", "fail", kNone, kNone, 1, be32(1) + text("invalid JSON: expected value at 1"), {}, {}},
      {"exception", "throw", kNone, kNone, 2, "boom", {}, {}},
      {"exception without text", "throw-int", kNone, kNone, 2, "Unknown panic!", {}, {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    Outcome o = run(tc.input, tc.provider, tc.preset);
    EXPECT_EQ(o.code, tc.code);
    EXPECT_EQ(o.err, tc.err);
    // On any failure the returned buffer is empty.
    if (tc.code != 0) EXPECT_TRUE(o.ret.empty());
    // An argument that fails to convert stops the call before the pipeline runs. The exception
    // cases are excluded because their input is not "{}".
    if (tc.code == 2 && tc.input == "{}") EXPECT_FALSE(g_seen.called);
    if (tc.preset_seen) {
      ASSERT_TRUE(g_seen.called);
      EXPECT_EQ(g_seen.provider, tc.provider_seen);
      EXPECT_EQ(g_seen.config, *preset_config(*tc.preset_seen));
    }
  }
}

// A negative length, bytes that are not UTF-8, and an encoded surrogate all fail with code 2.
TEST_F(CallCompressTest, PresetArgumentErrorsThatNeedAPrefixOnly) {
  // The texts of these conversion errors are our own; only their prefix is fixed.
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"negative length", Bytes(1, '\1') + be32(-1)},
      {"invalid UTF-8", some_preset("ra\xff")},
      {"surrogate", some_preset("\xed\xa0\x80")},
  };
  for (const auto& [label, preset] : cases) {
    SCOPED_TRACE(label);
    Outcome o = run("{}", kNone, preset);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind("Failed to convert arg 'preset':\n", 0), 0u) << o.err;
    EXPECT_GT(o.err.size(), std::string("Failed to convert arg 'preset':\n").size());
  }
}

// Unlike the preset, the input is passed to the pipeline byte for byte, without a UTF-8 check.
TEST_F(CallCompressTest, InputIsNotCheckedForUtf8) {
  Outcome o = run("\xff\xfe", kNone, kNone);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(g_seen.input, "\xff\xfe");
}

// An explicit preset wins over TERSIFY_PRESET without a warning. Without one, an unknown value in
// the variable prints a warning to stderr and falls back to default_config, while a known value
// such as "rag" is used.
TEST_F(CallCompressTest, PresetArgumentOverridesTheEnvironment) {
  setenv("TERSIFY_PRESET", "turbo", 1);
  testing::internal::CaptureStderr();
  Outcome o = run("{}", kNone, some_preset("code"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(g_seen.config, *preset_config("code"));

  testing::internal::CaptureStderr();
  o = run("{}", kNone, kNone);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tersify: unknown TERSIFY_PRESET 'turbo' (auto|safe|rag|agent|code|aggressive|cache|reasoning); "
            "using defaults\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(g_seen.config, default_config());

  setenv("TERSIFY_PRESET", "rag", 1);
  o = run("{}", kNone, kNone);
  EXPECT_EQ(g_seen.config, *preset_config("rag"));
}

TEST_F(CallCompressTest, MalformedBuffersAreRejectedNotReleased) {
  // A real allocation stands in for "data"; the library must not free a faulty buffer.
  uint8_t* heap = static_cast<uint8_t*>(malloc(4));
  struct Case {
    std::string label;
    RustBuffer input;
    std::string err;
  };
  // RustBuffer is {capacity, len, data}. Each case is caught before the pipeline runs.
  const std::vector<Case> cases = {
      {"null data, non-zero length", RustBuffer{0, 3, nullptr}, "null RustBuffer had non-zero length"},
      {"null data, non-zero capacity", RustBuffer{8, 0, nullptr}, "null RustBuffer had non-zero capacity"},
      {"length above capacity", RustBuffer{4, 5, heap}, "RustBuffer length exceeds capacity"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    Outcome o = run(tc.input, make(kNone), make(kNone));
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err, tc.err);
    EXPECT_FALSE(g_seen.called);
  }
  // A faulty provider or preset buffer is reported the same way.
  Outcome o = run(make("{}"), RustBuffer{1, 0, nullptr}, make(kNone));
  EXPECT_EQ(o.err, "null RustBuffer had non-zero capacity");
  o = run(make("{}"), make(kNone), RustBuffer{4, 5, heap});
  EXPECT_EQ(o.err, "RustBuffer length exceeds capacity");
  // The test frees heap itself, since the library leaves faulty buffers alone.
  free(heap);
}

TEST_F(CallCompressTest, EmptyBuffersAreValidArguments) {
  // An empty input is a valid (if useless) text; the pipeline decides what it means.
  Outcome o = run(RustBuffer{0, 0, nullptr}, make(kNone), make(kNone));
  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(g_seen.called);
  EXPECT_EQ(g_seen.input, "");
}

// Without a status, a success still returns the encoded output, and a failure returns a buffer
// with null data.
TEST_F(CallCompressTest, NullStatusIsTolerated) {
  RustBuffer ret = call_compress(make("{}"), make(kNone), make(kNone), nullptr, &fake_pipeline);
  EXPECT_EQ(Bytes(buffer_bytes(ret)), sample_encoded());
  release_buffer(ret);
  ret = call_compress(make("fail"), make(kNone), make(kNone), nullptr, &fake_pipeline);
  EXPECT_EQ(ret.data, nullptr);
}

TEST(BufferFunctionsTest, AllocateCopyReserveRelease) {
  RustCallStatus st{};
  RustBuffer b = ffi_tersify_rustbuffer_alloc(10, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(b.capacity, 10u);
  EXPECT_EQ(b.len, 0u);
  ASSERT_NE(b.data, nullptr);
  std::memcpy(b.data, "abc", 3);
  b.len = 3;
  // Reserve adds room beyond the current length: 3 used plus 100 gives a capacity of at least 103,
  // and the contents are kept.
  b = ffi_tersify_rustbuffer_reserve(b, 100, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_GE(b.capacity, 103u);
  EXPECT_EQ(Bytes(buffer_bytes(b)), "abc");
  RustBuffer same = ffi_tersify_rustbuffer_reserve(b, 1, &st);  // already room: unchanged
  EXPECT_EQ(same.data, b.data);
  ffi_tersify_rustbuffer_free(same, &st);
  EXPECT_EQ(st.code, 0);

  RustBuffer empty = ffi_tersify_rustbuffer_alloc(0, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_EQ(empty.len, 0u);
  ffi_tersify_rustbuffer_free(empty, &st);
  EXPECT_EQ(st.code, 0);

  // Reserving on an empty null buffer allocates a new one.
  RustBuffer grown = ffi_tersify_rustbuffer_reserve(RustBuffer{0, 0, nullptr}, 5, &st);
  EXPECT_EQ(st.code, 0);
  EXPECT_GE(grown.capacity, 5u);
  ffi_tersify_rustbuffer_free(grown, &st);
}

TEST(BufferFunctionsTest, FaultsAreReportedWithCodeTwo) {
  struct Case {
    std::string label;
    std::function<void(RustCallStatus*)> call;
    std::string err;
  };
  // An empty expected text means only that the message must not be empty.
  const std::vector<Case> cases = {
      {"negative foreign length",
       [](RustCallStatus* st) { ffi_tersify_rustbuffer_from_bytes(ForeignBytes{-1, nullptr}, st); }, ""},
      {"null foreign data", [](RustCallStatus* st) { ffi_tersify_rustbuffer_from_bytes(ForeignBytes{3, nullptr}, st); },
       ""},
      {"free of a null buffer with a length",
       [](RustCallStatus* st) { ffi_tersify_rustbuffer_free(RustBuffer{0, 1, nullptr}, st); },
       "null RustBuffer had non-zero length"},
      {"reserve of a null buffer with a capacity",
       [](RustCallStatus* st) { ffi_tersify_rustbuffer_reserve(RustBuffer{2, 0, nullptr}, 1, st); },
       "null RustBuffer had non-zero capacity"},
      {"allocation that cannot succeed",
       [](RustCallStatus* st) { ffi_tersify_rustbuffer_alloc(UINT64_MAX, st); }, "out of memory"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    RustCallStatus st{};
    tc.call(&st);
    EXPECT_EQ(st.code, 2);
    Bytes err(buffer_bytes(st.error_buf));
    EXPECT_FALSE(err.empty());
    if (!tc.err.empty()) EXPECT_EQ(err, tc.err);
    release_buffer(st.error_buf);
  }
}

TEST(WireTest, TextTooLongToEncodeIsRefused) {
  api::CompressOutput out;
  out.request_json = "0123456789";
  // The second argument is an inclusive length limit: a 10-byte text passes at 10 and fails at 9.
  EXPECT_TRUE(lower_output(out, 10).ok());
  auto r = lower_output(out, 9);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("too long"), std::string::npos);
}

TEST(WireTest, ErrorBuffers) {
  EXPECT_EQ(*write_error_buffer(api::TersifyError{api::TersifyError::Kind::Compress, "a: b"}), be32(1) + text("a: b"));
  EXPECT_EQ(*write_error_buffer(api::TersifyError{api::TersifyError::Kind::UnknownPreset, "x"}), be32(2) + text("x"));
  // An Internal error cannot be written as an error buffer; code 2 failures carry plain text
  // instead, as the exception cases show.
  EXPECT_FALSE(write_error_buffer(api::TersifyError{api::TersifyError::Kind::Internal, "x"}).ok());
}

}  // namespace
}  // namespace tersify
