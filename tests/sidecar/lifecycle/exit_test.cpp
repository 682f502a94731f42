// The application's exit while the supervisor is in the middle of something: whatever it had
// started ends with it, and is collected.

#include <future>

#include "harness.hpp"
#include "lib.hpp"

namespace lifecycle_test {
namespace {

using LifecycleExit = SupervisorTest;

bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// The user closes the last window; App::run delivers the exit event to the host's handler.
void close_and_wait_for_exit(orvanta_test::HeadlessApp& app) {
    app.backend->close_window("main");
    app.loop.join();
}

TEST_F(LifecycleExit, ExitDuringTheRestartsStopOfAStalledSidecarWaitsForItsEnd) {
    install_sidecar({stand_in()});
    ASSERT_TRUE(sidecar::start_sidecar(handle()).value_or(false));
    ASSERT_TRUE(eventually([] { return sidecar::HEALTHY.load(); }, 15s));
    const pid_t pid = *held_pid();
    app().run_loop(tolvi_desktop_lib::handle_run_event);

    // A hung sidecar: it neither answers nor reacts to SIGTERM, so the user's restart stops it
    // and waits out the grace.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto restart =
        std::async(std::launch::async, [this] { return sidecar::restart_sidecar(handle()); });
    const auto stopping = wait_for_log("[runtime] Stopping sidecar gracefully...", 15s);
    ASSERT_TRUE(stopping);

    close_and_wait_for_exit(app());
    const double waited = seconds_between(stopping->at, Clock::now());

    EXPECT_TRUE(gone(pid)) << "the sidecar outlives the exit, running or as a zombie";
    EXPECT_LT(waited, 12.5) << "the exit waits no longer than the stop's own bounds";
    EXPECT_NE(
        read_text(runtime_log()).find("] [exit] sidecar force-killed after shutdown timeout\n"),
        std::string::npos);
    const auto restarted = restart.get();
    ASSERT_FALSE(restarted.has_value());
    EXPECT_EQ(restarted.error(), "the application is exiting");
    EXPECT_EQ(launched_pids().size(), 1u) << "nothing was launched after the exit began";
    EXPECT_FALSE(held_pid().has_value());
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
}

TEST_F(LifecycleExit, ExitDuringTheProbeOfAHangingBinaryEndsTheProbe) {
    const fs::path probe_pid = dist_dir() / "probe.pid";
    write_executable(dist_dir() / "tolvi-sidecar",
                     "#!/bin/sh\nif [ \"$TOLVI_SIDECAR_PROBE\" = 1 ]; then echo $$ > " +
                         quoted(probe_pid) + "; exec /bin/sleep 30; fi\nexit 1\n");
    app().run_loop(tolvi_desktop_lib::handle_run_event);
    auto start =
        std::async(std::launch::async, [this] { return sidecar::start_sidecar(handle()); });
    ASSERT_TRUE(
        eventually([&] { return read_text(probe_pid).find('\n') != std::string::npos; }, 10s));
    const pid_t pid = std::stoi(read_text(probe_pid));

    const auto asked = Clock::now();
    close_and_wait_for_exit(app());

    EXPECT_TRUE(gone(pid)) << "the probe outlives the exit, running or as a zombie";
    EXPECT_LT(seconds_between(asked, Clock::now()), 3.0)
        << "the exit waited for the probe's deadline";
    const auto started = start.get();
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "the application is exiting");
    EXPECT_FALSE(fs::exists(dist_dir() / "tolvi-sidecar.broken"))
        << "a probe ended by the exit says nothing about the binary";
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
}

}  // namespace
}  // namespace lifecycle_test
