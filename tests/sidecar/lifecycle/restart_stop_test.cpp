/*
 * Covers restart_sidecar and stop_sidecar against real fixture processes. A restart of a sidecar
 * that still answers only marks it healthy and launches nothing. Two simultaneous restarts launch
 * exactly one replacement. Stop waits about ten seconds after SIGTERM before killing, ends a
 * cooperative sidecar quickly, and does nothing when the running flag is clear even though a
 * process is held. Tests seed RESTART_COUNT and HEALTHY first, so the assertions show which of
 * them each call resets and which it leaves.
 */
#include <future>

#include "harness.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"

namespace lifecycle_test {
namespace {

using LifecycleRestartAndStop = SupervisorTest;

// HEALTHY can become true only some time after start_sidecar returns, so the helper polls for it
// with a 15 s limit.
void start_healthy(const framework::AppHandle& app) {
    const auto started = sidecar::start_sidecar(app);
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(*started);
    ASSERT_TRUE(eventually([] { return sidecar::HEALTHY.load(); }, 15s));
}

TEST_F(LifecycleRestartAndStop, RestartOfAnAnsweringSidecarChangesOnlyHealthy) {
    install_sidecar({stand_in()});
    start_healthy(handle());
    const pid_t pid = *held_pid();
    // A non-zero count and a false flag let the test see that restarting an answering sidecar
    // corrects only HEALTHY.
    sidecar::RESTART_COUNT.store(2);
    sidecar::HEALTHY.store(false);

    const auto asked = Clock::now();
    const auto restarted = sidecar::restart_sidecar(handle());
    EXPECT_LT(seconds_between(asked, Clock::now()), 3.0);

    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    // False means nothing was relaunched: one spawn attempt, one launched PID and no graceful-stop
    // line confirm it.
    EXPECT_FALSE(*restarted);
    EXPECT_TRUE(sidecar::HEALTHY.load());
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 2u);
    EXPECT_TRUE(sidecar::SIDECAR_RUNNING.load());
    EXPECT_EQ(held_pid(), pid);
    EXPECT_TRUE(process_running(pid));
    EXPECT_FALSE(logged("[runtime] Stopping sidecar gracefully..."));
    EXPECT_EQ(sidecar::diagnostics()["spawnAttempts"], 1);
    EXPECT_EQ(launched_pids().size(), 1u);
}

TEST_F(LifecycleRestartAndStop, RacingRestartsLaunchOneSidecar) {
    // Launch 1 answers for a second, then stops answering and stays alive.
    install_sidecar({fixture("--serve=1 --then=stall"), stand_in()});
    ASSERT_TRUE(sidecar::start_sidecar(handle()).value_or(false));
    ASSERT_TRUE(eventually([] { return sidecar::check_http_health(); }, 15s));
    // Waiting first for an answer and then for its loss ensures both restarts below see a sidecar
    // that is alive but no longer answers.
    ASSERT_TRUE(eventually([] { return !sidecar::check_http_health(); }, 15s));

    // The user's restart and the monitor's, at the same moment.
    auto first =
        std::async(std::launch::async, [this] { return sidecar::restart_sidecar(handle()); });
    auto second =
        std::async(std::launch::async, [this] { return sidecar::restart_sidecar(handle()); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    // One call returns true and the other false. Two launches in total and no released-handle
    // warning show that the losing call neither spawned a process nor displaced the winner's.
    EXPECT_NE(*a, *b) << "exactly one of them restarts";
    EXPECT_EQ(launched_pids().size(), 2u);
    EXPECT_FALSE(logged("is no longer managed"));
    ASSERT_TRUE(held_pid().has_value());
    EXPECT_EQ(*held_pid(), launched_pids().back());
    EXPECT_TRUE(sidecar::check_http_health());
}

TEST_F(LifecycleRestartAndStop, SidecarThatIgnoresSigtermIsKilledAfterTenSeconds) {
    install_sidecar({fixture("--ignore-term")});
    start_healthy(handle());
    const pid_t pid = *held_pid();
    // The non-zero count lets the test confirm that stop resets it to 0.
    sidecar::RESTART_COUNT.store(2);

    const auto asked = Clock::now();
    sidecar::stop_sidecar();
    const double took = seconds_between(asked, Clock::now());
    // More than 10 s shows the whole SIGTERM grace period was waited out, and less than 11.5 s
    // shows the kill followed promptly.
    EXPECT_GT(took, 10.0);
    EXPECT_LT(took, 11.5);

    EXPECT_TRUE(logged("[runtime] Stopping sidecar gracefully..."));
    const auto timeout = logs("[runtime] Shutdown timeout, killing");
    ASSERT_EQ(timeout.size(), 1u);
    EXPECT_EQ(timeout[0].level, spdlog::level::warn);
    EXPECT_FALSE(logged("[runtime] Sidecar exited gracefully"));
    EXPECT_NE(read_text(runtime_log()).find("] [exit] sidecar force-killed after shutdown timeout\n"),
              std::string::npos);
    // No /proc entry means the process was both killed and collected, and the slot is then
    // emptied.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "killed and collected";
    EXPECT_FALSE(held_pid().has_value());
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
    EXPECT_FALSE(sidecar::HEALTHY.load());
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 0u);
}

TEST_F(LifecycleRestartAndStop, StopEndsACooperativeSidecarPromptly) {
    install_sidecar({stand_in()});
    start_healthy(handle());
    const pid_t pid = *held_pid();

    const auto asked = Clock::now();
    sidecar::stop_sidecar();
    EXPECT_LT(seconds_between(asked, Clock::now()), 3.0);

    EXPECT_TRUE(logged("[runtime] Sidecar exited gracefully"));
    EXPECT_FALSE(logged("[runtime] Shutdown timeout, killing"));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
    EXPECT_FALSE(sidecar::check_http_health());
}

TEST_F(LifecycleRestartAndStop, StopWithTheRunningFlagClearDoesNothing) {
    platform::SpawnOptions options;
    options.program = LIFECYCLE_FIXTURE_BIN;
    options.args = {"--silent"};
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();
    // The process is put in the slot directly, so a live process is held while the running flag
    // stays clear.
    sidecar::SIDECAR_PROCESS().with(
        [&](std::optional<platform::Child>& slot) { slot.emplace(std::move(*child)); });
    sidecar::HEALTHY.store(true);
    sidecar::RESTART_COUNT.store(2);

    sidecar::stop_sidecar();

    EXPECT_EQ(held_pid(), pid);
    EXPECT_TRUE(process_running(pid));
    EXPECT_TRUE(sidecar::HEALTHY.load());
    EXPECT_EQ(sidecar::RESTART_COUNT.load(), 2u);
    // Not a single runtime log line shows that stop returned before doing any of its work.
    EXPECT_FALSE(logged("[runtime]"));

    // The test ends the process itself, since stop left it running and held.
    sidecar::SIDECAR_PROCESS().with([](std::optional<platform::Child>& slot) {
        (void)slot->kill();
        (void)slot->wait();
    });
}

}  // namespace
}  // namespace lifecycle_test
