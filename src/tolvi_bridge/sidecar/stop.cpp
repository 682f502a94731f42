#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

namespace {

using Clock = std::chrono::steady_clock;

// How long a later stop gives the stop under way beyond its own grace before it ends the
// process itself.
constexpr std::chrono::milliseconds kTakeOverMargin{1000};

void kill_and_reap(platform::Child& child) {
    (void)child.kill();
    (void)child.wait();
}

// A sidecar between its SIGTERM and the collection of its end. The stop that took it out of
// SIDECAR_PROCESS runs it; every later stop can still reach it, waits for that stop to end and,
// should it not end in time, ends the process itself, so no stop ever finds "nothing there"
// while a sidecar is still on its way out.
class Stopping {
  public:
    explicit Stopping(platform::Child child) : child_(std::move(child)) {}

    // SIGTERM, a look every poll, SIGKILL once the grace is over. The lock is let go while it
    // sleeps, so another stop can take over.
    void run() {
        std::unique_lock lock(mutex_);
        // A process whose end was collected may have had its id reused; it is never signalled.
        if (!child_.collected()) (void)child_.terminate();
        asked_ = Clock::now();
        for (;;) {
            const auto state = child_.try_wait();
            if (!state) {
                supervisor_log().error("[runtime] Error during shutdown: {}", state.error());
                kill_and_reap(child_);
                break;
            }
            if (state->has_value()) {
                record_exit_code((*state)->code_or_minus_one());
                supervisor_log().info("[runtime] Sidecar exited gracefully");
                break;
            }
            if (Clock::now() - *asked_ > kStopGrace) {
                supervisor_log().warn("[runtime] Shutdown timeout, killing");
                record_sidecar_event("exit", "sidecar force-killed after shutdown timeout");
                kill_and_reap(child_);
                break;
            }
            lock.unlock();
            sleep_for(kStopPoll);
            lock.lock();
            if (done_) return;
        }
        done_ = true;
        ended_.notify_all();
    }

    // Waits for the stop that runs this one, within its bounds, and finishes it otherwise.
    void await() {
        std::unique_lock lock(mutex_);
        const auto limit = asked_.value_or(Clock::now()) + kStopGrace + kTakeOverMargin;
        if (ended_.wait_until(lock, limit, [this] { return done_; })) return;
        supervisor_log().warn("[runtime] Shutdown timeout, killing");
        record_sidecar_event("exit", "sidecar force-killed after shutdown timeout");
        kill_and_reap(child_);
        done_ = true;
        ended_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    platform::Child child_;
    std::optional<Clock::time_point> asked_;
    bool done_ = false;
};

// Every stop under way. Taken inside the SIDECAR_PROCESS lock when a process moves here from its
// slot, never the other way round, and no other lock is taken while it is held.
platform::Locked<std::vector<std::shared_ptr<Stopping>>>& STOPPING() {
    // Never destroyed, like SIDECAR_PROCESS: a stop may still run while the process exits.
    static auto* stopping = new platform::Locked<std::vector<std::shared_ptr<Stopping>>>();
    return *stopping;
}

// Moves the held process, if any, to the stops under way, in one step under the process lock so
// that every other stop sees it in one place or the other.
std::shared_ptr<Stopping> take_for_stop() {
    return SIDECAR_PROCESS().with([](std::optional<platform::Child>& slot) {
        std::shared_ptr<Stopping> taken;
        if (!slot) return taken;
        taken = std::make_shared<Stopping>(std::move(*slot));
        slot.reset();
        STOPPING().with([&](auto& list) { list.push_back(taken); });
        return taken;
    });
}

void unlist(const std::shared_ptr<Stopping>& stopping) {
    STOPPING().with([&](auto& list) { std::erase(list, stopping); });
}

// Waits for the stops other callers began.
void await_stops() {
    const auto under_way = STOPPING().with([](auto& list) { return list; });
    for (const auto& stopping : under_way) stopping->await();
}

}  // namespace

namespace lifecycle {

void stop_step(bool reset_restart_count) {
    if (!SIDECAR_RUNNING.load()) return;
    supervisor_log().info("[runtime] Stopping sidecar gracefully...");
    if (const auto mine = take_for_stop()) {
        mine->run();
        unlist(mine);
    }
    // Another stop (a restart's, or the exit's) may have taken the process first; the flags say
    // "stopped" only once that process has ended too.
    await_stops();
    SIDECAR_RUNNING.store(false);
    HEALTHY.store(false);
    if (reset_restart_count) RESTART_COUNT.store(0);
}

}  // namespace lifecycle

void stop_sidecar() {
    stop_step(/*reset_restart_count=*/true);
    // The running flag may already be clear while a stop is still under way (the monitor gave up
    // during a restart's stop); the application must not end before that process has.
    await_stops();
}

void begin_shutdown() {
    SHUTTING_DOWN.store(true);
    end_probes();
    std::lock_guard wait_for_launch(launch_gate());
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
