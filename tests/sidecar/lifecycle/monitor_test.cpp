/*
 * Runs the supervisor's background monitor against fixture sidecars that exit, stall, or serve for
 * a while and then fail. Each test installs a queue of launch commands and starts the sidecar
 * through start(). It then waits on health events and log lines, with time bounds taken from the
 * monitor's start-up phase of about thirty seconds and its five-second checking interval.
 * RESTART_COUNT, HEALTHY, SIDECAR_RUNNING and the held process are read at the end to confirm
 * where the monitor left things.
 */
#include "harness.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"

namespace lifecycle_test {
namespace {

using LifecycleMonitor = SupervisorTest;

// Both asserts are needed: the first catches an error result and prints its cause, and the second
// catches a launch that returned false. A fatal assert here returns only from this helper, so the
// calling test goes on after a failure.
void start(const framework::AppHandle& app) {
    const auto started = sidecar::start_sidecar(app);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(*started);
}

TEST_F(LifecycleMonitor, ExitedSidecarGivesTheExitEventAndIsRestarted) {
    install_sidecar({fixture("--exit=3"), stand_in()});
    const auto launched = Clock::now();
    start(handle());

    // The event cannot come before the start-up phase ends, so the wait allows 60 s.
    const auto event = wait_for_health_event(60s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->payload.dump(),
              R"({"consecutiveFailures":1,"sidecar":"exited","status":"degraded"})");
    // No answer ever came, so the start-up phase ran to its end before the process was asked.
    EXPECT_GE(seconds_between(launched, event->at), 29.9);
    const auto exited = logs("[runtime] Sidecar exited: ");
    ASSERT_FALSE(exited.empty());
    EXPECT_EQ(exited[0].message, "[runtime] Sidecar exited: exit status: 3");
    EXPECT_EQ(exited[0].level, spdlog::level::warn);
    EXPECT_NE(read_text(runtime_log()).find("] [exit] sidecar exited with code 3\n"),
              std::string::npos);

    // The restart is announced first, and the relaunch follows at least one second later, which is
    // checked below.
    const auto restarting = wait_for_log("[runtime] Restart 1 of 3 (sidecar exited)", 5s);
    const auto relaunched = wait_for_log("[runtime] Restarted sidecar PID ", 10s);
    ASSERT_TRUE(restarting && relaunched);
    EXPECT_GE(seconds_between(restarting->at, relaunched->at), 1.0);
    ASSERT_TRUE(wait_for_log("[runtime] Restart successful", 35s));
    // After one successful restart the count is 1 and both flags are set again. The held handle is
    // the second launched process, and the relaunch message names its PID.
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 1u);
    EXPECT_TRUE(sidecar::HEALTHY.load());
    EXPECT_TRUE(sidecar::SIDECAR_RUNNING.load());
    const auto pids = launched_pids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_EQ(held_pid(), pids[1]);
    EXPECT_EQ(relaunched->message, "[runtime] Restarted sidecar PID " + std::to_string(pids[1]));
}

TEST_F(LifecycleMonitor, StalledSidecarIsRestartedAfterThreeFailedChecks) {
    install_sidecar({fixture("--silent"), stand_in()});
    const auto launched = Clock::now();
    start(handle());
    // The PID is taken now so later checks can tell whether the stalled process was kept, replaced
    // or ended.
    const pid_t stalled = *held_pid();

    // The start-up phase gives a slow sidecar 30 s before anything is held against it.
    std::this_thread::sleep_until(launched + 29s);
    EXPECT_TRUE(health_events().empty());
    EXPECT_FALSE(logged("[runtime] Restart"));
    EXPECT_EQ(held_pid(), stalled);
    EXPECT_TRUE(process_running(stalled));

    // Three unanswered checks after the start-up phase are needed, so the event comes within the
    // next 30 s.
    const auto event = wait_for_health_event(30s);
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->payload.dump(), R"({"sidecar":"unresponsive","stall":true,"status":"degraded"})");
    const auto stall = logs("[runtime] Sidecar alive but unhealthy for ");
    ASSERT_EQ(stall.size(), 1u);
    EXPECT_EQ(stall[0].message,
              "[runtime] Sidecar alive but unhealthy for 3 checks — treating as stalled, "
              "restarting");
    // Checks at the end of the start-up phase, then 5 s and 10 s later.
    EXPECT_GE(seconds_between(launched, stall[0].at), 39.5);
    // The stall therefore lands near 40 s after launch. The upper bound of 46 s leaves room for
    // each check's own probe time and for scheduling.
    EXPECT_LT(seconds_between(launched, stall[0].at), 46.0);

