/*
 * Tests missed-fold telemetry. capture_dir_from validates the capture-directory value.
 * missed_fold_json builds one JSON record with a reason, the value count and up to five sample
 * values. record_missed_fold_in appends that record as a line to missed_folds.jsonl, creating the
 * missing parent directories. It writes one error line per failed call to the given stream and
 * records nothing unless every value looks time-like. Death tests run in a fresh process, because
 * capture_dir reads TERSIFY_CAPTURE_DIR once, and the two-argument summarize_slots reports through
 * it.
 */
#include "stages/toolout/telemetry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stages/toolout/slots.h"

namespace tersify {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, with no newline translation.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Rewinds first, since the stream was left at its end after writing, then reads it back in
// 512-byte chunks.
std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buffer[512];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  return out;
}

// Owns a unique temporary directory made by mkdtemp and removes it with its contents on
// destruction, ignoring removal errors.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "tersify-telemetry-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable buffer.
    path_ = mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(CaptureDirTest, EnvironmentValues) {
  struct Case {
    const char* value;
    std::optional<std::string> expected;
  };
  // Unset, empty and the byte-escaped path give no directory; a relative path is returned as
  // given.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"/tmp/\xFF\xFE", std::nullopt},
      {"/tmp/caps", "/tmp/caps"},
      {"relative dir", "relative dir"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(capture_dir_from(c.value), c.expected) << (c.value ? c.value : "(unset)");
  }
}

