// One run of the sidecar binary in probe mode, judged by what it prints.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {
namespace {

using contract::kProbeOk;

using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kChunk = 256;
// Enough of the output for the log line, from its start and from its end; the verdict looks
// at everything.
constexpr std::size_t kKeptHead = 64 * 1024;
constexpr std::size_t kKeptTail = 64 * 1024;
// While it drains, the loop looks at the clock after this many bytes, so a binary that writes as
// fast as it is read cannot hold the probe past its deadline.
constexpr std::size_t kClockLook = 64 * 1024;

// The probe's standard output: the agreed text is looked for across chunk boundaries in all of
// it, and only its first and last bytes are kept.
class ProbeOutput {
  public:
    void add(std::string_view chunk) {
        std::string window = seam_;
        window.append(chunk);
        if (window.find(kProbeOk) != std::string::npos) seen_ok_ = true;
        const std::size_t keep = std::min(window.size(), kProbeOk.size() - 1);
        seam_ = window.substr(window.size() - keep);

        total_ += chunk.size();
        const std::size_t to_head = std::min(chunk.size(), kKeptHead - head_.size());
        head_.append(chunk.substr(0, to_head));
        tail_.append(chunk.substr(to_head));
        // Trimmed in large steps so that keeping the tail costs little per byte.
        if (tail_.size() > 2 * kKeptTail) tail_.erase(0, tail_.size() - kKeptTail);
    }
    bool seen_ok() const { return seen_ok_; }
    std::string text() const {
        const std::size_t shown_tail = std::min(tail_.size(), kKeptTail);
        const std::size_t left_out = total_ - head_.size() - shown_tail;
        std::string text = platform::utf8_lossy(head_);
        if (left_out > 0) text += "\n[... " + std::to_string(left_out) + " bytes left out ...]\n";
        text += platform::utf8_lossy(std::string_view(tail_).substr(tail_.size() - shown_tail));
        return text;
    }

  private:
    std::string head_;
    std::string tail_;
    std::string seam_;
    std::uint64_t total_ = 0;
    bool seen_ok_ = false;
};

enum class PipeState { Open, Closed };

// Reads everything the (non-blocking) pipe holds now. The pipe is read while the probe runs so
// that a chatty binary never stalls on a full pipe and gets mistaken for one that hangs.
PipeState drain(int fd, ProbeOutput& output, Clock::time_point deadline) {
    char buffer[kChunk];
    std::size_t since_look = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.add(std::string_view(buffer, static_cast<std::size_t>(n)));
            since_look += static_cast<std::size_t>(n);
            if (since_look >= kClockLook) {
                if (Clock::now() > deadline) return PipeState::Open;
                since_look = 0;
            }
            continue;
        }
        if (n == 0) return PipeState::Closed;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeState::Open;
        return PipeState::Closed;
    }
}

// After the binary has ended, its output is read to the end; a descendant that keeps the pipe
// open is not waited for past the deadline.
void read_to_end(int fd, ProbeOutput& output, Clock::time_point deadline) {
    while (drain(fd, output, deadline) == PipeState::Open) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd readable{fd, POLLIN, 0};
        (void)::poll(&readable, 1,
                     static_cast<int>(std::min<long long>(left, kPollInterval.count())));
    }
}

ProbeOutcome judge(const std::string& binary, const platform::ExitStatus& status,
                   const ProbeOutput& output) {
    if (output.seen_ok()) {
        supervisor_log().info("[runtime] SEA binary probe OK: {}", quoted_text(binary));
        return ProbeOutcome::Healthy;
    }
    const std::string code = status.code ? std::to_string(*status.code) : std::string("none");
    supervisor_log().warn("[runtime] SEA binary at {} probe {} (exit {}, stdout: {})",
                          quoted_text(binary), to_string(ProbeOutcome::Broken), code,
                          quoted_text(output.text()));
    return ProbeOutcome::Broken;
}

// One probe process, reachable by the application's exit as well as by the probe itself.
struct ProbeRun {
    std::mutex mutex;
    std::optional<platform::Child> child;
    bool ended_at_exit = false;
};