    const auto restarting = wait_for_log("[runtime] Restart 1 of 3 (sidecar unresponsive)", 5s);
    const auto relaunched = wait_for_log("[runtime] Restarted sidecar PID ", 15s);
    ASSERT_TRUE(restarting && relaunched);
    EXPECT_GE(seconds_between(stall[0].at, relaunched->at), 1.0);
    // The stalled process is stopped through the graceful path before the relaunch, so it is gone
    // afterwards and does not run beside the new one.
    EXPECT_TRUE(logged("[runtime] Sidecar exited gracefully")) << "SIGTERM ended the stalled one";
    EXPECT_FALSE(process_running(stalled));
    ASSERT_TRUE(wait_for_log("[runtime] Restart successful", 35s));
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 1u);
}

TEST_F(LifecycleMonitor, RestartLimitEndsMonitoringAndLeavesTheLastProcessAlone) {
    // The first three launches share one command that serves and then exits with status 0, and the
    // fourth serves and then stalls.
    const std::string exits = fixture("--serve=2 --then=exit:0");
    install_sidecar({exits, exits, exits, fixture("--serve=2 --then=stall")});
    start(handle());

    // Three exits, each restarted healthy, then the fourth sidecar stalls.
    const auto limit = wait_for_health_event(120s, 5);
    ASSERT_TRUE(limit.has_value());
    const auto events = health_events();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].dump(),
                  R"({"consecutiveFailures":1,"sidecar":"exited","status":"degraded"})");
    }
    EXPECT_EQ(events[3].dump(), R"({"sidecar":"unresponsive","stall":true,"status":"degraded"})");
    EXPECT_EQ(limit->payload.dump(),
              R"({"reason":"sidecar unresponsive","restartCount":3,"sidecar":"unavailable","status":"error"})");

    // Three restarts reach the limit of 3, so the stall is not restarted. Instead the running flag
    // is cleared, the error is logged at err level, stored as lastError in diagnostics, and
    // written to the runtime log as a fatal line.
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 3u);
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
    const auto given_up = logs("[runtime] Max restarts (");
    ASSERT_EQ(given_up.size(), 1u);
    EXPECT_EQ(given_up[0].message, "[runtime] Max restarts (3) reached: sidecar unresponsive");
    EXPECT_EQ(given_up[0].level, spdlog::level::err);
    EXPECT_EQ(sidecar::diagnostics()["lastError"], "max restarts (3) reached: sidecar unresponsive");
    EXPECT_NE(read_text(runtime_log()).find("] [fatal] max restarts (3) reached: sidecar unresponsive\n"),
              std::string::npos);

    const auto pids = launched_pids();
    ASSERT_EQ(pids.size(), 4u);
    EXPECT_EQ(held_pid(), pids[3]) << "the handle stays where it was";
    EXPECT_TRUE(process_running(pids[3])) << "and its process was not signalled";

    // The monitor has ended: a full checking interval later nothing more has happened.
    const auto restarts = logs("[runtime] Restart ").size();
    // Six seconds is longer than the five-second checking interval, so a monitor still running
    // would have added an event, a restart or a launch by now.
    std::this_thread::sleep_for(6s);
    EXPECT_EQ(health_events().size(), 5u);
    EXPECT_EQ(logs("[runtime] Restart ").size(), restarts);
    EXPECT_EQ(launched_pids().size(), 4u);
    EXPECT_TRUE(process_running(pids[3]));
}

}  // namespace
}  // namespace lifecycle_test
