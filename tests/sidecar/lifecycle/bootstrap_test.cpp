/*
 * Tests for the bootstrap task's retry loop, using a sidecar runtime whose launcher cannot be
 * executed. A failed launch is logged as a warning and retried after a pause. Once the test makes
 * the launcher executable, the next attempt succeeds. After three failures the task logs an error
 * and gives up, leaving no process held and the application's event loop still working.
 */
#include <future>

#include "harness.hpp"

namespace lifecycle_test {
namespace {

class LifecycleBootstrap : public SupervisorTest {
protected:
    // A script runtime whose bundled Node.js cannot be executed until the test allows it.
    void install_unrunnable_node() {
        write_executable(dist_dir() / "server.mjs", "");
        write_executable(node(), "#!/bin/sh\necho $$ >> " + quoted(pid_file()) + "\nexec " +
                                     stand_in() + "\n",
                         0644);
    }
    fs::path node() const { return dist_dir() / "node"; }

    std::string spawn_error_prefix() const {
        // A spawn failure message starts with this text, followed by the system's reason.
        return "Failed to spawn " + node().string() + ": ";
    }
};

TEST_F(LifecycleBootstrap, FailedFirstLaunchIsRetriedAfterTwoSeconds) {
    install_unrunnable_node();
    // The task blocks until it succeeds or gives up, so it runs on its own thread while the test
    // watches the log.
    std::thread task([this] { sidecar::sidecar_bootstrap_task(handle()); });

    const auto failed = wait_for_log("Sidecar start attempt 1 failed: ", 30s);
    // The execute bit is granted only after the first failure is seen, so the second attempt is
    // the one that succeeds.
    if (failed) ::chmod(node().c_str(), 0755);
    const auto succeeded = wait_for_log("Tolvi sidecar started successfully", 30s);
    // The thread is joined before the asserts, so a failed assert cannot leave a joinable thread
    // to be destroyed.
    task.join();

    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->level, spdlog::level::warn);
    EXPECT_EQ(failed->target, kHostTarget);
    EXPECT_TRUE(failed->message.starts_with("Sidecar start attempt 1 failed: " +
                                            spawn_error_prefix()))
        << failed->message;
    EXPECT_TRUE(failed->message.ends_with(". Retrying...")) << failed->message;

    ASSERT_TRUE(succeeded.has_value());
    EXPECT_EQ(succeeded->message, "Tolvi sidecar started successfully (attempt 2)");
    EXPECT_EQ(succeeded->level, spdlog::level::info);
    EXPECT_EQ(succeeded->target, kHostTarget);
    // The retry waits about two seconds. The upper bound of 3.5 allows for the time the launch and
    // startup themselves take.
    const double pause = seconds_between(failed->at, succeeded->at);
    EXPECT_GE(pause, 2.0);
    EXPECT_LT(pause, 3.5);
    EXPECT_TRUE(sidecar::SIDECAR_RUNNING.load());
}

TEST_F(LifecycleBootstrap, ThreeFailedLaunchesEndWithTheErrorAndTheAppRuns) {
    install_unrunnable_node();
    // The event loop must be running for the closing check that posts work to the main thread.
    app().run_loop();

    // Called on the test thread, it returns only after all three attempts have failed.
    sidecar::sidecar_bootstrap_task(handle());

    const auto first = logs("Sidecar start attempt 1 failed: ");
    const auto second = logs("Sidecar start attempt 2 failed: ");
    const auto last = logs("Failed to start Tolvi sidecar after ");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(last.size(), 1u);
    // The third failure produces only the final error line, with no "attempt 3 failed" warning.
    EXPECT_FALSE(logged("Sidecar start attempt 3"));
    // The pauses grow from about two seconds to about four, and the whole sequence stays under
    // eight.
    EXPECT_GE(seconds_between(first[0].at, second[0].at), 2.0);
    EXPECT_GE(seconds_between(second[0].at, last[0].at), 4.0);
    EXPECT_LT(seconds_between(first[0].at, last[0].at), 8.0);
    EXPECT_EQ(last[0].level, spdlog::level::err);
    EXPECT_EQ(last[0].target, kHostTarget);
    EXPECT_TRUE(last[0].message.starts_with("Failed to start Tolvi sidecar after 3 attempts: " +
                                            spawn_error_prefix()))
        << last[0].message;

    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
    EXPECT_FALSE(held_pid().has_value());
    // The launcher never executed, so it never wrote a pid.
    EXPECT_TRUE(launched_pids().empty());

    // The event loop still takes work.
    std::promise<void> ran;
    auto done = ran.get_future();
    // run_on_main reports that the work was accepted. The promise shows that it actually ran
    // within five seconds.
    ASSERT_TRUE(handle().run_on_main([&ran] { ran.set_value(); }));
    EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace lifecycle_test
