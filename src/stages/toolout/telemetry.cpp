/*
 * Appends one JSON line per missed fold to missed_folds.jsonl under a directory named by
 * TERSIFY_CAPTURE_DIR. record_missed_fold uses the directory capture_dir read once, then hands off
 * to record_missed_fold_in. That function writes nothing unless every value matches
 * time_like_regex, builds the line with missed_fold_json, creates the directory and appends the
 * line with one open, write loop and close per call. Each failure is printed through
 * report_failure and the function returns normally.
 */
#include "stages/toolout/telemetry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "json.h"
#include "stages/toolout/slots.h"
#include "utf8_check.h"

namespace tersify {
namespace {

// Caps the "sample" array; "count" still reports every value, so seven values give count 7 with
// five samples.
constexpr size_t kSampleSize = 5;

void report_failure(std::FILE* errors, const std::string& path, const std::string& message) {
  // A null stream silences reports, which lets callers of record_missed_fold_in turn them off.
  if (errors == nullptr) return;
  std::fprintf(errors, "tersify: missed-fold telemetry failed (%s): %s\n", path.c_str(),
               message.c_str());
}

}  // namespace

const Regex& time_like_regex() {
  static const Regex re = Regex::must_compile(R"(\d:\d|\d{4}-\d{2}|\b\d{1,2}/\d{1,2}\b)");
  return re;
}

std::optional<std::string> capture_dir_from(const char* value) {
  // Unset and empty values both mean telemetry is off.
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string_view text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

const std::optional<std::string>& capture_dir() {
  // Read once: later changes of the environment are deliberately not seen.
  static const std::optional<std::string> dir = capture_dir_from(std::getenv("TERSIFY_CAPTURE_DIR"));
  return dir;
}

std::string missed_fold_json(const std::vector<std::string_view>& values) {
  // Stays true for an empty list, so no values give "irregular_step"; one value the ISO pattern
  // rejects gives "unsupported_shape".
  bool all_timestamps = true;
  for (std::string_view v : values) {
    if (!iso_timestamp_regex().contains(v)) {
      all_timestamps = false;
      break;
    }
  }
  std::string out = R"({"kind":"missed_fold","reason":")";
  out.append(all_timestamps ? "irregular_step" : "unsupported_shape");
  out.append(R"(","count":)");
  out.append(std::to_string(values.size()));
  out.append(R"(,"sample":[)");
  for (size_t i = 0; i < values.size() && i < kSampleSize; ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, values[i]);
  }
  out.append("]}");
  return out;
}

void record_missed_fold(const std::vector<std::string_view>& values) {
  record_missed_fold_in(capture_dir(), values, stderr);
}

void record_missed_fold_in(const std::optional<std::string>& dir,
                           const std::vector<std::string_view>& values, std::FILE* errors) {
  if (!dir) return;
  for (std::string_view v : values) {
    // A single value that does not look like a time skips the whole line.
    if (!time_like_regex().contains(v)) return;
  }
  std::string line = missed_fold_json(values);
  line.push_back('\n');

  const std::filesystem::path directory(*dir);
  const std::string path = (directory / "missed_folds.jsonl").string();
  std::error_code ec;
  // An existing directory is not an error here.
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    report_failure(errors, path, ec.message());
    return;
  }
  // O_APPEND puts each write at the current end of file; the 0666 mode is reduced by the process
  // umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    report_failure(errors, path, std::error_code(errno, std::generic_category()).message());
    return;
  }
  // One write per line keeps concurrent appends from interleaving; loop only for the
  // rare short write.
  size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0) {
      // An interrupted write is retried at the same offset.
      if (errno == EINTR) continue;
      report_failure(errors, path, std::error_code(errno, std::generic_category()).message());
      break;
    }
    written += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace tersify
