#pragma once

// What the host relies on of the sidecar: its address, its access token header, its JSON
// bodies and the paths it serves. Every caller of the sidecar goes through these.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tolvi_desktop_lib::tolvi_bridge::contract {

inline constexpr std::string_view kHealthPath = "/api/health";
inline constexpr std::string_view kShutdownPath = "/api/shutdown";
inline constexpr std::string_view kAgentsPath = "/api/v1/agents";
inline constexpr std::string_view kMemoriesPath = "/api/v1/memories";
inline constexpr std::string_view kGoalsPath = "/api/v1/goals";
inline constexpr std::string_view kWorkflowsPath = "/api/v1/workflows";
inline constexpr std::string_view kInternalEventsPath = "/api/v1/internal/events";

inline constexpr std::string_view kJsonContentType = "application/json";

// The sidecar as it is shipped: a single binary, or a script for Node.js.
inline constexpr std::string_view kBinaryName = "tolvi-sidecar";
inline constexpr std::string_view kScriptName = "server.mjs";

// Launch environment of the sidecar.
inline constexpr const char* kPortEnv = "TOLVI_SIDECAR_PORT";
inline constexpr const char* kTokenEnv = "TOLVI_SIDECAR_TOKEN";
inline constexpr const char* kRuntimeEnv = "TOLVI_SIDECAR_RUNTIME";
inline constexpr const char* kProbeEnv = "TOLVI_SIDECAR_PROBE";
// What a healthy binary prints in probe mode.
inline constexpr std::string_view kProbeOk = "PROBE_OK";

// "http://localhost:" + port
std::string base_url(std::uint16_t port);
// base_url(port) + path
std::string url(std::uint16_t port, std::string_view path);
// {"Authorization", "Bearer " + token}
std::pair<std::string, std::string> bearer_header(std::string_view token);
// {"Content-Type", "application/json"}
std::pair<std::string, std::string> json_content_type_header();
// One path segment with every character that could change the path or add a query
// percent-encoded.
std::string path_segment(std::string_view text);

}  // namespace tolvi_desktop_lib::tolvi_bridge::contract
