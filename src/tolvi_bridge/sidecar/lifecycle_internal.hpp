#pragma once

// Pieces shared by the start, monitor, restart and stop of the sidecar.

#include <chrono>
#include <mutex>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "framework/json.hpp"
#include "platform/http_client.hpp"
#include "platform/process.hpp"

namespace framework {
class AppHandle;
}

namespace tolvi_desktop_lib::tolvi_bridge::sidecar::lifecycle {

// "http://localhost:<port><path>"
std::string sidecar_url(std::string_view path);
// The bearer token header every supervisor request carries.
platform::http::Headers auth_headers();
// A status from 200 to 299: what the health check and the shutdown request count as yes.
bool success_status(long status);

// A sidecar just started, with the launch gate still held: the caller stores the process and
// sets the running flag before it lets the gate go, so an exit that waits on the gate never
// misses a sidecar that is being born.
struct Launched {
    platform::Child child;
    std::unique_lock<std::mutex> gate;
};

// Held from the last look at SHUTTING_DOWN before a launch until its process is stored.
std::mutex& launch_gate();

// Detects the runtime and launches it. When nothing is found, the last-resort command is used and
// announced with `fallback_warning` followed by the program and its argument list.
std::expected<Launched, std::string> launch_sidecar(const framework::AppHandle& app,
                                                    std::string_view fallback_warning);

// Stores a freshly launched sidecar and its pid. A handle held before is given up without a
// signal.
void adopt_process(platform::Child child);

// The stop: SIGTERM, then SIGKILL after the grace; clears the running and healthy flags, and the
// restart count too when `reset_restart_count`. Nothing at all when no sidecar is meant to run.
void stop_step(bool reset_restart_count);

// Emits the health event; an application that is gone is not an error here.
void emit_health(const framework::AppHandle& app, const framework::Json& payload);

void sleep_for(std::chrono::milliseconds duration);

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar::lifecycle
