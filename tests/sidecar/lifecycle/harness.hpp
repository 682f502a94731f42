#pragma once

// A supervisor under test: its own port, configuration directory and resource directory, a real
// application on the headless backend, a log that remembers when each line came, and clean-up
// that leaves no process behind.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "support/headless_app.hpp"
#include "support/scratch.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace lifecycle_test {

namespace fs = std::filesystem;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kSupervisorTarget = "tolvi_desktop_lib::tolvi_bridge::sidecar";
inline constexpr const char* kHostTarget = "tolvi_desktop_lib";
inline constexpr const char* kHealthEvent = "tolvi://runtime/health";

struct LogLine {
    std::string target;
    spdlog::level::level_enum level;
    std::string message;
    Clock::time_point at;
};

// Keeps every line with the moment it was logged, so tests can measure pauses between them.
class TimedSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogLine> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines_.push_back(LogLine{std::string(msg.logger_name.data(), msg.logger_name.size()),
                                 msg.level, std::string(msg.payload.data(), msg.payload.size()),
                                 Clock::now()});
    }
    void flush_() override {}

private:
    std::vector<LogLine> lines_;
};

struct SeenEvent {
    framework::Json payload;
    Clock::time_point at;
};

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The fault fixture with its arguments, as a shell command.
inline std::string fixture(const std::string& args) {
    return quoted(LIFECYCLE_FIXTURE_BIN) + " " + args;
}
inline std::uint16_t free_port() { return orvanta_test::free_loopback_port(); }
inline std::string stand_in() { return quoted(ORVANTA_SIDECAR_BIN); }

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Running, and not merely a zombie waiting to be collected.
inline bool process_running(pid_t pid) {
    const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close_paren = stat.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < stat.size() &&
           stat[close_paren + 2] != 'Z';
}

