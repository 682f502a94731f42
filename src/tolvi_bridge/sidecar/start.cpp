/*
 * Starts the sidecar once, after clearing any earlier sidecar that still answers health checks on
 * the port. start_sidecar checks the running flag, runs clear_orphan when the port answers, then
 * launches, adopts the child, sets the running, restart-count and health flags, releases the
 * launch gate and hands monitoring to a background health loop. clear_orphan escalates from an
 * HTTP shutdown request, to killing whatever listens on the port, to a fixed wait for socket
 * release.
 */
#include "framework/app.hpp"
#include "framework/async_runtime.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

namespace {

// Waits until the port stops answering; true when it did within the waits.
bool port_went_quiet(int waits, std::chrono::milliseconds step) {
    // Each probe comes one step after a sleep, so the first check is one step after the call; with
    // zero or fewer waits it returns false without probing.
    for (int i = 0; i < waits; ++i) {
        sleep_for(step);
        if (!check_http_health()) return true;
    }
    return false;
}

// Asks the orphan to leave; true when it accepted.
bool request_orphan_shutdown(std::uint16_t port) {
    // A client with the short shutdown timeout is tried first; if it cannot be built, a client
    // with default settings is used instead.
    auto client = platform::http::Client::create({.timeout = kShutdownRequestTimeout});
    if (!client) client = platform::http::Client::create();
    if (!client) {
        supervisor_log().warn("[runtime] Could not reach orphan on port {}: {}", port,
                              client.error());
        return false;
    }
    const auto response = client->post(sidecar_url(kShutdownPath), auth_headers());
    if (!response) {
        supervisor_log().warn("[runtime] Could not reach orphan on port {}: {}", port,
                              response.error().message);
        return false;
    }
    // A non-success status counts as a refusal, so the caller goes on to the force-kill.
    if (!success_status(response->status)) {
        supervisor_log().warn(
            "[runtime] Orphan responded with {} (no /api/shutdown route), will force-kill",
            response->status_text());
        return false;
    }
    supervisor_log().info("[runtime] Orphan shutdown request accepted");
    return true;
}

// A sidecar of an earlier run still answers on our port: ask it to leave, then make it.
void clear_orphan() {
    const auto port = sidecar_port();
    supervisor_log().info("[runtime] Port {} responded — attempting graceful shutdown of orphan",
                          port);
    // The wait for quiet runs only when the request was accepted; a refusal goes straight to the
    // health re-check below.
    if (request_orphan_shutdown(port) && port_went_quiet(kShutdownWaits, kShutdownWaitStep)) {
        supervisor_log().info("[runtime] Port {} is free now", port);
    }
    // Checked again whether or not the graceful path worked, so a port that still answers is
    // force-killed either way.
    if (check_http_health()) {
        supervisor_log().warn("[runtime] Port {} still in use — force-killing orphan process",
                              port);
        kill_process_on_port(port);
        if (port_went_quiet(kForceKillWaits, kForceKillWaitStep)) {
            supervisor_log().info("[runtime] Port {} freed after force-kill", port);
        }
    }
    // Nothing beyond the fixed wait is tried; start_sidecar goes on to launch whether or not the
    // port is free by then.
    if (check_http_health()) {
        supervisor_log().error(
            "[runtime] Port {} still occupied after all cleanup attempts — waiting 5s for socket "
            "release",
            port);
        sleep_for(kSocketReleaseWait);
    }
}

}  // namespace

std::expected<bool, std::string> start_sidecar(const framework::AppHandle& app) {
    // A call while running returns false (success, nothing started) rather than an error.
    if (SIDECAR_RUNNING.load()) {
        supervisor_log().info("[runtime] Sidecar already running");
        return false;
    }
    if (check_http_health()) clear_orphan();

    auto launched = launch_sidecar(app, "[runtime] No SEA binary; using Node.js fallback: ");
    // A launch failure returns its message as the error; no flags have been changed by then.
    if (!launched) return std::unexpected(std::move(launched.error()));

    supervisor_log().info("[runtime] Sidecar started with PID {}", launched->child.pid());
    adopt_process(std::move(launched->child));
    SIDECAR_RUNNING.store(true);
    // Each fresh start clears the restart count and marks the sidecar as not yet healthy.
    RESTART_COUNT.store(0);
    HEALTHY.store(false);
    // The gate is released only after the process is adopted and the flags are set, so whoever
    // waits on it finds the state complete.
    launched->gate.unlock();
    // The app handle is copied into the task, which runs the health loop in the background; the
    // call returns true without waiting for it.
    framework::async_runtime::spawn([app] { health_check_loop(app); });
    return true;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
