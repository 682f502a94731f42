#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/locked.hpp"
#include "platform/process.hpp"

namespace framework {
class AppHandle;
}

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// A sidecar launched by this host is meant to be running.
inline std::atomic<bool> SIDECAR_RUNNING{false};
// The last health observation.
inline std::atomic<bool> HEALTHY{false};
// Automatic restarts that ended healthy since the last fresh start.
inline std::atomic<std::uint32_t> RESTART_COUNT{0};
// Set once the application has begun to exit: from then on nothing launches a sidecar, so a
// monitor or a bootstrap still running cannot leave one behind the exiting host.
inline std::atomic<bool> SHUTTING_DOWN{false};
// The sidecar's process.
platform::Locked<std::optional<platform::Child>>& SIDECAR_PROCESS();

// GET /api/health with a client of its own and a 3 s time-out; true on a 2xx status.
bool check_http_health();

// True as soon as a health check fails; false when the time-out passes first.
bool wait_for_port_free(std::chrono::milliseconds timeout);

// start_sidecar with up to three attempts (2 s and 4 s pauses).
void sidecar_bootstrap_task(const framework::AppHandle& app);

// True when it launched a sidecar, false when one was already running, or the launch error.
std::expected<bool, std::string> start_sidecar(const framework::AppHandle& app);

// The monitor task started by each successful start.
void health_check_loop(const framework::AppHandle& app);

// True when monitoring goes on, false when it must end.
bool attempt_restart(const framework::AppHandle& app, std::string_view reason);

// True when a new sidecar was launched and answered healthy within 30 s; false when nothing was
// restarted or the new one did not answer in time; or the launch error.
std::expected<bool, std::string> restart_sidecar(const framework::AppHandle& app);

// Marks the application as exiting and waits for a launch under way to store its process, so
// that the stop which follows sees every sidecar there is.
void begin_shutdown();

// SIGTERM, then SIGKILL after 10 s; clears the flags and the restart count. Does nothing when no
// sidecar is meant to be running.
void stop_sidecar();

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
