#include "harness.hpp"

namespace lifecycle_test {
namespace {

using LifecycleHealthCheck = SupervisorTest;

TEST_F(LifecycleHealthCheck, CarriesTheSharedToken) {
    start_orphan("");
    EXPECT_TRUE(sidecar::check_http_health());
}

TEST_F(LifecycleHealthCheck, SidecarOfAnotherTokenIsNotHealthy) {
    const pid_t other = start_orphan("", "a-token-of-some-other-host-0123");
    EXPECT_FALSE(sidecar::check_http_health());
    EXPECT_TRUE(process_running(other));
}

TEST_F(LifecycleHealthCheck, ListenerThatNeverAnswersFailsWithinThreeSeconds) {
    start_orphan("--mute");
    const auto started = Clock::now();
    EXPECT_FALSE(sidecar::check_http_health());
    const double took = seconds_between(started, Clock::now());
    // The bounds of 2.9 s and 4.0 s hold the probe's time-out near three seconds, with some slack
    // for scheduling.
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.0);
}

TEST_F(LifecycleHealthCheck, PortWaitEndsAtOnceWhenNothingAnswers) {
    const auto started = Clock::now();
    EXPECT_TRUE(sidecar::wait_for_port_free(5s));
    EXPECT_LT(seconds_between(started, Clock::now()), 0.5);
}

TEST_F(LifecycleHealthCheck, PortWaitGivesUpAfterItsTimeOutWhileTheSidecarAnswers) {
    start_orphan("");
    const auto started = Clock::now();
    EXPECT_FALSE(sidecar::wait_for_port_free(1s));
    const double took = seconds_between(started, Clock::now());
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 1.6);
}

}  // namespace
}  // namespace lifecycle_test
