/*
 * Tests for the sidecar telemetry. Each event is appended as a timestamped, kind-tagged line to
 * sidecar-runtime.log in the configuration directory. It is also kept in a diagnostics snapshot
 * and echoed to the sidecar log target. Health transitions and exit codes update counters and
 * fields in that snapshot. With no configuration directory, events stay in memory. The snapshot
 * has a fixed set of keys with null or zero defaults.
 */
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"

namespace {

using namespace launch_test;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;

// Group 1 is the local timestamp with milliseconds, group 2 the event kind (lowercase letters and
// underscores), and group 3 the rest of the line as the message.
const std::regex kLine(R"(\[(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\] \[([a-z_]+)\] (.*))");

// The buffer of 16 holds the ten characters of YYYY-MM-DD plus the terminating NUL.
std::string local_date() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return text;
}

// Splits on newlines. A final fragment with no newline gets a marker appended, so its message no
// longer compares equal. For example, "a\nb" gives {"a", "b<no line end>"}, "a\n" gives {"a"}, and
// an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<no line end>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(SidecarTelemetry, TimestampIsLocalTimeWithMilliseconds) {
    const std::string stamp = sidecar::telemetry_timestamp();
    // 23 is 10 for the date, 1 for the space, 8 for the time, 1 for the dot and 3 for the
    // milliseconds.
    EXPECT_EQ(stamp.size(), 23u);
    EXPECT_TRUE(
        std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")))
        << stamp;
}

TEST(SidecarTelemetry, FirstEventCreatesTheDirectoryAndTheLog) {
    TempDir dir;
    // Neither nested directory exists yet, so the first event has to create both.
    const auto config = dir / "a" / "b";
    ScopedEnv env("TOLVI_CONFIG_DIR", config.string());
    // The date is read both before and after the events, so a run that crosses midnight still
    // passes.
    const std::string date_before = local_date();

    sidecar::record_sidecar_event("health", "first");
    sidecar::record_sidecar_event("health", "second");

    // Two lines show that the second event was appended and did not overwrite the first.
    const auto lines = lines_of(read_file(config / "sidecar-runtime.log"));
    ASSERT_EQ(lines.size(), 2u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, kLine)) << lines[0];
    EXPECT_TRUE(m[1].str().starts_with(date_before) || m[1].str().starts_with(local_date()));
    EXPECT_EQ(m[2].str(), "health");
    EXPECT_EQ(m[3].str(), "first");
    ASSERT_TRUE(std::regex_match(lines[1], m, kLine)) << lines[1];
    EXPECT_EQ(m[3].str(), "second");
}

TEST(SidecarTelemetry, ErrorKindsSetLastErrorToTheMessageAlone) {
    TempDir dir;
    ScopedEnv env("TOLVI_CONFIG_DIR", dir.path().string());
    struct Case {
        const char* kind;
        const char* message;
        bool sets_error;
    };
    // Only spawn_error and fatal set lastError. The expected value carries over from case to case.
    // After the health case, lastError is still the spawn_error message, and after the probe case
    // it is still the fatal message.
    const Case cases[] = {
        {"spawn_error", "Failed to spawn x (args []): boom", true},
        {"health", "sidecar healthy", false},
        {"fatal", "max restarts (3) reached: process exited", true},
        {"spawn", "attempt #1", false},
        {"probe", "SEA binary probe OK: /x", false},
    };
    std::string last_error;
    for (const auto& c : cases) {
        // The capture is scoped to one iteration, so each pass sees only the echo of its own
        // event.
        platform::logging::ScopedCapture capture;
        sidecar::record_sidecar_event(c.kind, c.message);
        if (c.sets_error) last_error = c.message;
        const auto d = sidecar::diagnostics();
        const std::string event = d["lastEvent"].get<std::string>();
        std::smatch m;
        ASSERT_TRUE(std::regex_match(event, m, kLine)) << event;
        EXPECT_EQ(m[2].str(), c.kind);
        EXPECT_EQ(m[3].str(), c.message);
        // A null lastError compares as the empty string.
        EXPECT_EQ(d["lastError"].is_null() ? std::string() : d["lastError"].get<std::string>(),
                  last_error)
            << c.kind;
        // The line is echoed, whole, to the supervisor's log target.
        const auto echoed = capture.sink().matching("[runtime-telemetry] ");
        ASSERT_EQ(echoed.size(), 1u);
        EXPECT_EQ(echoed[0].message, "[runtime-telemetry] " + event);
        EXPECT_EQ(echoed[0].level, spdlog::level::info);
        EXPECT_EQ(echoed[0].target, "tolvi_desktop_lib::tolvi_bridge::sidecar");
    }
    // Every kind, error or not, writes one line to the file, so the file holds five lines.
    EXPECT_EQ(lines_of(read_file(dir / "sidecar-runtime.log")).size(), std::size(cases));
}

