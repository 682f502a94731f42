#include <chrono>
#include <utility>

#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

namespace {

void kill_and_reap(platform::Child& child) {
    (void)child.kill();
    (void)child.wait();
}

// SIGTERM, then looks until the grace is over, then SIGKILL. Runs without any lock: the handle
// has already been taken out of the shared slot.
void end_process(platform::Child& child) {
    // A process whose end was collected may have had its id reused; it is never signalled.
    if (!child.collected()) (void)child.terminate();
    const auto asked = std::chrono::steady_clock::now();
    for (;;) {
        const auto state = child.try_wait();
        if (!state) {
            log().error("[runtime] Error during shutdown: {}", state.error());
            kill_and_reap(child);
            return;
        }
        if (state->has_value()) {
            record_exit_code((*state)->code_or_minus_one());
            log().info("[runtime] Sidecar exited gracefully");
            return;
        }
        if (std::chrono::steady_clock::now() - asked > kStopGrace) {
            log().warn("[runtime] Shutdown timeout, killing");
            record_sidecar_event("exit", "sidecar force-killed after shutdown timeout");
            kill_and_reap(child);
            return;
        }
        sleep_for(kStopPoll);
    }
}

}  // namespace

namespace lifecycle {

void stop_step(bool reset_restart_count) {
    if (!SIDECAR_RUNNING.load()) return;
    log().info("[runtime] Stopping sidecar gracefully...");
    std::optional<platform::Child> taken = SIDECAR_PROCESS().with(
        [](std::optional<platform::Child>& slot) { return std::exchange(slot, std::nullopt); });
    if (taken) end_process(*taken);
    SIDECAR_RUNNING.store(false);
    HEALTHY.store(false);
    if (reset_restart_count) RESTART_COUNT.store(0);
}

}  // namespace lifecycle

void stop_sidecar() { stop_step(/*reset_restart_count=*/true); }

void begin_shutdown() {
    SHUTTING_DOWN.store(true);
    std::lock_guard wait_for_launch(launch_gate());
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