template <typename Predicate>
bool eventually(Predicate predicate, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!predicate()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

inline double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvanta-lifecycle-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        port_ = free_port();
        // Before anything in this process resolves the port or the configuration directory.
        ::setenv("TOLVI_SIDECAR_PORT", std::to_string(port_).c_str(), 1);
        ::setenv("TOLVI_CONFIG_DIR", config_dir().c_str(), 1);
        sink_ = std::make_shared<TimedSink>();
        platform::logging::add_sink(sink_);
        app_.emplace();
        ASSERT_TRUE(app_->app.has_value());
        app_->backend->set_resource_dir(dir_ / "resources");
        fs::create_directories(dist_dir());
    }

    void TearDown() override {
        sidecar::stop_sidecar();
        for (auto& orphan : orphans_) {
            (void)orphan.kill();
            (void)orphan.wait();
        }
        kill_launched();
        app_.reset();
        platform::logging::remove_sink(sink_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path config_dir() const { return dir_ / "config"; }
    fs::path dist_dir() const { return dir_ / "resources" / "sidecar" / "dist"; }
    fs::path pid_file() const { return dir_ / "pids"; }
    fs::path runtime_log() const { return config_dir() / "sidecar-runtime.log"; }
    std::uint16_t port() const { return port_; }
    framework::AppHandle handle() const { return app_->handle(); }
    orvanta_test::HeadlessApp& app() { return *app_; }

    // Installs the sidecar binary the supervisor will find: launch n runs commands[n - 1], and
    // the last command again for every launch after them. It passes the probe like a sound
    // binary and notes every launched process id.
    void install_sidecar(const std::vector<std::string>& commands) {
        std::ostringstream script;
        script << "#!/bin/sh\n"
               << "if [ \"$TOLVI_SIDECAR_PROBE\" = 1 ]; then echo PROBE_OK; exit 0; fi\n"
               << "echo $$ >> " << quoted(pid_file()) << "\n"
               << "n=$(wc -l < " << quoted(pid_file()) << ")\n"
               << "case \"$n\" in\n";
        for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
            script << "  " << i + 1 << ") exec " << commands[i] << " ;;\n";
        }
        script << "  *) exec " << commands.back() << " ;;\nesac\n";
        write_executable(dist_dir() / "tolvi-sidecar", script.str());
    }

    static void write_executable(const fs::path& path, const std::string& text,
                                 mode_t mode = 0755) {
        orvanta_test::write_file(path, text, mode);
    }

    // A process on the sidecar's port that this host did not launch, as a crashed earlier run
    // would leave behind. Returns once it listens.
    pid_t start_orphan(const std::string& args,
                       std::optional<std::string> token = std::nullopt) {
        platform::SpawnOptions options;
        options.program = LIFECYCLE_FIXTURE_BIN;
        std::istringstream words(args);
        for (std::string word; words >> word;) options.args.push_back(word);
        options.env = {{"TOLVI_SIDECAR_PORT", std::to_string(port_)},
                       {"TOLVI_SIDECAR_TOKEN", token ? *token : sidecar::sidecar_token()}};
        options.stdout_ = platform::Stdio::pipe();
        auto child = platform::spawn(options);
        EXPECT_TRUE(child.has_value()) << child.error();
        if (!child) return -1;
        // The fixture prints LISTENING once its socket is bound.
        std::string seen;
        char buffer[64];
        while (seen.find("LISTENING") == std::string::npos) {
            const auto n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer);
            if (n <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_NE(seen.find("LISTENING"), std::string::npos) << "the orphan did not listen";
        const pid_t pid = child->pid();
        orphans_.push_back(std::move(*child));
        return pid;
    }
    platform::Child& orphan(std::size_t i = 0) { return orphans_.at(i); }

    std::vector<LogLine> logs(std::string_view needle) {
        std::vector<LogLine> out;
        for (auto& line : sink_->lines()) {
            if (line.message.find(needle) != std::string::npos) out.push_back(std::move(line));
        }
        return out;
    }
    bool logged(std::string_view needle) { return !logs(needle).empty(); }

    // The nth line (from 1) that contains the needle, once it has come.
    std::optional<LogLine> wait_for_log(std::string_view needle, Clock::duration timeout,
                                        std::size_t nth = 1) {
        std::optional<LogLine> found;
        eventually(
            [&] {
                auto lines = logs(needle);
                if (lines.size() >= nth) found = lines[nth - 1];
                return found.has_value();
            },
            timeout);
        return found;
    }

    std::vector<framework::Json> health_events() {
        std::vector<framework::Json> out;
        for (const auto& event : app_->backend->events()) {
            if (event.event == kHealthEvent) out.push_back(event.payload);
        }
        return out;
    }

    // The nth health event (from 1), and roughly when it came.
    std::optional<SeenEvent> wait_for_health_event(Clock::duration timeout, std::size_t nth = 1) {
        std::optional<SeenEvent> found;
        eventually(
            [&] {
                auto events = health_events();
                if (events.size() >= nth) found = SeenEvent{events[nth - 1], Clock::now()};
                return found.has_value();
            },
            timeout);
        return found;
    }

    static std::optional<pid_t> held_pid() {
        return sidecar::SIDECAR_PROCESS().with(
            [](std::optional<platform::Child>& slot) -> std::optional<pid_t> {
                if (!slot) return std::nullopt;
                return slot->pid();
            });
    }

    std::vector<pid_t> launched_pids() {
        std::vector<pid_t> pids;
        std::istringstream in(read_text(pid_file()));
        for (pid_t pid; in >> pid;) pids.push_back(pid);
        return pids;
    }

private:
    // Every sidecar this test's supervisor launched and that still runs; a pid is only
    // signalled when its environment names this test's configuration directory.
    void kill_launched() {
        const std::string mark = "TOLVI_CONFIG_DIR=" + config_dir().string();
        for (const pid_t pid : launched_pids()) {
            std::string environ = read_text("/proc/" + std::to_string(pid) + "/environ");
            for (char& c : environ) {
                if (c == '\0') c = '\n';
            }
            if (environ.find(mark + "\n") != std::string::npos) ::kill(pid, SIGKILL);
        }
    }

    fs::path dir_;
    std::uint16_t port_ = 0;
    std::shared_ptr<TimedSink> sink_;
    std::optional<orvanta_test::HeadlessApp> app_;
    std::vector<platform::Child> orphans_;
};

}  // namespace lifecycle_test
