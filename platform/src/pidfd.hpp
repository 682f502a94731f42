#pragma once

// The process-descriptor calls that our own children and foreign processes share.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <expected>
#include <string>

namespace platform::pidfd {

// A descriptor that pins the process `pid`, or -1 with errno set (ESRCH: there is no such
// process; ENOSYS: the kernel has no process descriptors).
int open(pid_t pid);

// Signals through the descriptor when there is one (`pidfd` >= 0), else through the plain id.
// 0, or -1 with errno set.
int send_signal(int pidfd, pid_t pid, int signal);

// Waits up to `wait_ms` for the descriptor to turn readable: true once the process has ended.
std::expected<bool, std::string> readable(int pidfd, int wait_ms);

// Blocks until the descriptor is readable (the process has ended) or `wait_ms` has passed;
// without a descriptor there is nothing to wait on, so only a short pause before the caller
// looks again.
std::expected<void, std::string> pause_for_end(int pidfd, int wait_ms);

// Asks `ended` until it answers yes, fails, or `timeout` has passed, pausing in between.
// `ended` returns an expected whose value tests true once the process has ended; at the
// time-out the value-initialised answer ("still running") is returned.
template <typename Ended>
auto wait_for_end(int pidfd, std::chrono::milliseconds timeout, Ended ended) -> decltype(ended()) {
    using Result = decltype(ended());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        auto answer = ended();
        if (!answer || *answer) return answer;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Result(typename Result::value_type{});
        const int wait_ms =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
        if (auto paused = pause_for_end(pidfd, wait_ms); !paused) {
            return Result(std::unexpect, std::move(paused.error()));
        }
    }
}

}  // namespace platform::pidfd
