/*
 * Checks what a restart does with a process still held in the sidecar slot when nothing is meant
 * to run. A held process that is still running is named in a warning and never signalled, and its
 * later end is still collected. One that has already ended is collected without any warning.
 * hold_given_up_process spawns the fixture directly and places it in SIDECAR_PROCESS, without
 * going through start_sidecar.
 */
#include "harness.hpp"

namespace lifecycle_test {
namespace {

using LifecycleReleasedHandle = SupervisorTest;

// The state after the restart limit: nothing is meant to run, yet the last process is held.
pid_t hold_given_up_process(const std::string& args) {
    platform::SpawnOptions options;
    options.program = LIFECYCLE_FIXTURE_BIN;
    options.args = {args};
    auto child = platform::spawn(options);
    EXPECT_TRUE(child.has_value()) << child.error();
    // The failed spawn was already reported by the EXPECT above; -1 is returned in place of a PID.
    if (!child) return -1;
    const pid_t pid = child->pid();
    // The child is moved into the shared slot through its with() accessor, so restart_sidecar
    // finds it as the held process.
    sidecar::SIDECAR_PROCESS().with(
        [&](std::optional<platform::Child>& slot) { slot.emplace(std::move(*child)); });
    return pid;
}

TEST_F(LifecycleReleasedHandle, ProcessLetGoByARestartIsNamedLeftRunningAndNeverAZombie) {
    install_sidecar({stand_in()});
    const pid_t old = hold_given_up_process("--silent");

    const auto restarted = sidecar::restart_sidecar(handle());
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_TRUE(*restarted);
    ASSERT_TRUE(held_pid().has_value());
    EXPECT_NE(*held_pid(), old);

    const auto named = logs("[runtime] Previous sidecar PID " + std::to_string(old) +
                            " is still running and is no longer managed");
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].level, spdlog::level::warn);
    EXPECT_TRUE(process_running(old)) << "a released handle is never signalled";

    // Whatever ends it later, its end is collected.
    ::kill(old, SIGKILL);
    // A /proc entry stays for as long as the process is an uncollected zombie, so its
    // disappearance shows the ended process was waited on.
    EXPECT_TRUE(eventually([&] { return !fs::exists("/proc/" + std::to_string(old)); }, 5s))
        << "the released process lingers as a zombie";
}

TEST_F(LifecycleReleasedHandle, ProcessThatAlreadyEndedIsCollectedQuietly) {
    install_sidecar({stand_in()});
    const pid_t old = hold_given_up_process("--exit=0");
    ASSERT_TRUE(eventually([&] { return !process_running(old); }, 5s));

    const auto restarted = sidecar::restart_sidecar(handle());
    ASSERT_TRUE(restarted.has_value()) << restarted.error();
    EXPECT_TRUE(*restarted);

    EXPECT_FALSE(logged("Previous sidecar PID"));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(old))) << "no zombie left behind";
}

}  // namespace
}  // namespace lifecycle_test