TEST(MissedFoldJsonTest, ReasonCountAndSample) {
  struct Case {
    const char* name;
    std::vector<std::string_view> values;
    std::string expected;
  };
  // Uneven full timestamps give irregular_step, and times without dates give unsupported_shape.
  // The count covers all values, the sample keeps only the first five, and quotes and backslashes
  // are escaped.
  const Case cases[] = {
      {"irregular timestamps",
       {"2024-01-01T00:00:00Z", "2024-01-01T00:00:07Z", "2024-01-01T00:01:00Z"},
       R"({"kind":"missed_fold","reason":"irregular_step","count":3,"sample":)"
       R"(["2024-01-01T00:00:00Z","2024-01-01T00:00:07Z","2024-01-01T00:01:00Z"]})"},
      {"times without dates",
       {"12:30:01", "12:31:17"},
       R"({"kind":"missed_fold","reason":"unsupported_shape","count":2,"sample":["12:30:01","12:31:17"]})"},
      {"sample keeps five",
       {"1:1", "1:2", "1:3", "1:4", "1:5", "1:6", "1:7"},
       R"({"kind":"missed_fold","reason":"unsupported_shape","count":7,"sample":)"
       R"(["1:1","1:2","1:3","1:4","1:5"]})"},
      {"escaped",
       {"\"1:1\"", "a\\1:2"},
       R"({"kind":"missed_fold","reason":"unsupported_shape","count":2,"sample":["\"1:1\"","a\\1:2"]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(missed_fold_json(c.values), c.expected) << c.name;
}

TEST(RecordMissedFoldTest, AppendsOneLinePerCallCreatingParents) {
  ScratchDir scratch;
  // Two directory levels that do not exist yet; the call must create both.
  const std::string dir = (scratch.path() / "a" / "b").string();
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  record_missed_fold_in(dir, {"12:30:01", "12:31:17"}, errors);
  record_missed_fold_in(dir, {"2024-01-01 00:00:00", "2024-01-01 00:00:05", "2024-01-01 00:01:00"},
                        errors);
  // Each call appends exactly one newline-terminated record, in call order.
  EXPECT_EQ(read_file(fs::path(dir) / "missed_folds.jsonl"),
            R"({"kind":"missed_fold","reason":"unsupported_shape","count":2,"sample":["12:30:01","12:31:17"]})"
            "\n"
            R"({"kind":"missed_fold","reason":"irregular_step","count":3,"sample":)"
            R"(["2024-01-01 00:00:00","2024-01-01 00:00:05","2024-01-01 00:01:00"]})"
            "\n");
  // Success writes nothing to the error stream.
  EXPECT_EQ(read_all(errors), "");
  std::fclose(errors);
}

TEST(RecordMissedFoldTest, NothingWithoutDirectoryOrWhenAValueIsNotTimeLike) {
  ScratchDir scratch;
  const std::string dir = scratch.path().string();
  struct Case {
    const char* name;
    std::optional<std::string> dir;
    std::vector<std::string_view> values;
  };
  // No file when the directory is absent, or when any value is not time-like; bare numbers are not
  // time-like.
  const Case cases[] = {
      {"no directory", std::nullopt, {"12:30:01", "12:31:17"}},
      {"plain words", dir, {"alpha", "beta", "gamma"}},
      {"one value not time-like", dir, {"12:30:01", "later", "12:31:17"}},
      {"numbers only", dir, {"1", "17", "300"}},
  };
  for (const Case& c : cases) {
    record_missed_fold_in(c.dir, c.values, stderr);
    EXPECT_FALSE(fs::exists(scratch.path() / "missed_folds.jsonl")) << c.name;
  }
}

TEST(RecordMissedFoldTest, TimeLikeShapes) {
  ScratchDir scratch;
  const std::string dir = scratch.path().string();
  // Each value alone: a digit-colon-digit, a year-month, or a day/month pair.
  const std::vector<std::string_view> values = {"at 9:05", "2024-07", "on 3/14", "12/1"};
  record_missed_fold_in(dir, values, stderr);
  EXPECT_EQ(read_file(scratch.path() / "missed_folds.jsonl"),
            R"({"kind":"missed_fold","reason":"unsupported_shape","count":4,"sample":)"
            R"(["at 9:05","2024-07","on 3/14","12/1"]})"
            "\n");
  // Three-digit parts around a slash are no date.
  record_missed_fold_in((scratch.path() / "other").string(), {"123/456", "1:2"}, stderr);
  // Not even the directory is created when a value is rejected.
  EXPECT_FALSE(fs::exists(scratch.path() / "other"));
}

TEST(RecordMissedFoldTest, FailureIsOneErrorLineEachTime) {
  ScratchDir scratch;
  const fs::path blocker = scratch.path() / "file";
  // A regular file sits where a parent directory must go, so creating the directory fails.
  std::ofstream(blocker) << "x";
  const std::string dir = (blocker / "sub").string();
  const std::string path = (blocker / "sub" / "missed_folds.jsonl").string();
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  record_missed_fold_in(dir, {"12:30:01", "12:31:17"}, errors);
  record_missed_fold_in(dir, {"12:30:01", "12:31:17"}, errors);
  const std::string text = read_all(errors);
  std::fclose(errors);
  // The message names the target file, then adds the system error text after the colon.
  const std::string prefix = "tersify: missed-fold telemetry failed (" + path + "): ";
  const size_t first_end = text.find('\n');
  ASSERT_NE(first_end, std::string::npos) << text;
  const std::string first = text.substr(0, first_end + 1);
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  EXPECT_GT(first.size(), prefix.size() + 1) << "error text missing";
  // The second call fails the same way and writes an identical line: every failed call reports,
  // not only the first.
  EXPECT_EQ(text, first + first);
}

TEST(RecordMissedFoldTest, FileThatCannotBeOpenedIsReported) {
  ScratchDir scratch;
  // A directory in the file's place: opening fails even for root.
  const fs::path file = scratch.path() / "missed_folds.jsonl";
  fs::create_directory(file);
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  record_missed_fold_in(scratch.path().string(), {"1:2", "3:4"}, errors);
  const std::string text = read_all(errors);
  std::fclose(errors);
  EXPECT_EQ(text.rfind("tersify: missed-fold telemetry failed (" + file.string() + "): ", 0), 0u)
      << text;
  EXPECT_EQ(text.back(), '\n');
  // Exactly one line, ending in its only newline.
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

TEST(RecordMissedFoldTest, UnwritableFileIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions";
  ScratchDir scratch;
  const fs::path file = scratch.path() / "missed_folds.jsonl";
  std::ofstream(file) << "";
  // Read-only for the owner, so opening to append fails for anyone but root.
  fs::permissions(file, fs::perms::owner_read);
  std::FILE* errors = std::tmpfile();
  ASSERT_NE(errors, nullptr);
  record_missed_fold_in(scratch.path().string(), {"1:2", "3:4"}, errors);
  const std::string text = read_all(errors);
  std::fclose(errors);
  EXPECT_EQ(text.rfind("tersify: missed-fold telemetry failed (" + file.string() + "): ", 0), 0u)
      << text;
}

// Runs in the child: folds report to TERSIFY_CAPTURE_DIR as first read; 0 on success.
int fold_reports_to_capture_dir() {
  std::string pattern = (fs::temp_directory_path() / "tersify-capture-XXXXXX").string();
  const fs::path root = mkdtemp(pattern.data());
  const fs::path dir = root / "caps";
  setenv("TERSIFY_CAPTURE_DIR", dir.c_str(), 1);
  const SlotRows rows = {{"12:30:01"}, {"12:31:17"}, {"12:31:20"}};
  // The two-argument form reports to the capture directory, which does not exist yet and is
  // created.
  summarize_slots(rows, rows.size());
  // Later changes of the environment are not seen.
  setenv("TERSIFY_CAPTURE_DIR", (root / "other").c_str(), 1);
  summarize_slots(rows, rows.size());
  const std::string line =
      R"({"kind":"missed_fold","reason":"unsupported_shape","count":3,"sample":["12:30:01","12:31:17","12:31:20"]})"
      "\n";
  // Two identical records, one per call, and no "other" directory: the value read before the
  // second setenv stayed in use.
  const bool ok = read_file(dir / "missed_folds.jsonl") == line + line && !fs::exists(root / "other");
  fs::remove_all(root);
  return ok ? 0 : 1;
}

// The capture directory is read once per process, so these run in a fresh process
// (the threadsafe death-test style re-executes the test binary).
TEST(MissedFoldTelemetryDeathTest, FoldsReportToTheDirectoryReadOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code carries the result; the empty pattern places no condition on its error
  // output.
  EXPECT_EXIT(std::exit(fold_reports_to_capture_dir()), ::testing::ExitedWithCode(0), "");
}

TEST(MissedFoldTelemetryDeathTest, EmptyValueTurnsTelemetryOff) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // An empty value makes capture_dir return nothing, which the child signals with exit code 0.
  EXPECT_EXIT(
      {
        setenv("TERSIFY_CAPTURE_DIR", "", 1);
        std::exit(capture_dir() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tersify
