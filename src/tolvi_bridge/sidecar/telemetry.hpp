#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.hpp"
#include "platform/locked.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// The last launch of the sidecar and its health history.
struct SidecarDiagnostics {
    std::optional<std::string> exe;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::uint16_t port = 0;
    std::optional<std::string> configDir;
    std::optional<std::string> runtime;
    std::optional<std::uint64_t> tokenLength;
    std::optional<std::string> logPath;
    std::optional<std::uint32_t> pid;
    std::uint32_t spawnAttempts = 0;
    std::optional<std::string> lastEvent;
    std::optional<std::string> lastError;
    std::optional<std::int32_t> lastExitCode;
    std::uint32_t healthyTransitions = 0;
    std::uint32_t unhealthyTransitions = 0;
    std::optional<std::string> lastHealth;
};

// The one diagnostics record, created on first use (which resolves the sidecar port).
platform::Locked<SidecarDiagnostics>& DIAGNOSTICS();

// Local time "%Y-%m-%d %H:%M:%S%.3f".
std::string telemetry_timestamp();

// Appends "[ts] [kind] message" to the runtime log, updates lastEvent (and lastError for "fatal"
// and "spawn_error"), and echoes the line as "[runtime-telemetry] " + line.
void record_sidecar_event(std::string_view kind, std::string_view message);

void record_health_transition(bool healthy, std::string_view reason);

void record_exit_code(std::int32_t code);

// The record as a JSON object (keys in alphabetical order); an empty object when it cannot be
// read.
framework::Json diagnostics();

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
