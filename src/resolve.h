// Configuration of a call that names no preset.
//
// Resolution order, read anew on every call:
//   1. TERSIFY_PRESET, when set and not empty: that preset.
//   2. The configuration file: TERSIFY_CONFIG (even when empty), else
//      $XDG_CONFIG_HOME/tersify/config.toml, else $HOME/.config/tersify/config.toml,
//      else $USERPROFILE/.config/tersify/config.toml. A root string `preset` picks a
//      preset; a table of only `preset`/`retention_days` gives the defaults; anything
//      else is read as DenseConfig keys.
//   3. The defaults.
// Environment values that are not valid UTF-8 count as unset. A missing file is not a
// problem; any other problem (unknown preset, unreadable or malformed file, bad values)
// is reported once and the defaults are used instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "error.h"

namespace tersify {

struct ConfigResolution {
  DenseConfig config;
  // Why the defaults were used instead of what the environment asked for.
  std::optional<EngineError> problem;
};

// Resolves the configuration without writing anything.
ConfigResolution resolve_config();

// Resolves the configuration and writes the warning line of a problem to standard error.
DenseConfig resolve_config_with_warning();

// The configuration file the environment names, or nullopt when none applies.
std::optional<std::filesystem::path> config_file_path();

// Reads one configuration file (steps after the path is known). A file whose status
// cannot be read gives the defaults without a problem.
ConfigResolution load_config_file(const std::filesystem::path& path);

// The steps after the file is read: `text` is its contents (valid UTF-8), `shown` the
// path as it appears in problems.
ConfigResolution config_from_text(std::string_view text, const std::string& shown);

// An environment variable as UTF-8 text; nullopt when unset or not valid UTF-8.
std::optional<std::string> env_text(const char* name);

// Wraps a failure of read_dense_config: "config does not match the schema".
EngineError schema_mismatch_error(EngineError reader_error);

// "tersify: <outermost message>; using defaults\n".
std::string config_warning_line(const EngineError& problem);

// Writes `line` to standard error whole, in one write where the system allows.
void write_stderr_line(std::string_view line);

}  // namespace tersify
