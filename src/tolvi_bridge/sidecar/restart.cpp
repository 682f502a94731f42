#include <chrono>
#include <mutex>

#include "framework/app.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

namespace {

// One restart at a time. The monitor's restart and the user's would otherwise each stop the
// sidecar and each launch one, and the first launched would be let go unmanaged, left running
// past the application's exit. The later one now finds the new sidecar answering and restarts
// nothing.
std::mutex& restart_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

std::expected<bool, std::string> restart_sidecar(const framework::AppHandle& app) {
    std::lock_guard one_at_a_time(restart_lock());
    if (check_http_health()) {
        HEALTHY.store(true);
        return false;
    }

    stop_step(/*reset_restart_count=*/false);
    if (!wait_for_port_free(kPortFreeWait)) {
        supervisor_log().warn(
            "[runtime] Port {} still held after stop — force-killing orphan before restart",
            sidecar_port());
        kill_process_on_port(sidecar_port());
        (void)wait_for_port_free(kPortFreeWaitAfterKill);
    }

    auto started = launch_sidecar(app, "[runtime] Restart fallback: ");
    if (!started) return std::unexpected(std::move(started.error()));

    supervisor_log().info("[runtime] Restarted sidecar PID {}", started->child.pid());
    adopt_process(std::move(started->child));
    SIDECAR_RUNNING.store(true);
    started->gate.unlock();

    const auto launched = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - launched < kRestartHealthWait) {
        if (check_http_health()) {
            HEALTHY.store(true);
            return true;
        }
        sleep_for(kRestartHealthPoll);
    }
    supervisor_log().error("[runtime] Sidecar not healthy after restart");
    return false;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
