#pragma once

#include <filesystem>
#include <optional>

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// The supervisor's own copy of the configuration-directory rule: `TOLVI_CONFIG_DIR` when set and
// valid UTF-8, else `HOME` joined with "Library/Application Support/Tolvi", else none. Evaluated
// on every call; never creates anything.
std::optional<std::filesystem::path> tolvi_config_dir();

// config/"sidecar-runtime.log"; creates the configuration directory (errors ignored).
std::optional<std::filesystem::path> runtime_log_path();

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
