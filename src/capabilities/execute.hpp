#pragma once

// Running one allowed program for a page.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capabilities/records.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

// A program that never ends would hold a worker thread of the async runtime for ever, and one
// that never stops printing would fill the host's memory. The bounds are far beyond what a
// page's helper command needs, so a normal run never meets them.
struct ExecutionLimits {
    std::chrono::milliseconds timeout = std::chrono::minutes(5);
    std::size_t max_stream_bytes = std::size_t{16} << 20;  // per stream
};

// Runs `command` (looked up through the host's PATH, no shell) with `args` as they are, the
// host's environment and directory, an empty standard input, both outputs captured.
std::expected<CommandResult, std::string> execute_command(std::string_view command,
                                                          const std::vector<std::string>& args,
                                                          const ExecutionLimits& limits = {});

}  // namespace tolvi_desktop_lib::capabilities::commands
