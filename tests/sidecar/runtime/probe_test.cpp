/*
 * Tests probe_binary, which runs a sidecar binary and classifies it as Healthy, Broken or
 * Transient. The verdict rests on whether PROBE_OK appears on standard output; exit status and
 * standard error don't count. A binary that cannot be run, or that overruns the time limit, is
 * Transient. The reading must keep up with output of any length. The other tests check the log
 * line each verdict leaves, read through a ScopedCapture.
 */
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "sidecar/runtime/support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace {

using namespace runtime_test;
namespace sc = tolvi_desktop_lib::tolvi_bridge::sidecar;
using sc::ProbeOutcome;

// One row of the outcome table: the script body, whether it gets the executable bit, and the
// expected verdict.
struct ProbeCase {
    const char* name;
    std::string body;
    bool executable;
    ProbeOutcome expected;
};

TEST(RuntimeProbe, OutcomeFollowsTheOutputNotTheExitStatus) {
    IsolatedTelemetry telemetry;
    // In the chunk case, 252 x's put PROBE_OK at bytes 253 to 260, across the first 256-byte read.
    // The long banner is 1200 lines of 81 bytes, 97,200 in all.
    const ProbeCase cases[] = {
        {"ok and failing status", "echo PROBE_OK\nexit 3\n", true, ProbeOutcome::Healthy},
        {"silent success", "exit 0\n", true, ProbeOutcome::Broken},
        {"ok in the middle", "printf 'starting PROBE_OK done'\nexit 1\n", true,
         ProbeOutcome::Healthy},
        {"ok only on standard error", "echo PROBE_OK >&2\n", true, ProbeOutcome::Broken},
        {"ok only in probe mode", "[ \"$TOLVI_SIDECAR_PROBE\" = 1 ] && echo PROBE_OK\n", true,
         ProbeOutcome::Healthy},
        // Straddles the 256-byte read size.
        {"ok across a chunk boundary",
         "i=0\nwhile [ $i -lt 252 ]; do printf x; i=$((i+1)); done\necho PROBE_OK\n", true,
         ProbeOutcome::Healthy},
        // More than a pipe holds, so the probe must read while the binary runs.
        {"ok after a long banner",
         "i=0\nwhile [ $i -lt 1200 ]; do echo "
         "'................................................................................';"
         " i=$((i+1)); done\necho PROBE_OK\n",
         true, ProbeOutcome::Healthy},
        // Far more than one look at the pipe took before: everything is read while it runs.
        {"ok after 8 MiB", "head -c 8388608 /dev/zero | tr '\\0' x\necho PROBE_OK\n", true,
         ProbeOutcome::Healthy},
        {"not executable", "echo PROBE_OK\n", false, ProbeOutcome::Transient},
    };
    for (const auto& c : cases) {
        TempDir root;
        const auto binary = root / "tolvi-sidecar";
        write_script(binary, c.body, c.executable);
        // Verdicts are compared through to_string, so a mismatch prints their names.
        EXPECT_EQ(sc::to_string(sc::probe_binary(binary.string())), sc::to_string(c.expected))
            << c.name;
    }
}

TEST(RuntimeProbe, MissingBinaryIsTransientAndSaysWhy) {
    IsolatedTelemetry telemetry;
    TempDir root;
    platform::logging::ScopedCapture capture;
    const auto binary = (root / "tolvi-sidecar").string();
    EXPECT_EQ(sc::probe_binary(binary), ProbeOutcome::Transient);
    // The warning must carry the quoted path followed by a colon and a space, and be logged at
    // warn level.
    const auto said = capture.sink().matching("[runtime] Cannot execute SEA binary ");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].message.find(sc::quoted_text(binary) + ": "), std::string::npos);
    EXPECT_EQ(said[0].level, spdlog::level::warn);
}

