/*
 * Runs one permitted program with its output captured and turns the outcome into a CommandResult.
 * The permission guard is checked before anything is started, so a refused command never spawns a
 * process.
 */
#include "capabilities/execute.hpp"

#include "capabilities/guards.hpp"
#include "platform/process.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

std::expected<CommandResult, std::string> execute_command(std::string_view command,
                                                          const std::vector<std::string>& args,
                                                          const ExecutionLimits& limits) {
    if (auto allowed = check_command_permission(command); !allowed) {
        return std::unexpected(allowed.error());
    }

    platform::SpawnOptions options;
    options.program = std::string(command);
    options.args = args;
    options.stdin_ = platform::Stdio::null();
    // A null standard input means a program that reads it sees end of input at once instead of
    // waiting. The timeout and stream bound are passed to run_captured as given.
    auto ran = platform::run_captured(
        std::move(options), platform::CaptureLimits{.timeout = limits.timeout,
                                                    .max_stream_bytes = limits.max_stream_bytes});
    if (!ran) return std::unexpected("Cannot execute command: " + ran.error());
    // Both outputs are decoded lossily, so bytes that are not valid UTF-8 in the program's output
    // do not fail the call.
    return CommandResult{
        .stdout_text = platform::utf8_lossy(ran->stdout_text),
        .stderr_text = platform::utf8_lossy(ran->stderr_text),
        .exit_code = ran->status.code_or_minus_one(),
    };
}

}  // namespace tolvi_desktop_lib::capabilities::commands
