#include "resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>
#include <vector>

#include "utf8_check.h"

namespace tersify {

namespace {

// Far above any real configuration; keeps a growing file from filling memory.
constexpr size_t kMaxConfigBytes = size_t{16} << 20;

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  // Non-blocking open: a FIFO without a writer (or a device) must not hold up the call;
  // only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return EngineError(std::error_code(errno, std::generic_category()).message());
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return EngineError(std::error_code(errno, std::generic_category()).message());
  if (S_ISDIR(st.st_mode)) return EngineError(std::make_error_code(std::errc::is_a_directory).message());
  if (!S_ISREG(st.st_mode)) return EngineError("not a regular file");
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return EngineError(std::error_code(errno, std::generic_category()).message());
    }
    if (got == 0) break;
    if (static_cast<size_t>(got) > kMaxConfigBytes - text.size()) {
      return EngineError("file larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    }
    text.append(buf, static_cast<size_t>(got));
  }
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

// The TOML reader and the table it builds recurse once per level of nesting, and a
// dotted key or table header of a hundred thousand parts overflows the stack. What
// makes a level is a part of a dotted key (in a table header or before '=') or an
// array or inline table opened in a value; the depth those reach is bounded, however
// many of them a file holds side by side. Real files stay within a handful of levels.
constexpr size_t kMaxTomlDepth = 128;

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

// A lexical pass that follows keys and values only as far as needed to see how deep
// each value would sit in the parsed tree. Malformed text is left to the parser.
bool toml_depth_within_limit(std::string_view t) {
  struct Open {
    char bracket;  // '[' array or '{' inline table
    size_t depth;  // depth of that value
  };
  std::vector<Open> open;
  size_t table_depth = 0;  // parts of the last table header
  size_t parts = 1;        // parts of the key being read
  size_t value_depth = 0;  // depth of the value about to start
  bool in_key = true;      // reading a key (or a table header) rather than a value
  bool in_header = false;  // the key is a table header, whose parts start from the root
  auto too_deep = [](size_t d) { return d > kMaxTomlDepth; };
  auto key_base = [&] { return in_header ? 0 : open.empty() ? table_depth : open.back().depth; };
  for (size_t i = 0; i < t.size();) {
    const char c = t[i];
    if (c == '"' || c == '\'') {
      i = skip_toml_string(t, i);
      continue;
    }
    if (c == '#') {
      const size_t eol = t.find('\n', i);
      i = eol == std::string_view::npos ? t.size() : eol;
      continue;
    }
    ++i;
    if (open.empty() && c == '\n') {
      in_key = true;
      in_header = false;
      parts = 1;
      continue;
    }
    if (in_key) {
      if (c == '.') {
        if (too_deep(++parts + key_base())) return false;
      } else if (c == '=') {
        value_depth = key_base() + parts;
        in_key = false;
      } else if (c == '[' && open.empty()) {
        in_header = true;
      } else if (c == ']' && open.empty()) {
        table_depth = parts + 1;  // one more for an array of tables
        if (too_deep(table_depth)) return false;
        in_key = false;
        in_header = false;
      } else if (c == '}' && !open.empty()) {
        open.pop_back();  // an empty inline table
        in_key = false;
      }
      continue;
    }
    if (c == '[' || c == '{') {
      if (too_deep(value_depth + 1)) return false;
      open.push_back({c, value_depth});
      in_key = c == '{';
      parts = 1;
      value_depth += 1;  // an array's elements
    } else if ((c == ']' || c == '}') && !open.empty()) {
      open.pop_back();
    } else if (c == ',' && !open.empty()) {
      in_key = open.back().bracket == '{';
      parts = 1;
      value_depth = open.back().depth + 1;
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
  return config_from_text(*text, shown);
}

ConfigResolution config_from_text(std::string_view text, const std::string& shown) {
  if (!toml_depth_within_limit(text)) {
    return {default_config(),
            EngineError("failed to parse " + shown,
                        EngineError("nested deeper than " + std::to_string(kMaxTomlDepth) + " levels"))};
  }
  toml::table root;
  try {
    root = toml::parse(text, shown);
  } catch (const toml::parse_error& e) {
    return {default_config(), EngineError("failed to parse " + shown, EngineError(describe_parse_error(e)))};
  } catch (const std::bad_alloc&) {
    throw;  // out of memory fails the call rather than fall back to the defaults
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
  } catch (const std::bad_alloc&) {
    throw;  // out of memory fails the call rather than fall back to the defaults
  } catch (const std::exception& e) {
    // A library's own failure while reading the configuration: still only a warning.
    r = {default_config(), EngineError(e.what())};
  }
  if (r.problem) write_stderr_line(config_warning_line(*r.problem));
  return std::move(r.config);
}

}  // namespace tersify
