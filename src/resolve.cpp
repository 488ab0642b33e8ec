#include "resolve.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "utf8_check.h"

namespace tersify {

namespace {

// Far above any real configuration; keeps a path such as /dev/zero from filling memory.
constexpr size_t kMaxConfigBytes = size_t{16} << 20;

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return EngineError(std::error_code(errno, std::generic_category()).message());
  std::string text;
  char buf[8192];
  bool too_large = false;
  for (;;) {
    size_t got = std::fread(buf, 1, sizeof buf, f);
    if (got > kMaxConfigBytes - text.size()) {
      too_large = true;
      break;
    }
    text.append(buf, got);
    if (got < sizeof buf) break;
  }
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return EngineError(std::error_code(err, std::generic_category()).message());
  if (too_large) return EngineError("file larger than " + std::to_string(kMaxConfigBytes) + " bytes");
  if (auto bad = utf8_error_offset(text)) {
    return EngineError("invalid UTF-8 at byte " + std::to_string(*bad));
  }
  return text;
}

std::string describe_parse_error(const toml::parse_error& e) {
  std::string out(e.description());
  const auto& begin = e.source().begin;
  out += " (line " + std::to_string(begin.line) + ", column " + std::to_string(begin.column) + ")";
  return out;
}

// The TOML reader recurses once per table level, and a dotted key or table header
// of a hundred thousand parts overflows the stack. Every level needs a '.', '[' or
// '{' outside strings and comments, so their count bounds the depth.
constexpr size_t kMaxTomlNesting = 512;

// Skips a string that starts at `i` (at its opening quote); returns the index after it.
size_t skip_toml_string(std::string_view t, size_t i) {
  const char q = t[i];
  const bool basic = q == '"';
  if (t.substr(i, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
    for (size_t j = i + 3; j < t.size(); ++j) {
      if (basic && t[j] == '\\') {
        ++j;
        continue;
      }
      if (t[j] == q && t.substr(j, 3) == std::string_view(basic ? "\"\"\"" : "'''")) {
        j += 3;
        // Up to two more quotes just inside the closing delimiter belong to the text.
        for (int extra = 0; extra < 2 && j < t.size() && t[j] == q; ++extra) ++j;
        return j;
      }
    }
    return t.size();
  }
  for (size_t j = i + 1; j < t.size(); ++j) {
    if (basic && t[j] == '\\') {
      ++j;
      continue;
    }
    if (t[j] == q || t[j] == '\n') return j + 1;
  }
  return t.size();
}

bool toml_nesting_within_limit(std::string_view t) {
  size_t marks = 0;
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_toml_string(t, i);
    } else if (c == '#') {
      const size_t eol = t.find('\n', i);
      i = eol == std::string_view::npos ? t.size() : eol + 1;
    } else {
      if ((c == '.' || c == '[' || c == '{') && ++marks > kMaxTomlNesting) return false;
      ++i;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view text(v);
  if (!is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

EngineError schema_mismatch_error(EngineError reader_error) {
  return std::move(reader_error).wrap("config does not match the schema");
}

std::string config_warning_line(const EngineError& problem) {
  return "tersify: " + problem.message() + "; using defaults\n";
}

void write_stderr_line(std::string_view line) {
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing stderr
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::optional<std::filesystem::path> config_file_path() {
  namespace fs = std::filesystem;
  if (auto p = env_text("TERSIFY_CONFIG")) return fs::path(*p);
  if (auto xdg = env_text("XDG_CONFIG_HOME")) return fs::path(*xdg) / "tersify" / "config.toml";
  auto home = env_text("HOME");
  if (!home) home = env_text("USERPROFILE");
  if (home) return fs::path(*home) / ".config" / "tersify" / "config.toml";
  return std::nullopt;
}

ConfigResolution load_config_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || st.type() == std::filesystem::file_type::not_found) return {default_config(), {}};

  const std::string shown = path.string();
  auto text = read_whole_file(path);
  if (!text) return {default_config(), std::move(text).error().wrap("failed to read " + shown)};

  if (!toml_nesting_within_limit(*text)) {
    return {default_config(), EngineError("failed to parse " + shown,
                                          EngineError("tables nested too deeply"))};
  }
  toml::table root;
  try {
    root = toml::parse(*text, shown);
  } catch (const toml::parse_error& e) {
    return {default_config(), EngineError("failed to parse " + shown, EngineError(describe_parse_error(e)))};
  } catch (const std::exception& e) {
    return {default_config(), EngineError("failed to parse " + shown, EngineError(e.what()))};
  }

  if (const toml::node* preset = root.get("preset")) {
    if (auto name = preset->value_exact<std::string>()) {
      if (auto c = preset_config(*name)) return {std::move(*c), {}};
      return {default_config(), EngineError("unknown preset '" + *name + "'")};
    }
  }
  bool only_tolerated = true;
  for (const auto& [key, value] : root) {
    if (key.str() != "preset" && key.str() != "retention_days") {
      only_tolerated = false;
      break;
    }
  }
  if (only_tolerated) return {default_config(), {}};

  auto read = read_dense_config(root);
  if (!read) {
    return {default_config(), schema_mismatch_error(std::move(read).error()).wrap("invalid config " + shown)};
  }
  return {std::move(*read), {}};
}

ConfigResolution resolve_config() {
  if (auto name = env_text("TERSIFY_PRESET"); name && !name->empty()) {
    if (auto c = preset_config(*name)) return {std::move(*c), {}};
    return {default_config(),
            EngineError("unknown TERSIFY_PRESET '" + *name +
                        "' (auto|safe|rag|agent|code|aggressive|cache|reasoning)")};
  }
  auto path = config_file_path();
  if (!path) return {default_config(), {}};
  return load_config_file(*path);
}

DenseConfig resolve_config_with_warning() {
  ConfigResolution r;
  try {
    r = resolve_config();
  } catch (const std::exception& e) {
    // Allocation failures and the like while reading the configuration: still only a warning.
    r = {default_config(), EngineError(e.what())};
  }
  if (r.problem) write_stderr_line(config_warning_line(*r.problem));
  return std::move(r.config);
}

}  // namespace tersify