// Every probe under way; closed for good once the application exits.
struct ProbeRuns {
    std::mutex mutex;
    std::vector<std::shared_ptr<ProbeRun>> runs;
    bool closed = false;
};

ProbeRuns& probe_runs() {
    // Never destroyed: a probe may still be under way while the process exits.
    static auto* runs = new ProbeRuns;
    return *runs;
}

// Starts a probe and lists it, both under the list's lock, so the exit either sees the process
// or keeps it from starting.
std::expected<std::shared_ptr<ProbeRun>, std::string> start_probe(
    const platform::SpawnOptions& options) {
    ProbeRuns& runs = probe_runs();
    std::lock_guard lock(runs.mutex);
    if (runs.closed) return std::unexpected(std::string(lifecycle::kExitingError));
    auto child = platform::spawn(options);
    if (!child) return std::unexpected(std::move(child.error()));
    auto run = std::make_shared<ProbeRun>();
    run->child.emplace(std::move(*child));
    runs.runs.push_back(run);
    return run;
}

struct Unlist {
    std::shared_ptr<ProbeRun> run;
    ~Unlist() {
        ProbeRuns& runs = probe_runs();
        std::lock_guard lock(runs.mutex);
        std::erase(runs.runs, run);
    }
};

}  // namespace

ProbeOutcome probe_binary(const std::string& binary) {
    platform::SpawnOptions options;
    options.program = binary;
    options.env = {{contract::kProbeEnv, "1"}};
    options.stdout_ = platform::Stdio::pipe();
    options.stderr_ = platform::Stdio::null();

    auto started = start_probe(options);
    if (!started) {
        supervisor_log().warn("[runtime] Cannot execute SEA binary {}: {}", quoted_text(binary),
                              started.error());
        return ProbeOutcome::Transient;
    }
    const std::shared_ptr<ProbeRun> run = *started;
    const Unlist unlist{run};
    const auto deadline = Clock::now() + kDeadline;

    // Only this thread reads the pipe; the process itself is reached under the run's lock, since
    // the application's exit may end it from another thread.
    const int out = run->child->stdout_pipe().get();
    bool pipe_open = out >= 0 && ::fcntl(out, F_SETFL, ::fcntl(out, F_GETFL) | O_NONBLOCK) == 0;

    ProbeOutput output;
    for (;;) {
        std::unique_lock lock(run->mutex);
        // Ended by the exit, not by itself: nothing can be said about the binary.
        if (run->ended_at_exit) return ProbeOutcome::Transient;
        auto state = run->child->try_wait();
        lock.unlock();
        if (!state) {
            // Left to end by itself: a process whose status cannot be asked is not signalled.
            supervisor_log().warn("[runtime] SEA binary probe wait error: {}", state.error());
            return ProbeOutcome::Transient;
        }
        if (*state) {
            if (pipe_open) read_to_end(out, output, deadline);
            return judge(binary, **state, output);
        }
        if (pipe_open) pipe_open = drain(out, output, deadline) == PipeState::Open;
        if (Clock::now() > deadline) {
            lock.lock();
            (void)run->child->kill();
            (void)run->child->wait();
            lock.unlock();
            supervisor_log().warn("[runtime] SEA binary probe timed out: {}", quoted_text(binary));
            return ProbeOutcome::Transient;
        }
        // The pause between two looks at the process; output that comes meanwhile ends it early,
        // so a binary is never held up by a full pipe for a whole pause.
        if (pipe_open) {
            pollfd readable{out, POLLIN, 0};
            (void)::poll(&readable, 1, static_cast<int>(kPollInterval.count()));
        } else {
            std::this_thread::sleep_for(kPollInterval);
        }
    }
}

void end_probes() {
    std::vector<std::shared_ptr<ProbeRun>> running;
    {
        ProbeRuns& runs = probe_runs();
        std::lock_guard lock(runs.mutex);
        runs.closed = true;
        running = runs.runs;
    }
    for (const auto& run : running) {
        std::lock_guard lock(run->mutex);
        run->ended_at_exit = true;
        if (run->child->collected()) continue;
        (void)run->child->kill();
        (void)run->child->wait();
    }
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
