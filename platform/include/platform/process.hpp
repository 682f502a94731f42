#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace platform {

// How the exit of a child was reported.
struct ExitStatus {
    std::optional<int> code;    // set when the program exited
    std::optional<int> signal;  // set when a signal ended it

    // The exit code, or -1 when a signal ended the process.
    int code_or_minus_one() const { return code ? *code : -1; }
    bool success() const { return code && *code == 0; }
    // "exit status: 3" or "signal: 9 (SIGKILL)"
    std::string to_string() const;
};

struct Stdio {
    enum class Kind { Inherit, Null, Pipe, Fd };
    Kind kind = Kind::Inherit;
    int fd = -1;  // with Fd: duplicated into the child; the caller keeps its own descriptor

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Kind::Null, -1}; }
    static Stdio pipe() { return {Kind::Pipe, -1}; }
    static Stdio from_fd(int fd) { return {Kind::Fd, fd}; }
};

struct SpawnOptions {
    // Looked up through PATH when it holds no "/".
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    // Added to (or replacing in) the host's own environment.
    std::vector<std::pair<std::string, std::string>> env;
    Stdio stdin_ = Stdio::inherit();
    Stdio stdout_ = Stdio::inherit();
    Stdio stderr_ = Stdio::inherit();
};

// A started child process. The child gets a clean signal mask and default signal dispositions,
// and no descriptor of the host but its three standard streams. Signals go through a process
// file descriptor, so a reused process id is never signalled. Destroying a Child neither
// signals nor waits for the process.
class Child {
public:
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }

    // Without blocking: the status when the process has ended (collected once, then remembered),
    // none while it runs, or an error when the question cannot be answered.
    std::expected<std::optional<ExitStatus>, std::string> try_wait();
    // Blocks until the process has ended.
    std::expected<ExitStatus, std::string> wait();
    // Blocks until the process has ended or `timeout` has passed; none while it still runs.
    std::expected<std::optional<ExitStatus>, std::string> wait_for(
        std::chrono::milliseconds timeout);
    // True once the end of the process has been collected.
    bool collected() const { return status_.has_value(); }

    // Errors are returned, never thrown; a collected process is never signalled.
    std::expected<void, std::string> send_signal(int signal);
    std::expected<void, std::string> terminate() { return send_signal(15); }  // SIGTERM
    std::expected<void, std::string> kill() { return send_signal(9); }        // SIGKILL

    // Readable once the process has ended, for poll(); -1 on a kernel without process
    // descriptors.
    int exit_fd() const { return pidfd_.get(); }

    // The read ends of piped streams (empty when the stream was not piped).
    UniqueFd& stdout_pipe() { return stdout_; }
    UniqueFd& stderr_pipe() { return stderr_; }

private:
    friend std::expected<Child, std::string> spawn(const SpawnOptions& options);
    Child() = default;
    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> status_;
};

// Starts a program. The error is the system's description, for example
// "No such file or directory (os error 2)", or names the text that holds a NUL byte (which the
// system would silently cut there).
std::expected<Child, std::string> spawn(const SpawnOptions& options);

struct Output {
    ExitStatus status;
    std::string stdout_text;  // bytes as received
    std::string stderr_text;
};

// Runs a tool to its end with standard input empty and both outputs captured.
std::expected<Output, std::string> run_captured(const std::string& program,
                                                const std::vector<std::string>& args);

// Bounds for a captured run. A program still running at the time-out, or one that writes more
// than `max_stream_bytes` to either stream, is killed and the run is an error, so a result is
// never a truncated one.
struct CaptureLimits {
    std::optional<std::chrono::milliseconds> timeout;
    std::optional<std::size_t> max_stream_bytes;
};

// Runs `options` to its end with both outputs captured (its stdout_ and stderr_ become pipes;
// stdin_ is the caller's). The run ends when the program has ended and its output has drained:
// a child it left behind holding the pipes gets a short grace to finish writing, not a wait
// for its own end. The error is the start's system description, or a broken bound such
// as "did not finish within 300 s" or "standard error exceeded 16 MiB".
std::expected<Output, std::string> run_captured(SpawnOptions options, const CaptureLimits& limits);

// Text from bytes: invalid UTF-8 sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);

bool valid_utf8(std::string_view bytes);

}  // namespace platform