TEST(SidecarTelemetry, HealthTransitionsAndExitCodes) {
    TempDir dir;
    ScopedEnv env("TOLVI_CONFIG_DIR", dir.path().string());
    // Two healthy transitions and one unhealthy one should give counters of 2 and 1. lastHealth
    // follows the most recent transition.
    sidecar::record_health_transition(true, "startup probe");
    sidecar::record_health_transition(false, "process exited");
    sidecar::record_health_transition(true, "http health check");
    sidecar::record_exit_code(-1);

    const auto d = sidecar::diagnostics();
    EXPECT_EQ(d["healthyTransitions"], 2);
    EXPECT_EQ(d["unhealthyTransitions"], 1);
    EXPECT_EQ(d["lastHealth"], "ok");
    EXPECT_EQ(d["lastExitCode"], -1);

    const auto lines = lines_of(read_file(dir / "sidecar-runtime.log"));
    ASSERT_EQ(lines.size(), 4u);
    // An unhealthy line joins its reason to the fixed text with a spaced dash. A healthy line
    // drops its reason.
    const char* expected[][2] = {{"health", "sidecar healthy"},
                                 {"health", "sidecar unhealthy — process exited"},
                                 {"health", "sidecar healthy"},
                                 {"exit", "sidecar exited with code -1"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, kLine)) << lines[i];
        EXPECT_EQ(m[2].str(), expected[i][0]);
        EXPECT_EQ(m[3].str(), expected[i][1]);
    }
    // After an unhealthy transition, lastHealth reads "degraded" rather than a negative of "ok".
    sidecar::record_health_transition(false, "http health check failed");
    EXPECT_EQ(sidecar::diagnostics()["lastHealth"], "degraded");
}

TEST(SidecarTelemetry, WithoutAConfigurationDirectoryEventsStayInMemory) {
    TempDir dir;
    // Unsetting both variables and moving into an empty directory means any file written under the
    // working directory would show up in the emptiness check.
    ScopedEnv config("TOLVI_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    platform::logging::ScopedCapture capture;

    sidecar::record_sidecar_event("health", "sidecar healthy");
    // The working directory is restored before any assertion can return early, so the process is
    // not left inside a directory that TempDir removes.
    fs::current_path(old_cwd);

    EXPECT_TRUE(fs::is_empty(dir.path()));
    const auto event = sidecar::diagnostics()["lastEvent"].get<std::string>();
    EXPECT_TRUE(event.ends_with("] [health] sidecar healthy")) << event;
    EXPECT_EQ(capture.sink().matching("[runtime-telemetry] ").size(), 1u);
}

TEST(SidecarDiagnostics, BeforeAnyLaunchAllSixteenKeysInAlphabeticalOrder) {
    // The port comes from the environment, so the snapshot reports 4567 while every other field is
    // at its default.
    ScopedEnv port("TOLVI_SIDECAR_PORT", std::string("4567"));
    const auto d = sidecar::diagnostics();
    std::vector<std::string> keys;
    for (const auto& [key, value] : d.items()) keys.push_back(key);
    const std::vector<std::string> expected = {"args",
                                               "configDir",
                                               "cwd",
                                               "exe",
                                               "healthyTransitions",
                                               "lastError",
                                               "lastEvent",
                                               "lastExitCode",
                                               "lastHealth",
                                               "logPath",
                                               "pid",
                                               "port",
                                               "runtime",
                                               "spawnAttempts",
                                               "tokenLength",
                                               "unhealthyTransitions"};
    EXPECT_EQ(keys, expected);
    // The exact dump pins both the key order and every default value: null for unset fields, an
    // empty array for args, and zero for the counters.
    EXPECT_EQ(d.dump(),
              R"({"args":[],"configDir":null,"cwd":null,"exe":null,"healthyTransitions":0,)"
              R"("lastError":null,"lastEvent":null,"lastExitCode":null,"lastHealth":null,)"
              R"("logPath":null,"pid":null,"port":4567,"runtime":null,"spawnAttempts":0,)"
              R"("tokenLength":null,"unhealthyTransitions":0})");
}

}  // namespace
