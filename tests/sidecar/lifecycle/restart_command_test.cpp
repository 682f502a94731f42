// The native restart command as a page sees it, against real sidecar processes.

#include <future>

#include "dispatcher.hpp"
#include "harness.hpp"

namespace lifecycle_test {
namespace {

using LifecycleRestartCommand = SupervisorTest;

framework::InvokeResult call(const framework::AppHandle& app, const std::string& name) {
    auto promise = std::make_shared<std::promise<framework::InvokeResult>>();
    auto answer = promise->get_future();
    framework::Invoke invoke;
    invoke.command = name;
    invoke.resolver = framework::Resolver(
        name, [promise](framework::InvokeResult result) { promise->set_value(std::move(result)); });
    EXPECT_TRUE(tolvi_desktop_lib::invoke_dispatcher(app, invoke));
    if (answer.wait_for(90s) != std::future_status::ready) return std::unexpected("no answer");
    return answer.get();
}

TEST_F(LifecycleRestartCommand, HealthySidecarIsLeftAlone) {
    install_sidecar({stand_in()});
    ASSERT_TRUE(sidecar::start_sidecar(handle()).value_or(false));
    ASSERT_TRUE(eventually([] { return sidecar::HEALTHY.load(); }, 15s));
    const auto pid = held_pid();

    const auto answer = call(handle(), "restart_sidecar");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"healthy":true,"started":false})");
    EXPECT_EQ(held_pid(), pid);
    EXPECT_TRUE(process_running(*pid));
}

TEST_F(LifecycleRestartCommand, SidecarThatNeverBecomesHealthyIsNoRejection) {
    // Launch 1 answers, then exits; every later launch stays alive without answering.
    install_sidecar({fixture("--serve=1 --then=exit:0"), fixture("--silent")});
    ASSERT_TRUE(sidecar::start_sidecar(handle()).value_or(false));
    // First answering, then gone: only then is there nothing healthy to find.
    ASSERT_TRUE(eventually([] { return sidecar::check_http_health(); }, 15s));
    ASSERT_TRUE(eventually([] { return !sidecar::check_http_health(); }, 15s));

    const auto answer = call(handle(), "restart_sidecar");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(), R"({"healthy":false,"started":false})");
    EXPECT_TRUE(logged("[runtime] Sidecar not healthy after restart"));
}

TEST_F(LifecycleRestartCommand, FailingLaunchIsRejectedWithItsCause) {
    // A script runtime whose own Node.js cannot be executed: the launch itself fails.
    write_executable(dist_dir() / "server.mjs", "");
    write_executable(dist_dir() / "node", "#!/bin/sh\nexit 0\n", 0644);
    const auto answer = call(handle(), "restart_sidecar");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("Failed to restart sidecar: Failed to spawn "))
        << answer.error();
    EXPECT_FALSE(sidecar::SIDECAR_RUNNING.load());
}

}  // namespace
}  // namespace lifecycle_test
