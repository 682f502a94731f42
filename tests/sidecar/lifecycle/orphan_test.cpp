/*
 * Checks how starting the sidecar treats a process already listening on the sidecar's port. An
 * orphan that answers health and accepts the shutdown request leaves by itself. One that answers
 * but has no shutdown route is force-killed without a wait, and a listener that never answers
 * health is not treated as an orphan and is left alone. Each case reads the supervisor's log lines
 * and, where one ends, the orphan's exit status.
 */
#include "harness.hpp"

namespace lifecycle_test {
namespace {

using LifecycleOrphanCleanup = SupervisorTest;

// Builds the prefix shared by the port log lines, so matches work for whatever port the fixture
// chose.
std::string port_text(std::uint16_t port) { return "[runtime] Port " + std::to_string(port); }

TEST_F(LifecycleOrphanCleanup, OrphanThatAcceptsShutdownIsReplacedWithoutAKill) {
    install_sidecar({stand_in()});
    start_orphan("--shutdown=accept");

    const auto started = sidecar::start_sidecar(handle());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(*started);

    const auto ended = orphan().wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->code, std::optional<int>(0)) << "the orphan left by itself";
    EXPECT_TRUE(logged(port_text(port()) +
                       " responded — attempting graceful shutdown of orphan"));
    EXPECT_TRUE(logged("[runtime] Orphan shutdown request accepted"));
    EXPECT_TRUE(logged(port_text(port()) + " is free now"));
    // Neither force-kill wording nor the still-occupied message may appear, so the graceful path
    // alone freed the port.
    EXPECT_FALSE(logged("force-kill"));
    EXPECT_FALSE(logged("Force-killing"));
    EXPECT_FALSE(logged("still occupied"));

    ASSERT_TRUE(held_pid().has_value());
    EXPECT_TRUE(logged("[runtime] Sidecar started with PID " + std::to_string(*held_pid())));
    EXPECT_TRUE(eventually([] { return sidecar::HEALTHY.load(); }, 10s))
        << "the new sidecar answers on the freed port";
}

TEST_F(LifecycleOrphanCleanup, OrphanWithoutAShutdownRouteIsForceKilledAtOnce) {
    install_sidecar({stand_in()});
    start_orphan("");

    const auto started = sidecar::start_sidecar(handle());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(*started);

    const auto refused = logs(
        "[runtime] Orphan responded with 404 Not Found (no /api/shutdown route), will force-kill");
    const auto killing = logs(port_text(port()) + " still in use — force-killing orphan process");
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(killing.size(), 1u);
    EXPECT_EQ(refused[0].level, spdlog::level::warn);
    EXPECT_EQ(killing[0].level, spdlog::level::warn);
    // Less than 0.4 s between the refusal and the kill shows that the 404 leads straight to the
    // kill rather than to a wait for the port.
    EXPECT_LT(seconds_between(refused[0].at, killing[0].at), 0.4) << "no waiting for it to leave";
    EXPECT_FALSE(logged("Orphan shutdown request accepted"));
    EXPECT_TRUE(logged(port_text(port()) + " freed after force-kill"));

    const auto ended = orphan().wait();
    ASSERT_TRUE(ended.has_value());
    // A signal in the exit status, rather than an exit code, confirms that the orphan was killed.
    EXPECT_TRUE(ended->signal.has_value()) << ended->to_string();
    EXPECT_TRUE(eventually([] { return sidecar::HEALTHY.load(); }, 10s));
}

TEST_F(LifecycleOrphanCleanup, ListenerThatDoesNotAnswerHealthIsNoOrphan) {
    install_sidecar({stand_in()});
    const pid_t listener = start_orphan("--mute");

    const auto started = sidecar::start_sidecar(handle());
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_TRUE(*started) << "the new sidecar is launched beside it";

    EXPECT_FALSE(logged("attempting graceful shutdown of orphan"));
    EXPECT_FALSE(logged("force-kill"));
    EXPECT_TRUE(logged("[runtime] Sidecar started with PID"));
    EXPECT_TRUE(process_running(listener)) << "nobody touched the listener";
    // Exactly one launched process is expected; the listener never enters the launch record.
    EXPECT_TRUE(eventually([this] { return launched_pids().size() == 1; }, 5s));
}

}  // namespace
}  // namespace lifecycle_test
