#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "tolvi_bridge/contract.hpp"

// Every fixed value of the sidecar's start, monitor, restart and stop, in one place.
namespace tolvi_desktop_lib::tolvi_bridge::sidecar::lifecycle {

using namespace std::chrono_literals;

// Bootstrap: attempts, and the pause after failed attempt n is n times the step (2 s, then 4 s).
inline constexpr std::uint32_t kStartAttempts = 3;
inline constexpr std::chrono::seconds kStartRetryPauseStep = 2s;

// Orphan clean-up at start.
inline constexpr std::chrono::milliseconds kShutdownRequestTimeout = 3s;
inline constexpr int kShutdownWaits = 10;
inline constexpr std::chrono::milliseconds kShutdownWaitStep = 500ms;
inline constexpr int kForceKillWaits = 6;
inline constexpr std::chrono::milliseconds kForceKillWaitStep = 500ms;
inline constexpr std::chrono::milliseconds kSocketReleaseWait = 5s;

// One health check: GET with a total time-out. A status in this range is a yes, to the health
// check and to the shutdown request alike.
inline constexpr std::chrono::milliseconds kHealthTimeout = 3s;
inline constexpr long kHealthyStatusMin = 200;
inline constexpr long kHealthyStatusMax = 299;

// Monitor.
inline constexpr std::chrono::milliseconds kStartupPhase = 30s;
inline constexpr std::chrono::milliseconds kStartupPoll = 250ms;
inline constexpr std::chrono::milliseconds kCheckInterval = 5s;
inline constexpr std::uint32_t kStallChecks = 3;

// Automatic restarts: the limit, and the pause before restart n is n times the step.
inline constexpr std::uint32_t kMaxRestarts = 3;
inline constexpr std::chrono::seconds kRestartPauseStep = 1s;

// Restart: port waits and the wait for the new sidecar's health.
inline constexpr std::chrono::milliseconds kPortFreeWait = 5s;
inline constexpr std::chrono::milliseconds kPortFreeWaitAfterKill = 3s;
inline constexpr std::chrono::milliseconds kPortPoll = 250ms;
inline constexpr std::chrono::milliseconds kRestartHealthWait = 30s;
inline constexpr std::chrono::milliseconds kRestartHealthPoll = 500ms;

// Stop: SIGTERM, a look every poll, SIGKILL once more than the grace has passed.
inline constexpr std::chrono::milliseconds kStopPoll = 100ms;
inline constexpr std::chrono::milliseconds kStopGrace = 10s;

// Sidecar paths.
using contract::kHealthPath;
using contract::kShutdownPath;

// Why a launch is refused once the application exits.
inline constexpr std::string_view kExitingError = "the application is exiting";

// The host event and its vocabulary.
inline constexpr std::string_view kHealthEvent = "tolvi://runtime/health";
inline constexpr std::string_view kReasonExited = "sidecar exited";
inline constexpr std::string_view kReasonUnresponsive = "sidecar unresponsive";

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar::lifecycle
