#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

#include "platform/unique_fd.hpp"

namespace platform {

// A process that is not our child, named by its id. A process descriptor pins it, so a signal
// never reaches a process that took over a reused id; on a kernel without process descriptors
// the plain id is used. A foreign process cannot be collected: its end is only observed.
class ForeignProcess {
  public:
    explicit ForeignProcess(pid_t pid);

    pid_t pid() const { return pid_; }
    // True once the process is known to have ended (it was gone when opened, or a signal or a
    // wait found it gone).
    bool gone() const { return gone_; }

    // Sends `signal`; a process that is gone gets none, and that is no error. The error is the
    // system's description.
    std::expected<void, std::string> signal(int signal);

    // Blocks until the process has ended (true) or `timeout` has passed (false).
    std::expected<bool, std::string> wait_for(std::chrono::milliseconds timeout);

  private:
    std::expected<bool, std::string> ended();

    pid_t pid_;
    UniqueFd pidfd_;
    bool gone_ = false;
};

}  // namespace platform
