/*
 * Finds where the supervisor keeps its files: a valid UTF-8 `TOLVI_CONFIG_DIR`, else a folder
 * under `HOME`, else nothing. `runtime_log_path` builds on that lookup and creates the folder
 * before naming the log inside it.
 */
#include "tolvi_bridge/sidecar/config_dir.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

#include "tolvi_bridge/sidecar/text.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

std::optional<std::filesystem::path> tolvi_config_dir() {
    if (const char* dir = std::getenv("TOLVI_CONFIG_DIR"); dir && valid_utf8(dir)) {
        return std::filesystem::path(dir);
    }
    if (const char* home = std::getenv("HOME")) {
        return std::filesystem::path(home) / "Library" / "Application Support" / "Tolvi";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> runtime_log_path() {
    auto dir = tolvi_config_dir();
    if (!dir) return std::nullopt;
    std::error_code ignored;
    // A folder that cannot be created is ignored here, so a path is still returned.
    std::filesystem::create_directories(*dir, ignored);
    return *dir / "sidecar-runtime.log";
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
