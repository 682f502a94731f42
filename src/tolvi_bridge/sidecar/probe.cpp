// One run of the sidecar binary in probe mode, judged by what it prints.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kProbeOk = "PROBE_OK";
constexpr auto kDeadline = std::chrono::seconds(5);
constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr std::size_t kChunk = 256;
// Enough of the output for the log line; the verdict looks at everything.
constexpr std::size_t kKeptOutput = 64 * 1024;
// One drain takes at most this much before the loop looks at the process and the clock again.
constexpr std::size_t kDrainBudget = 64 * 1024;

auto log() { return platform::logging::logger("tolvi_desktop_lib::tolvi_bridge::sidecar"); }

// The probe's standard output, kept up to a bound; the agreed text is looked for across chunk
// boundaries in all of it.
class ProbeOutput {
  public:
    void add(std::string_view chunk) {
        std::string window = tail_;
        window.append(chunk);
        if (window.find(kProbeOk) != std::string::npos) seen_ok_ = true;
        const std::size_t keep = std::min(window.size(), kProbeOk.size() - 1);
        tail_ = window.substr(window.size() - keep);
        if (kept_.size() < kKeptOutput) {
            kept_.append(chunk.substr(0, kKeptOutput - kept_.size()));
        }
    }
    bool seen_ok() const { return seen_ok_; }
    std::string text() const { return platform::utf8_lossy(kept_); }

  private:
    std::string kept_;
    std::string tail_;
    bool seen_ok_ = false;
};

enum class PipeState { Open, Closed };

// Reads what is there without waiting. The pipe is read while the probe runs so that a chatty
// binary never stalls on a full pipe and gets mistaken for one that hangs.
PipeState drain(int fd, ProbeOutput& output, int wait_ms = 0) {
    char buffer[kChunk];
    std::size_t taken = 0;
    while (taken < kDrainBudget) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, taken == 0 ? wait_ms : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return PipeState::Closed;
        }
        if (ready == 0) return PipeState::Open;
        if ((readable.revents & (POLLIN | POLLHUP)) == 0) return PipeState::Closed;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            output.add(std::string_view(buffer, static_cast<std::size_t>(n)));
            taken += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return PipeState::Closed;
    }
    return PipeState::Open;
}

// After the binary has ended, its output is read to the end; a descendant that keeps the pipe
// open is not waited for past the deadline.
void read_to_end(int fd, ProbeOutput& output, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int wait_ms = static_cast<int>(std::clamp<long long>(left, 0, kPollInterval.count()));
        if (drain(fd, output, wait_ms) == PipeState::Closed || left <= 0) return;
    }
}

ProbeOutcome judge(const std::string& binary, const platform::ExitStatus& status,
                   const ProbeOutput& output) {
    if (output.seen_ok()) {
        log()->info("[runtime] SEA binary probe OK: {}", quoted_text(binary));
        return ProbeOutcome::Healthy;
    }
    const std::string code = status.code ? std::to_string(*status.code) : std::string("none");
    log()->warn("[runtime] SEA binary at {} probe {} (exit {}, stdout: {})", quoted_text(binary),
                to_string(ProbeOutcome::Broken), code, quoted_text(output.text()));
    return ProbeOutcome::Broken;
}

}  // namespace

ProbeOutcome probe_binary(const std::string& binary) {
    platform::SpawnOptions options;
    options.program = binary;
    options.env = {{"TOLVI_SIDECAR_PROBE", "1"}};
    options.stdout_ = platform::Stdio::pipe();
    options.stderr_ = platform::Stdio::null();

    auto started = platform::spawn(options);
    if (!started) {
        log()->warn("[runtime] Cannot execute SEA binary {}: {}", quoted_text(binary),
                    started.error());
        return ProbeOutcome::Transient;
    }
    platform::Child& child = *started;
    const auto deadline = Clock::now() + kDeadline;

    const int out = child.stdout_pipe().get();
    bool pipe_open = out >= 0;

    ProbeOutput output;
    for (;;) {
        auto state = child.try_wait();
        if (!state) {
            // Left to end by itself: a process whose status cannot be asked is not signalled.
            log()->warn("[runtime] SEA binary probe wait error: {}", state.error());
            return ProbeOutcome::Transient;
        }
        if (*state) {
            if (pipe_open) read_to_end(out, output, deadline);
            return judge(binary, **state, output);
        }
        if (pipe_open) pipe_open = drain(out, output) == PipeState::Open;
        if (Clock::now() > deadline) {
            (void)child.kill();
            (void)child.wait();
            log()->warn("[runtime] SEA binary probe timed out: {}", quoted_text(binary));
            return ProbeOutcome::Transient;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
