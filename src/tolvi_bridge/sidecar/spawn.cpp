/*
 * Launches the sidecar process and force-clears a TCP port it needs. A launch first gathers its
 * facts (runtime label, working directory, config directory, log path, token, port), records them
 * in the diagnostics and the event log, and only then spawns, so an attempt that fails is counted
 * too. The child gets the port, token and label in its environment and writes both output streams
 * into the runtime log. Clearing a port lists its listeners with lsof, leaves out this process,
 * and sends each one SIGTERM, then SIGKILL if it is still there.
 */
#include "tolvi_bridge/sidecar/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "log.hpp"
#include "platform/error_text.hpp"
#include "platform/foreign_process.hpp"
#include "platform/unique_fd.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/sidecar/config_dir.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "tolvi_bridge/sidecar/text.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

namespace {

// Renders an optional as Some("…") or None in the event text.
std::string optional_text(const std::optional<std::string>& text) {
    return text ? "Some(" + quoted_text(*text) + ")" : "None";
}

struct LaunchFacts {
    std::string label;
    std::string cwd;
    std::optional<std::string> config_dir;
    std::optional<std::filesystem::path> log_path;
    std::optional<std::string> log_text;
    std::string token;
    std::uint16_t port = 0;
};

// Describes the launch in the diagnostics before it happens, so a failed one is counted and
// described as well; answers the new attempt number.
std::uint32_t describe_launch(const std::string& program, const std::vector<std::string>& args,
                              const LaunchFacts& facts) {
    // A throw from the diagnostics store yields attempt number 0, and the launch still goes ahead.
    try {
        return DIAGNOSTICS().with([&](SidecarDiagnostics& d) {
            d.exe = program;
            d.args = args;
            d.cwd = facts.cwd;
            d.configDir = facts.config_dir;
            d.runtime = facts.label;
            d.tokenLength = facts.token.size();
            d.logPath = facts.log_text;
            d.spawnAttempts += 1;
            // Clears what belonged to the previous sidecar, so an old pid, error or exit code is
            // not shown for the new attempt.
            d.pid.reset();
            d.lastError.reset();
            d.lastExitCode.reset();
            return d.spawnAttempts;
        });
    } catch (const std::exception&) {
        return 0;
    }
}

// Standard output and standard error for the sidecar: two handles of the one runtime log, so
// both append to it; discarded when the log cannot be used.
struct OutputCapture {
    platform::UniqueFd stdout_fd;
    platform::UniqueFd stderr_fd;
};

// O_APPEND keeps the two streams' writes from overwriting each other. If the second handle cannot
// be made, the first closes on return and both streams are discarded.
OutputCapture open_capture(const std::optional<std::filesystem::path>& log_path) {
    OutputCapture capture;
    if (!log_path) return capture;
    platform::UniqueFd file(
        ::open(log_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file) {
        supervisor_log().warn("[runtime] Cannot open sidecar log {}: {}",
                              quoted_text(log_path->native()), platform::os_error(errno));
        return capture;
    }
    platform::UniqueFd second(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!second) return capture;
    // Standard output gets the duplicate, standard error the descriptor that was opened.
    capture.stdout_fd = std::move(second);
    capture.stderr_fd = std::move(file);
    return capture;
}

// An empty descriptor sends the stream to the null device.
platform::Stdio stdio_for(const platform::UniqueFd& fd) {
    return fd ? platform::Stdio::from_fd(fd.get()) : platform::Stdio::null();
}

// from_chars rejects a leading '+', so one is stripped first. Trailing characters, overflow, zero
// and negatives give none: "+123" gives 123, while "12x" and "0" give none.
std::optional<pid_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    pid_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

// Only ASCII letters are lowered, and the name is matched anywhere in the program text, so a full
// path such as "/opt/X/<binary>" is labelled "sea".
std::string runtime_label(std::string_view program) {
    std::string lower(program);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower.find(contract::kBinaryName) != std::string::npos ? "sea" : "node";
}

std::string format_arg_list(const std::vector<std::string>& args) {
    std::string out = "[";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ", ";
        out += quoted_text(args[i]);
    }
    out += "]";
    return out;
}

std::expected<platform::Child, std::string> spawn_sidecar_runtime(
    const std::string& program, const std::vector<std::string>& args,
    const std::filesystem::path& cwd) {
    LaunchFacts facts;
    facts.label = runtime_label(program);
    facts.cwd = path_text(cwd);
    if (auto dir = tolvi_config_dir()) facts.config_dir = path_text(*dir);
    facts.log_path = runtime_log_path();
    if (facts.log_path) facts.log_text = path_text(*facts.log_path);
    facts.token = sidecar_token();
    // The port is fixed by its first resolution in the process, so every launch and restart uses
    // the same one.
    facts.port = sidecar_port();

    // Described before the spawn, so that a spawn which fails still shows up as an attempt.
    const std::uint32_t attempt = describe_launch(program, args, facts);
    record_sidecar_event(
        "spawn", fmt::format("attempt #{} exe={} args={} cwd={} port={} runtime={} config_dir={} "
                             "log={} token_len={}",
                             attempt, program, format_arg_list(args), optional_text(facts.cwd),
                             facts.port, facts.label, optional_text(facts.config_dir),
                             optional_text(facts.log_text), facts.token.size()));

    const OutputCapture capture = open_capture(facts.log_path);
    platform::SpawnOptions options;
    options.program = program;
    options.args = args;
    options.cwd = cwd;
    options.env = {{contract::kPortEnv, std::to_string(facts.port)},
                   {contract::kTokenEnv, facts.token},
                   {contract::kRuntimeEnv, facts.label}};
    // Standard input is inherited from this process.
    options.stdin_ = platform::Stdio::inherit();
    options.stdout_ = stdio_for(capture.stdout_fd);
    options.stderr_ = stdio_for(capture.stderr_fd);

    auto child = platform::spawn(options);
    if (!child) {
        record_sidecar_event("spawn_error", "Failed to spawn " + program + " (args " +
                                                format_arg_list(args) + "): " + child.error());
        // The returned error leaves out the arguments, which only the event log records.
        return std::unexpected("Failed to spawn " + program + ": " + child.error());
    }
    return std::move(*child);
}

// Takes one pid per line after trimming; lines that do not parse are skipped and duplicates are
// kept. This process's own pid is dropped, so the supervisor never signals itself: "123\n456\n"
// with self 456 gives [123].
std::vector<pid_t> pids_from_lsof(std::string_view output, pid_t self) {
    std::vector<pid_t> pids;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        // A last line without a newline is consumed whole, which ends the loop.
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto pid = parse_pid(trim_whitespace(line));
        if (pid && *pid != self) pids.push_back(*pid);
    }
    return pids;
}

