/*
 * Wraps the Linux pidfd_open and pidfd_send_signal system calls through syscall(), and waits with
 * poll() on a process descriptor, which turns readable once its process has ended.
 */
#include "pidfd.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error_text.hpp"

namespace platform::pidfd {

int open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int send_signal(int pidfd, pid_t pid, int signal) {
    if (pidfd < 0) return ::kill(pid, signal);
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

std::expected<bool, std::string> readable(int pidfd, int wait_ms) {
    pollfd fd{pidfd, POLLIN, 0};
    const int ready = ::poll(&fd, 1, wait_ms);
    if (ready < 0) {
        // An interrupted poll counts as not ended yet, so the caller simply looks again.
        if (errno == EINTR) return false;
        return std::unexpected(os_error(errno));
    }
    return ready > 0;
}

std::expected<void, std::string> pause_for_end(int pidfd, int wait_ms) {
    if (pidfd < 0) {
        ::usleep(static_cast<useconds_t>(std::min(wait_ms, 10)) * 1000);
        return {};
    }
    auto ready = readable(pidfd, wait_ms);
    if (!ready) return std::unexpected(std::move(ready.error()));
    return {};
}

}  // namespace platform::pidfd
