/*
 * Supervises a launched sidecar from a monitor task, sharing the `SIDECAR_RUNNING`, `HEALTHY` and
 * `RESTART_COUNT` atomics and the locked process slot with start, restart and stop.
 * `health_check_loop` first polls quickly for the first healthy answer during the start-up phase.
 * It then checks every 5 s, first whether the process is still alive and then whether HTTP health
 * answers. Either an exit or three failed checks in a row hand over to `attempt_restart`. That
 * function gives up once the restart limit is reached, and otherwise pauses and calls
 * `restart_sidecar`. The loop ends when the running flag is cleared or a restart attempt says
 * monitoring must end.
 */
#include <fmt/format.h>

#include <chrono>

#include "framework/app.hpp"
#include "framework/json.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

namespace {

using Clock = std::chrono::steady_clock;

// Polls until the first healthy answer or the end of the start-up phase; false when the sidecar
// stopped being wanted meanwhile.
bool await_first_health(Clock::time_point started) {
    while (Clock::now() < started + kStartupPhase) {
        if (!SIDECAR_RUNNING.load()) return false;
        if (check_http_health()) {
            // `exchange` returns the old value, so a transition is recorded only when the flag
            // actually flips, not on every healthy answer.
            if (!HEALTHY.exchange(true)) record_health_transition(true, "startup probe");
            // For example, a first answer 1.25 s after the start logs "1.25s".
            const std::chrono::duration<double> waited = Clock::now() - started;
            supervisor_log().info("[runtime] Sidecar healthy after {:.2f}s", waited.count());
            return true;
        }
        sleep_for(kStartupPoll);
    }
    // A phase that runs out without a healthy answer still lets monitoring go on; the regular
    // checks then count the failures and can trigger a restart.
    return true;
}

// Whether the held process still runs. The exit is recorded before the process lock goes, so
// the diagnostics never show a running sidecar whose end was already seen.
bool process_alive() {
    // The try_wait runs under the process lock, so a restart cannot swap the handle between the
    // look and the exit record.
    return SIDECAR_PROCESS().with([](std::optional<platform::Child>& slot) {
        if (!slot) return false;
        const auto state = slot->try_wait();
        // A wait error counts as dead, which sends the monitor into the exit path and a restart
        // attempt.
        if (!state) {
            supervisor_log().error("[runtime] Error checking sidecar: {}", state.error());
            return false;
        }
        if (!state->has_value()) return true;
        record_exit_code((*state)->code_or_minus_one());
        supervisor_log().warn("[runtime] Sidecar exited: {}", (*state)->to_string());
        return false;
    });
}

}  // namespace

void health_check_loop(const framework::AppHandle& app) {
    // Returns here only when the sidecar stopped being wanted during the start-up phase, for
    // example because stop ran meanwhile.
    if (!await_first_health(Clock::now())) return;

    std::uint32_t failures = 0;
    while (SIDECAR_RUNNING.load()) {
        if (!process_alive()) {
            // The counter is reported as 1 in the event and reset after the restart attempt, so an
            // exit never waits for three checks.
            ++failures;
            if (HEALTHY.exchange(false)) record_health_transition(false, "process exited");
            emit_health(app, {{"consecutiveFailures", failures},
                              {"sidecar", "exited"},
                              {"status", "degraded"}});
            // `attempt_restart` is false only when the application is exiting or the restart limit
            // was reached.
            if (!attempt_restart(app, kReasonExited)) return;
            failures = 0;
            sleep_for(kCheckInterval);
            continue;
        }

        if (check_http_health()) {
            if (!HEALTHY.exchange(true)) {
                record_health_transition(true, "http health check");
                supervisor_log().info("[runtime] Sidecar health OK");
            }
            failures = 0;
        } else {
            if (HEALTHY.exchange(false)) record_health_transition(false, "http health check failed");
            // With `kStallChecks` at 3 and 5 s between checks, a live but silent sidecar is
            // restarted after about 15 s, plus up to 3 s of time-out per check.
            if (++failures >= kStallChecks) {
                supervisor_log().warn(
                    "[runtime] Sidecar alive but unhealthy for {} checks — treating as stalled, "
                    "restarting",
                    failures);
                emit_health(app, {{"sidecar", "unresponsive"},
                                  {"stall", true},
                                  {"status", "degraded"}});
                // Reset before the restart, so the new sidecar starts with a fresh count of failed
                // checks.
                failures = 0;
                if (!attempt_restart(app, kReasonUnresponsive)) return;
            }
        }
        sleep_for(kCheckInterval);
    }
}

bool attempt_restart(const framework::AppHandle& app, std::string_view reason) {
    if (SHUTTING_DOWN.load()) return false;
    // Only restarts that ended healthy raise this count.
    const std::uint32_t count = RESTART_COUNT.load();
    if (count >= kMaxRestarts) {
        supervisor_log().error("[runtime] Max restarts ({}) reached: {}", kMaxRestarts, reason);
        record_sidecar_event("fatal", fmt::format("max restarts ({}) reached: {}", kMaxRestarts,
                                                  reason));
        emit_health(app, {{"reason", reason},
                          {"restartCount", count},
                          {"sidecar", "unavailable"},
                          {"status", "error"}});
        // The last process stays where it is, unsignalled: giving up only ends the supervision.
        SIDECAR_RUNNING.store(false);
        return false;
    }

    supervisor_log().info("[runtime] Restart {} of {} ({})", count + 1, kMaxRestarts, reason);
    // The pause grows with the count: 1 s before the first restart, 2 s before the second and 3 s
    // before the third.
    sleep_for(kRestartPauseStep * (count + 1));
    const auto restarted = restart_sidecar(app);
    if (!restarted) {
        supervisor_log().error("[runtime] Restart failed: {}", restarted.error());
    } else if (*restarted) {
        supervisor_log().info("[runtime] Restart successful");
        RESTART_COUNT.fetch_add(1);
        // Set directly, without a recorded transition, because `restart_sidecar` only returns true
        // after the new sidecar answered healthy.
        HEALTHY.store(true);
    } else {
        supervisor_log().error("[runtime] Restart: already running");
    }
    // True on every path past the limit check, including a failed launch, so monitoring continues
    // and a later check may try again.
    return true;
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