// -t prints bare pids, and -sTCP:LISTEN keeps only listeners, not processes that merely hold a
// connection to the port.
void kill_process_on_port(std::uint16_t port) {
    // -n and -P keep lsof from looking up host and service names.
    auto listing = platform::run_captured(
        "lsof", {"-nP", "-t", "-iTCP:" + std::to_string(port), "-sTCP:LISTEN"});
    if (!listing) {
        supervisor_log().warn("[runtime] lsof failed, cannot force-kill on port {}", port);
        return;
    }
    const auto pids = pids_from_lsof(platform::utf8_lossy(listing->stdout_text), ::getpid());
    for (const pid_t pid : pids) {
        supervisor_log().info("[runtime] Force-killing PID {} on port {}", pid, port);
        // The descriptor pins the process for the SIGTERM and a later SIGKILL, so an id reused
        // in between is never hit.
        platform::ForeignProcess process(pid);
        (void)process.signal(SIGTERM);
        // A fixed 200 ms grace period before the check.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // The check runs kill -0 on the numeric pid; only when it succeeds is SIGKILL sent, so a
        // failed check sends nothing more.
        auto alive = platform::run_captured("kill", {"-0", std::to_string(pid)});
        if (alive && alive->status.success()) {
            supervisor_log().warn("[runtime] PID {} ignored SIGTERM, sending SIGKILL", pid);
            (void)process.signal(SIGKILL);
        }
    }
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
