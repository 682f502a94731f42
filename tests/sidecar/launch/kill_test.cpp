/*
 * Tests the sidecar helper that frees a port: first the parser of lsof pid output, then
 * kill_process_on_port against helper processes that listen on or connect to a loopback port.
 * Holder starts the helper, waits for its ready line, and collects it on a thread of its own so a
 * test can see which signal ended it. Log captures check the info and warning lines.
 */
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"

namespace {

using namespace launch_test;
using namespace std::chrono_literals;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;

TEST(KillProcessOnPort, LsofOutputParsing) {
    const pid_t self = 4321;
    // Each line must be a whole positive number after trimming. "+9" and the tab- and CR-padded 31
    // pass, while "-5", "0", "12x", "abc", the field form "p123" and a value beyond pid_t's range
    // are dropped. The host's own pid, 4321 here, is filtered out.
    const std::pair<const char*, std::vector<pid_t>> cases[] = {
        {"", {}},
        {"123\n456\n", {123, 456}},
        {"\n  77 \n\nabc\n-5\n0\n+9\n12x\n\t31\r\n", {77, 9, 31}},
        {"100\n4321\n200", {100, 200}},
        {"99999999999\n2147483647\n", {2147483647}},
        {"p123\nf3\n", {}},
    };
    for (const auto& [output, pids] : cases)
        EXPECT_EQ(sidecar::pids_from_lsof(output, self), pids) << output;
}

// A helper process that holds the port, collected by a thread of its own as soon as it ends,
// so that an ended listener is really gone rather than left as a zombie.
class Holder {
  public:
    explicit Holder(std::vector<std::string> args) {
        platform::SpawnOptions options;
        options.program = PORT_HOLDER_BIN;
        options.args = std::move(args);
        options.stdout_ = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) return;
        char ready[6] = {};
        // Blocks until the helper prints ready, so the port is bound or connected before the test
        // acts on it.
        EXPECT_EQ(::read(child->stdout_pipe().get(), ready, 5), 5);
        EXPECT_STREQ(ready, "ready");
        pid_ = child->pid();
        // The Child is moved into the task, so only that thread waits on it, and it collects the
        // helper the moment it ends.
        waiter_ =
            std::async(std::launch::async, [c = std::move(*child)]() mutable { return c.wait(); });
    }
    ~Holder() {
        // A still-running helper is killed first; otherwise the final wait would block for ever on
        // a process that only ends by a signal.
        if (waiter_.valid() && waiter_.wait_for(0s) != std::future_status::ready)
            ::kill(pid_, SIGKILL);
        if (waiter_.valid()) waiter_.wait();
    }
    pid_t pid() const { return pid_; }
    // The signal that ended it, or 0 while it still runs after the wait.
    int ended_by(std::chrono::milliseconds wait) {
        if (waiter_.wait_for(wait) != std::future_status::ready) return 0;
        auto status = waiter_.get();
        // -1 covers an ended process whose status has no signal, or a failed wait.
        return status && status->signal ? *status->signal : -1;
    }

  private:
    pid_t pid_ = -1;
    std::future<std::expected<platform::ExitStatus, std::string>> waiter_;
};

TEST(KillProcessOnPort, ListenerThatHeedsSigtermGetsNoSigkill) {
    const auto port = free_port();
    Holder listener({"listen", std::to_string(port)});
    Holder client({"connect", std::to_string(port)});
    platform::logging::ScopedCapture capture;

    sidecar::kill_process_on_port(port);

    EXPECT_EQ(listener.ended_by(5s), SIGTERM);
    const auto killing = capture.sink().matching("[runtime] Force-killing PID ");
    ASSERT_EQ(killing.size(), 1u);
    EXPECT_EQ(killing[0].message, "[runtime] Force-killing PID " + std::to_string(listener.pid()) +
                                      " on port " + std::to_string(port));
    EXPECT_TRUE(capture.sink().matching("ignored SIGTERM").empty());
    // A process connected to the port is not a listener and is left alone.
    EXPECT_EQ(client.ended_by(300ms), 0);
}

TEST(KillProcessOnPort, ListenerThatIgnoresSigtermIsKilled) {
    const auto port = free_port();
    Holder listener({"listen", std::to_string(port), "ignore-term"});
    platform::logging::ScopedCapture capture;

    sidecar::kill_process_on_port(port);

    EXPECT_EQ(listener.ended_by(5s), SIGKILL);
    const auto warnings = capture.sink().matching(" ignored SIGTERM, sending SIGKILL");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "[runtime] PID " + std::to_string(listener.pid()) +
                                       " ignored SIGTERM, sending SIGKILL");
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
}

TEST(KillProcessOnPort, TheHostItselfIsNeverSignalled) {
    const auto port = free_port();
    platform::UniqueFd own = listen_on(port);
    ASSERT_TRUE(own);
    Holder client({"connect", std::to_string(port)});
    platform::logging::ScopedCapture capture;

    // Were this process signalled, SIGTERM would end the test program here.
    sidecar::kill_process_on_port(port);

    // No force-kill line is expected: the only listener on the port is this test process, which
    // must be skipped.
    EXPECT_TRUE(capture.sink().matching("[runtime] Force-killing PID ").empty());
    EXPECT_EQ(client.ended_by(300ms), 0);
}

TEST(KillProcessOnPort, MissingLsofIsAWarning) {
    TempDir empty;
    // An empty directory as the whole PATH leaves lsof unfindable, which is expected to give one
    // warning and no kill.
    ScopedEnv path("PATH", empty.path().string());
    platform::logging::ScopedCapture capture;

    sidecar::kill_process_on_port(4999);

    const auto warnings = capture.sink().matching("[runtime] lsof failed");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "[runtime] lsof failed, cannot force-kill on port 4999");
}

}  // namespace
