#pragma once

#include <spdlog/logger.h>

#include <string_view>

namespace tolvi_desktop_lib {

// Log targets are the namespaces that write them: the host itself (assembly, update log echo,
// the sidecar bootstrap) and the supervisor.
inline constexpr std::string_view kHostLogTarget = "tolvi_desktop_lib";
inline constexpr std::string_view kSupervisorLogTarget = "tolvi_desktop_lib::tolvi_bridge::sidecar";

spdlog::logger& host_log();
spdlog::logger& supervisor_log();

}  // namespace tolvi_desktop_lib
