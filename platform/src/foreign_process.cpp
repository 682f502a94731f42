#include "platform/foreign_process.hpp"

#include <signal.h>

#include <cerrno>

#include "pidfd.hpp"
#include "platform/error_text.hpp"

namespace platform {

ForeignProcess::ForeignProcess(pid_t pid) : pid_(pid) {
    const int fd = pidfd::open(pid);
    if (fd >= 0) {
        pidfd_.reset(fd);
    } else {
        gone_ = errno == ESRCH;
    }
}

std::expected<void, std::string> ForeignProcess::signal(int signal) {
    if (gone_) return {};
    if (pidfd::send_signal(pidfd_.get(), pid_, signal) == 0) return {};
    if (errno == ESRCH) {
        gone_ = true;
        return {};
    }
    return std::unexpected(os_error(errno));
}

std::expected<bool, std::string> ForeignProcess::wait_for(std::chrono::milliseconds timeout) {
    return pidfd::wait_for_end(pidfd_.get(), timeout, [this] { return ended(); });
}

// The descriptor turns readable when the process ends, even while its parent has not collected
// it; a plain id only tells that no process of that id is left.
std::expected<bool, std::string> ForeignProcess::ended() {
    if (gone_) return true;
    if (pidfd_) {
        auto ready = pidfd::readable(pidfd_.get(), 0);
        if (!ready) return ready;
        gone_ = *ready;
    } else if (::kill(pid_, 0) != 0) {
        if (errno != ESRCH && errno != EPERM) return std::unexpected(os_error(errno));
        gone_ = errno == ESRCH;
    }
    return gone_;
}

}  // namespace platform
