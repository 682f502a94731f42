#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

// "sea" when the lower-cased program contains "tolvi-sidecar", otherwise "node".
std::string runtime_label(std::string_view program);

// ["a", "b"]: each element quoted and escaped, ", " between them.
std::string format_arg_list(const std::vector<std::string>& args);

// Starts the sidecar with its port, token and runtime label in the environment and both output
// streams appended to the runtime log; updates the diagnostics and records "spawn" (or
// "spawn_error") first. The error is "Failed to spawn " + program + ": " + the system error.
std::expected<platform::Child, std::string> spawn_sidecar_runtime(
    const std::string& program, const std::vector<std::string>& args,
    const std::filesystem::path& cwd);

// The ids to signal from the terse output of `lsof`: each line that, trimmed, is a positive
// decimal process id, in order, leaving out `self`.
std::vector<pid_t> pids_from_lsof(std::string_view output, pid_t self);

// Ends whatever listens on the TCP port (never the host itself): SIGTERM, 200 ms, then SIGKILL
// for a process that is still there.
void kill_process_on_port(std::uint16_t port);

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
