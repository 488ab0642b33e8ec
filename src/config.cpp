// Placeholder until configuration reading lands.
#include "config.h"

#include <toml++/toml.h>

namespace tersify {

DenseConfig default_config() { return DenseConfig{}; }
std::optional<DenseConfig> preset_config(std::string_view) { return std::nullopt; }
Result<DenseConfig> read_dense_config(const toml::table&) { return default_config(); }

}  // namespace tersify