TEST(RuntimeProbe, BrokenVerdictLogsStatusAndOutput) {
    IsolatedTelemetry telemetry;
    TempDir root;
    const auto binary = root / "tolvi-sidecar";
    write_script(binary, "printf 'a\\377b\\n'\nexit 4\n");
    platform::logging::ScopedCapture capture;
    ASSERT_EQ(sc::probe_binary(binary.string()), ProbeOutcome::Broken);
    const auto said = capture.sink().matching("[runtime] SEA binary at ");
    ASSERT_EQ(said.size(), 1u);
    // Byte 0377 is not valid UTF-8, so the log shows it as U+FFFD (EF BF BD); the newline appears
    // escaped as \n, and the exit status is named.
    EXPECT_EQ(said[0].message, "[runtime] SEA binary at " + sc::quoted_text(binary.string()) +
                                   " probe Broken (exit 4, stdout: \"a\xEF\xBF\xBD"
                                   "b\\n\")");
}

TEST(RuntimeProbe, BrokenVerdictOfAChattyBinaryKeepsTheStartAndTheEndOfItsOutput) {
    IsolatedTelemetry telemetry;
    TempDir root;
    const auto binary = root / "tolvi-sidecar";
    // FIRST and LAST, 9 bytes together, frame 8 MiB of x so the kept head and tail can be
    // recognised in the log.
    write_script(binary,
                 "printf FIRST\nhead -c 8388608 /dev/zero | tr '\\0' x\nprintf LAST\nexit 2\n");
    platform::logging::ScopedCapture capture;
    ASSERT_EQ(sc::probe_binary(binary.string()), ProbeOutcome::Broken);
    const auto said = capture.sink().matching("[runtime] SEA binary at ");
    ASSERT_EQ(said.size(), 1u);
    const std::string& message = said[0].message;
    EXPECT_NE(message.find(" probe Broken (exit 2, stdout: \"FIRSTxxx"), std::string::npos);
    EXPECT_TRUE(message.ends_with("xxxLAST\")")) << message.substr(message.size() - 80);
    // 8 MiB + 9 bytes were printed; 128 KiB of them are kept.
    EXPECT_NE(
        message.find("[... " + std::to_string(8388608 + 9 - 2 * 65536) + " bytes left out ...]"),
        std::string::npos);
    // The whole line stays below 140 KiB, though over 8 MiB were printed.
    EXPECT_LT(message.size(), 140u * 1024);
}

TEST(RuntimeProbe, HealthyVerdictIsLogged) {
    IsolatedTelemetry telemetry;
    TempDir root;
    const auto binary = root / "tolvi-sidecar";
    write_script(binary, "echo PROBE_OK\n");
    platform::logging::ScopedCapture capture;
    ASSERT_EQ(sc::probe_binary(binary.string()), ProbeOutcome::Healthy);
    EXPECT_EQ(capture.sink()
                  .matching("[runtime] SEA binary probe OK: " + sc::quoted_text(binary.string()))
                  .size(),
              1u);
}

TEST(RuntimeProbe, OverrunningBinaryIsKilledAndReaped) {
    IsolatedTelemetry telemetry;
    TempDir root;
    const auto binary = root / "tolvi-sidecar";
    const auto pid_file = root / "pid";
    // exec makes the recorded shell id the id of sleep itself, so the checks below look at the
    // very process the probe had to kill.
    write_script(binary, "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 30\n");
    platform::logging::ScopedCapture capture;

    // The verdict must come after at least 4 s and in under 20 s, well before the script's 30 s
    // sleep would end.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sc::probe_binary(binary.string()), ProbeOutcome::Transient);
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_GE(took, std::chrono::seconds(4));
    EXPECT_LT(took, std::chrono::seconds(20));
    const pid_t pid = std::stoi(read_file(pid_file));
    // Reaped: the id no longer names any process, not even a zombie.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(
        capture.sink()
            .matching("[runtime] SEA binary probe timed out: " + sc::quoted_text(binary.string()))
            .size(),
        1u);
}

}  // namespace
