/*
 * Starts programs with posix_spawn and tracks them through Child, which waits on a process
 * descriptor when one could be opened and on the plain id otherwise. spawn() rejects options
 * holding NUL bytes, builds argv and the environment, turns each Stdio choice into a descriptor
 * numbered 3 or above, and installs those as streams 0 to 2 in the child. run_captured() pipes
 * both output streams, reads them together under an optional deadline and size limit, and kills
 * and collects the program when a run fails. Once collected, the exit status is cached, so later
 * waits and signals never act on a reused id.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pidfd.hpp"
#include "platform/error_text.hpp"

// Declared here because build_envp reads the host environment directly.
extern char** environ;

namespace platform {

// True only when utf8_lossy had nothing to replace.
bool valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

namespace {

// Closes a posix_spawn object whatever way spawn() leaves.
struct FileActions {
    posix_spawn_file_actions_t value;
    // Initialised as a member so the destructor runs destroy only after a successful init; spawn()
    // checks init_error before any use.
    int init_error = posix_spawn_file_actions_init(&value);
    ~FileActions() {
        if (init_error == 0) posix_spawn_file_actions_destroy(&value);
    }
};

// Same pattern for spawn attributes: destroyed only when init returned 0.
struct SpawnAttr {
    posix_spawnattr_t value;
    int init_error = posix_spawnattr_init(&value);
    ~SpawnAttr() {
        if (init_error == 0) posix_spawnattr_destroy(&value);
    }
};

// A NULL-terminated array of C strings that points into strings it owns.
class CStringArray {
  public:
    void push(std::string s) { strings_.push_back(std::move(s)); }
    // Pointers are taken here rather than in push(), because growing strings_ may move short
    // strings and leave older pointers dangling; call get() only after the last push.
    char* const* get() {
        pointers_.clear();
        for (auto& s : strings_) pointers_.push_back(s.data());
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

  private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

// argv[0] is the program text exactly as given, followed by the arguments unchanged.
CStringArray build_argv(const SpawnOptions& options) {
    CStringArray argv;
    argv.push(options.program);
    for (const auto& arg : options.args) argv.push(arg);
    return argv;
}

CStringArray build_envp(const SpawnOptions& options) {
    CStringArray envp;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto eq = text.find('=');
        const std::string_view name = text.substr(0, eq);
        bool overridden = false;
        for (const auto& [key, value] : options.env) {
            if (key == name) {
                overridden = true;
                break;
            }
        }
        if (!overridden) envp.push(std::string(text));
    }
    for (const auto& [key, value] : options.env) envp.push(key + "=" + value);
    return envp;
}

// A descriptor that the child will receive as one of its standard streams. Every source is
// kept at 3 or above so that installing stream 0 can never clobber the source of stream 1.
std::expected<UniqueFd, std::string> dup_high(int fd) {
    // F_DUPFD_CLOEXEC takes the lowest free number from 3 up and marks it close-on-exec, so the
    // copy reaches the child only through the dup2 action, which yields an inheritable 0, 1 or 2.
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0) return std::unexpected(os_error(errno));
    return UniqueFd(copy);
}

// An Inherit stream has no child_end, and only a Pipe stream has a parent_end.
struct PreparedStream {
    UniqueFd child_end;   // installed into the child, closed in the host after the start
    UniqueFd parent_end;  // the read end of a pipe, kept by the host
};

// target is the child's stream number, 0 to 2; it picks the open mode for Null and which pipe end
// the child receives.
std::expected<PreparedStream, std::string> prepare_stream(const Stdio& stdio, int target) {
    PreparedStream prepared;
    switch (stdio.kind) {
        case Stdio::Kind::Inherit:
            break;
        case Stdio::Kind::Null: {
            const int fd = ::open("/dev/null", (target == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
            if (fd < 0) return std::unexpected(os_error(errno));
            auto high = dup_high(fd);
            ::close(fd);
            // The first /dev/null descriptor is already closed at this point, whether or not the
            // copy succeeded.
            if (!high) return std::unexpected(high.error());
            prepared.child_end = std::move(*high);
            break;
        }
        case Stdio::Kind::Pipe: {
            int fds[2];
            // Both raw ends are close-on-exec; only their high copies are used afterwards, and the
            // raw ends are released when read_end and write_end leave scope.
            if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error(errno));
            UniqueFd read_end(fds[0]);
            UniqueFd write_end(fds[1]);
            auto high_read = dup_high(read_end.get());
            auto high_write = dup_high(write_end.get());
            if (!high_read) return std::unexpected(high_read.error());
            if (!high_write) return std::unexpected(high_write.error());
            // Only the host reads stdout and stderr pipes; a piped stdin is written by the host.
            if (target == 0) {
                prepared.child_end = std::move(*high_read);
                prepared.parent_end = std::move(*high_write);
            } else {
                prepared.child_end = std::move(*high_write);
                prepared.parent_end = std::move(*high_read);
            }
            break;
        }
        case Stdio::Kind::Fd: {
            // The caller's descriptor is copied, so stdio.fd stays the caller's to close.
            auto high = dup_high(stdio.fd);
            if (!high) return std::unexpected(high.error());
            prepared.child_end = std::move(*high);
            break;
        }
    }
    return prepared;
}

// CLD_EXITED carries the exit code in si_status; any other code (killed or dumped) carries the
// signal number, so exit(3) gives code 3 and a death by SIGTERM gives signal 15.
ExitStatus status_from(const siginfo_t& info) {
    ExitStatus status;
    if (info.si_code == CLD_EXITED) {
        status.code = info.si_status;
    } else {
        status.signal = info.si_status;
    }
    return status;
}

}  // namespace

std::string ExitStatus::to_string() const {
    // An exit code wins over a signal; a signal reads as "signal: 15 (SIGTERM)", with the name
    // added only when sigabbrev_np knows the number.
    if (code) return "exit status: " + std::to_string(*code);
    if (signal) {
        std::string text = "signal: " + std::to_string(*signal);
        if (const char* abbrev = ::sigabbrev_np(*signal)) {
            text += " (SIG" + std::string(abbrev) + ")";
        }
        return text;
    }
    return "unknown status";
}

// The moved-from child is left with pid -1 and no status, so its waits and signals report "no
// process" instead of acting on the same id.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

Child::~Child() = default;

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
    // A cached status comes first: once collected, the id may name another process, so it must not
    // be waited on again.
    if (status_) return status_;
    if (pid_ <= 0) return std::unexpected(std::string("no process"));
    siginfo_t info{};
    int rc;
    do {
        // The descriptor is used when present; either form is retried on EINTR.
        rc = pidfd_ ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG)
                    : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(os_error(errno));
    // With WNOHANG and no change, si_pid stays 0 from the zeroed info, meaning still running: an
    // empty optional, not an error.
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    // Caching here makes later waits return at once and makes send_signal refuse.
    status_ = status_from(info);
    return status_;
}

std::expected<ExitStatus, std::string> Child::wait() {
    // Blocks until the child ends; a status already cached by try_wait is returned without a
    // system call.
    if (status_) return *status_;
    if (pid_ <= 0) return std::unexpected(std::string("no process"));
    siginfo_t info{};
    int rc;
    do {
        rc = pidfd_ ? ::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED)
                    : ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::unexpected(os_error(errno));
    status_ = status_from(info);
    return *status_;
}

std::expected<std::optional<ExitStatus>, std::string> Child::wait_for(
    std::chrono::milliseconds timeout) {
    // try_wait is asked repeatedly; between tries wait_for_end blocks on the descriptor, or sleeps
    // at most 10 ms when the descriptor is negative. When the timeout expires, the result is an
    // empty optional.
    return pidfd::wait_for_end(pidfd_.get(), timeout, [this] { return try_wait(); });
}

std::expected<void, std::string> Child::send_signal(int signal) {
    // Refused after collection, because the id could name an unrelated process by then.
    if (status_) return std::unexpected(std::string("the process has already been collected"));
    if (pid_ <= 0) return std::unexpected(std::string("no process"));
    // Until it is collected, our own child's id cannot be reused, so the plain id is a safe
    // fallback on a kernel without process descriptors.
    if (pidfd::send_signal(pidfd_.get(), pid_, signal) != 0)
        return std::unexpected(os_error(errno));
    return {};
}

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// C strings end at the first NUL, so such text would reach the child cut short; the error names
// the first field found, in the order program, arguments, environment, directory.
std::optional<std::string> nul_byte_in(const SpawnOptions& options) {
    if (holds_nul(options.program)) return "program name contains a NUL byte";
    for (const auto& arg : options.args) {
        if (holds_nul(arg)) return "argument contains a NUL byte";
    }
    for (const auto& [key, value] : options.env) {
        if (holds_nul(key) || holds_nul(value)) return "environment entry contains a NUL byte";
    }
    if (options.cwd && holds_nul(options.cwd->native())) return "directory contains a NUL byte";
    return std::nullopt;
}

}  // namespace

std::expected<Child, std::string> spawn(const SpawnOptions& options) {
    if (auto nul = nul_byte_in(options)) return std::unexpected(std::move(*nul));
    CStringArray argv = build_argv(options);
    CStringArray envp = build_envp(options);

    // All three streams are prepared before anything is spawned; on an error part way through, the
    // ends already made are released along with streams.
    PreparedStream streams[3];
    const Stdio* stdios[3] = {&options.stdin_, &options.stdout_, &options.stderr_};
    for (int i = 0; i < 3; ++i) {
        auto prepared = prepare_stream(*stdios[i], i);
        if (!prepared) return std::unexpected(prepared.error());
        streams[i] = std::move(*prepared);
    }

    FileActions actions;
    if (actions.init_error != 0) return std::unexpected(os_error(actions.init_error));
    SpawnAttr attr;
    if (attr.init_error != 0) return std::unexpected(os_error(attr.init_error));

    int err = 0;
    // Each prepared source is duplicated onto 0, 1 or 2; a stream without child_end keeps the
    // host's. The loop stops at the first error.
    for (int i = 0; i < 3 && err == 0; ++i) {
        if (streams[i].child_end) {
            err = posix_spawn_file_actions_adddup2(&actions.value, streams[i].child_end.get(), i);
        }
    }
    if (err == 0 && options.cwd) {
        err = posix_spawn_file_actions_addchdir_np(&actions.value, options.cwd->c_str());
    }
    // Everything the host holds open above the three streams stays out of the child, including
    // descriptors opened elsewhere without close-on-exec.
    if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);

    // The child starts with no blocked signals and every signal at its default action, whatever
    // the host blocks or ignores.
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    if (err == 0) err = posix_spawnattr_setsigmask(&attr.value, &empty);
    if (err == 0) err = posix_spawnattr_setsigdefault(&attr.value, &all);
    if (err == 0) {
        err = posix_spawnattr_setflags(&attr.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (err != 0) return std::unexpected(os_error(err));

    pid_t pid = -1;
    // A name without '/' is looked up on PATH: "ls" goes through posix_spawnp, while "./tool" or
    // "/bin/ls" is used as given.
    const bool search_path = options.program.find('/') == std::string::npos;
    err = search_path ? posix_spawnp(&pid, options.program.c_str(), &actions.value, &attr.value,
                                     argv.get(), envp.get())
                      : posix_spawn(&pid, options.program.c_str(), &actions.value, &attr.value,
                                    argv.get(), envp.get());
    // posix_spawn returns the error number itself rather than setting errno.
    if (err != 0) return std::unexpected(os_error(err));

    Child child;
    child.pid_ = pid;
    // The child is not collected yet, so its id still names it here.
    const int pidfd = pidfd::open(pid);
    // Failing to open a descriptor is not an error; the child is then handled by its plain id.
    if (pidfd >= 0) child.pidfd_.reset(pidfd);
    // Only output pipes are handed over. When streams leaves scope, the host's copies of the child
    // ends close, so the readers see end of file once the child and whatever inherited its ends
    // close theirs.
    if (options.stdout_.kind == Stdio::Kind::Pipe) child.stdout_ = std::move(streams[1].parent_end);
    if (options.stderr_.kind == Stdio::Kind::Pipe) child.stderr_ = std::move(streams[2].parent_end);
    return child;
}

std::expected<Output, std::string> run_captured(const std::string& program,
                                                const std::vector<std::string>& args) {
    SpawnOptions options;
    options.program = program;
    options.args = args;
    // Standard input is /dev/null, so a program that reads it sees end of file instead of waiting;
    // the limits are CaptureLimits defaults.
    options.stdin_ = Stdio::null();
    return run_captured(std::move(options), CaptureLimits{});
}

namespace {

// Whole seconds print in seconds: 2000 ms gives "2 s", 1500 ms gives "1500 ms".
std::string describe_duration(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms) + " ms";
}

// Exact multiples of 1 MiB print in MiB: 2097152 gives "2 MiB", while 0 and 1000 print as bytes.
std::string describe_size(std::size_t bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    if (bytes != 0 && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Milliseconds for poll(): -1 without a deadline, never negative with one.
int poll_timeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    if (!deadline) return -1;
    // Rounded up, so 2.3 ms left polls for 3 ms rather than spinning at 0; the cap keeps the value
    // within int.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 1 << 30));
}

bool past(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
    // Without a deadline nothing is ever past.
    return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Ends a run that went wrong: the program is killed and collected so that no zombie is left.
std::unexpected<std::string> abandon(Child& child, std::string error) {
    (void)child.kill();
    // The result of kill is ignored because the child may have ended already; the pipes are closed
    // before the blocking wait collects it.
    child.stdout_pipe().reset();
    child.stderr_pipe().reset();
    (void)child.wait();
    return std::unexpected(std::move(error));
}

}  // namespace

std::expected<Output, std::string> run_captured(SpawnOptions options, const CaptureLimits& limits) {
    // Both output streams become pipes whatever the caller set.
    options.stdout_ = Stdio::pipe();
    options.stderr_ = Stdio::pipe();
    auto child = spawn(options);
    if (!child) return std::unexpected(child.error());

    std::optional<std::chrono::steady_clock::time_point> deadline;
    // Without a timeout there is no deadline, and poll may block until something happens.
    if (limits.timeout) deadline = std::chrono::steady_clock::now() + *limits.timeout;
    const auto timed_out = [&] {
        // Only called once a deadline exists, so limits.timeout is set.
        return abandon(*child, "did not finish within " + describe_duration(*limits.timeout));
    };

    // Once the program has ended, its output is read until the pipes stay quiet for a moment;
    // a child it left running with the pipes open does not hold the answer back.
    constexpr auto kDrainQuiet = std::chrono::milliseconds(100);
    constexpr auto kDrainLongest = std::chrono::seconds(1);
    // drain_end moves forward on every read but never past drain_limit: with the exit at t and
    // data at t+50 ms, reading goes on to t+150 ms, and a steady stream stops at t+1 s.
    std::optional<std::chrono::steady_clock::time_point> drain_end;
    std::chrono::steady_clock::time_point drain_limit{};

    Output output;
    // Index 0 is standard output and 1 is standard error across pipes, sinks and names; a reset
    // pipe drops out of the loop.
    UniqueFd* pipes[2] = {&child->stdout_pipe(), &child->stderr_pipe()};
    std::string* sinks[2] = {&output.stdout_text, &output.stderr_text};
    const char* names[2] = {"standard output", "standard error"};
    char buffer[8192];
    // Reading both at once keeps a tool that fills one pipe from blocking on it while we wait
    // on the other.
    while (*pipes[0] || *pipes[1]) {
        if (past(deadline)) return timed_out();
        // The drain window starts from the first try_wait that sees the exit.
        if (!child->collected()) {
            auto ended = child->try_wait();
            if (!ended) return abandon(*child, ended.error());
            if (*ended) {
                const auto now = std::chrono::steady_clock::now();
                drain_limit = now + kDrainLongest;
                drain_end = now + kDrainQuiet;
            }
        }
        // A quiet or overlong drain ends reading even while the pipes are still open.
        if (drain_end && past(std::min(*drain_end, drain_limit))) break;

        // Room for both pipes and the exit descriptor; which maps each slot back to its pipe, with
        // -1 marking the exit descriptor.
        pollfd fds[3];
        int count = 0;
        int which[3];
        for (int i = 0; i < 2; ++i) {
            if (*pipes[i]) {
                fds[count] = {pipes[i]->get(), POLLIN, 0};
                which[count++] = i;
            }
        }
        // The exit descriptor turning readable only wakes poll, so that try_wait runs on the next
        // pass.
        const bool watch_exit = !child->collected() && child->exit_fd() >= 0;
        if (watch_exit) {
            fds[count] = {child->exit_fd(), POLLIN, 0};
            which[count++] = -1;
        }
        // poll wakes at whichever comes first, the deadline or the end of the drain window.
        auto wake = deadline;
        if (drain_end) {
            const auto end = std::min(*drain_end, drain_limit);
            wake = deadline ? std::min(*deadline, end) : end;
        }
        int timeout = poll_timeout(wake);
        // Without a process descriptor the end of the program is looked for now and then.
        if (!child->collected() && !watch_exit) timeout = timeout < 0 ? 10 : std::min(timeout, 10);
        const int ready = ::poll(fds, static_cast<nfds_t>(count), timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return abandon(*child, os_error(errno));
        }
        for (int k = 0; k < count; ++k) {
            // Slots with no events, and the exit slot, are skipped.
            if (fds[k].revents == 0 || which[k] < 0) continue;
            const int i = which[k];
            const ssize_t n = ::read(pipes[i]->get(), buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
                // The limit is checked after appending, so exactly max_stream_bytes is allowed:
                // with a 1 MiB limit, the byte that makes 1 MiB + 1 ends the run.
                if (limits.max_stream_bytes && sinks[i]->size() > *limits.max_stream_bytes) {
                    return abandon(*child, std::string(names[i]) + " exceeded " +
                                               describe_size(*limits.max_stream_bytes));
                }
                // Each read during the drain restarts the quiet period.
                if (drain_end) drain_end = std::chrono::steady_clock::now() + kDrainQuiet;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of file or any read error other than EINTR and EAGAIN closes that pipe;
                // those two leave it to be polled again.
                pipes[i]->reset();
            }
        }
    }
    // Pipes still open after a drain cut-off are closed here.
    pipes[0]->reset();
    pipes[1]->reset();
    // A program may close both streams and still run on, so the deadline holds here as well.
    std::expected<ExitStatus, std::string> status;
    if (deadline) {
        // The time left is rounded up; past the deadline it is 0, so wait_for asks try_wait once
        // and then gives an empty result.
        auto ended = child->wait_for(std::chrono::milliseconds(poll_timeout(deadline)));
        if (!ended) return abandon(*child, ended.error());
        // An empty result means the program was still running at the deadline.
        if (!*ended) return timed_out();
        status = **ended;
    } else {
        status = child->wait();
    }
    if (!status) return std::unexpected(status.error());
    output.status = *status;
    return output;
}

std::string utf8_lossy(std::string_view bytes) {
    // U+FFFD, the replacement character, in its UTF-8 bytes.
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // is_cont also checks the end of input, so a truncated sequence fails instead of reading past
    // n.
    auto is_cont = [&](std::size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        // lo and hi bound only the first continuation byte; later ones take the full 0x80 to 0xBF
        // range.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            // E0 needs A0 or higher to exclude overlong forms; ED stops at 9F to exclude the
            // surrogates U+D800 to U+DFFF.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            // F0 needs 90 or higher to exclude overlong forms; F4 stops at 8F so nothing exceeds
            // U+10FFFF; F5 and above fall to the else branch.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            // A byte that cannot start a sequence, a stray continuation byte included, becomes one
            // replacement.
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of a broken sequence becomes one replacement character.
        std::size_t len = 1;
        bool ok = true;
        // len counts the lead byte plus each continuation byte accepted so far.
        for (std::size_t k = 0; k < need; ++k) {
            const std::size_t at = i + 1 + k;
            const bool in_range =
                k == 0 ? (at < n && byte(at) >= lo && byte(at) <= hi) : is_cont(at);
            if (!in_range) {
                ok = false;
                break;
            }
            ++len;
        }
        if (ok) {
            out.append(bytes.substr(i, len));
        } else {
            out += kReplacement;
        }
        // On failure, i skips only the accepted prefix, so the byte that broke it is examined
        // again: E2 82 41 gives one replacement and then A.
        i += len;
    }
    return out;
}

}  // namespace platform
