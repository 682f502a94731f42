/*
 * Checks how resolving the runtime treats the marker file beside a sidecar binary. A probe whose
 * output lacks PROBE_OK writes the marker. A marker at least as new as the binary makes resolving
 * skip the binary without running it, while a strictly older marker is stale and the binary is
 * probed again. A healthy probe deletes the marker. Each test builds a ProbedRoot, whose script
 * leaves a `ran` file so the test can tell whether the binary was executed, and counts the log
 * lines resolving emits through a ScopedCapture.
 */
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "sidecar/runtime/support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"

namespace {

using namespace runtime_test;
namespace sc = tolvi_desktop_lib::tolvi_bridge::sidecar;

// Fixed base time in seconds; binary and marker times are set relative to it so their order never
// depends on the real clock.
constexpr time_t kBase = 1'700'000'000;

// A binary in its own root that leaves a trace each time it runs.
struct ProbedRoot {
    TempDir root;
    fs::path binary = root / "tolvi-sidecar";
    // Where resolving records a failed probe; tests read it, backdate it or replace it with a
    // link.
    fs::path marker = root / "tolvi-sidecar.broken";
    // Created empty by every run of the script, so its presence means the binary was executed
    // since the last forget_runs.
    fs::path ran = root / "ran";

    void binary_prints(const std::string& output) {
        // The script first creates `ran`, then prints output as its printf format inside single
        // quotes, so output must hold no single quote or percent sign.
        write_script(binary, ": > '" + ran.string() + "'\nprintf '" + output + "'\n");
    }
    bool has_run() const { return fs::exists(ran); }
    void forget_runs() const { fs::remove(ran); }
    std::optional<sc::RuntimeKind> resolve() const {
        return sc::resolve_runtime(root.path(), binary);
    }
};

// How many captured log records the sink's matching finds for text; the tests expect exactly one
// per message.
std::size_t said(platform::logging::ScopedCapture& capture, const std::string& text) {
    return capture.sink().matching(text).size();
}

TEST(RuntimeMarker, BrokenProbeWritesTheMarker) {
    IsolatedTelemetry telemetry;
    ProbedRoot r;
    // An empty output lacks PROBE_OK, so the probe's verdict is Broken and the marker gets
    // written.
    r.binary_prints("");
    platform::logging::ScopedCapture capture;

    EXPECT_FALSE(r.resolve().has_value());

    // The marker holds exactly this line, newline included.
    EXPECT_EQ(read_file(r.marker), "probe-failed\n");
    EXPECT_EQ(said(capture, "[runtime] SEA binary unhealthy; falling through to Node.js fallback"),
              1u);
    EXPECT_EQ(said(capture, "SEA binary probe FAILED — falling through: " + r.binary.string()), 1u);
    EXPECT_EQ(said(capture, "marked SEA binary broken: " + r.marker.string()), 1u);
}

TEST(RuntimeMarker, BrokenThenSkippedThenReplacedAndHealthy) {
    IsolatedTelemetry telemetry;
    ProbedRoot r;
    r.binary_prints("");
    // The binary is pinned at kBase so the marker, set below to kBase + 10, is newer and therefore
    // counts as current.
    set_mtime(r.binary, kBase, 0);
    ASSERT_FALSE(r.resolve().has_value());
    ASSERT_TRUE(fs::exists(r.marker));
    // The failing probe wrote the marker with the real current time; pinning it to kBase + 10
    // keeps it newer than the binary whatever the clock says.
    set_mtime(r.marker, kBase + 10, 0);
    // Clears the trace of the failing probe, so has_run below shows only whether the skip ran the
    // binary.
    r.forget_runs();

    {
        platform::logging::ScopedCapture capture;
        EXPECT_FALSE(r.resolve().has_value());
        EXPECT_FALSE(r.has_run());
        EXPECT_EQ(said(capture,
                       "[runtime] SEA binary previously failed its probe; skipping to "
                       "Node.js fallback"),
                  1u);
        EXPECT_EQ(
            said(capture, "SEA binary marked broken — skipping execution: " + r.binary.string()),
            1u);
    }

    // Rewriting the binary and giving it kBase + 11, one second after the marker, makes the marker
    // stale, so the binary is probed again and now passes.
    r.binary_prints("PROBE_OK");
    set_mtime(r.binary, kBase + 11, 0);
    platform::logging::ScopedCapture capture;
    const auto found = r.resolve();

    EXPECT_TRUE(r.has_run());
    ASSERT_TRUE(found.has_value());
    const auto* sea = std::get_if<sc::SeaBinary>(&*found);
    ASSERT_NE(sea, nullptr);
    EXPECT_EQ(sea->exe, r.binary.string());
    EXPECT_EQ(sea->cwd, r.root.path());
    // symlink_status is used so that even a link left at the marker path would fail this check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(r.marker)));
    EXPECT_EQ(said(capture,
                   "[runtime] Found healthy SEA binary at " + sc::quoted_text(r.binary.string())),
              1u);
    EXPECT_EQ(said(capture, "SEA binary probe OK: " + r.binary.string()), 1u);
}

TEST(RuntimeMarker, OnlyAStrictlyOlderMarkerIsStale) {
    IsolatedTelemetry telemetry;
    struct Case {
        const char* name;
        time_t marker_sec;
        long marker_nsec;
        bool probed;
    } const cases[] = {
        {"older by seconds", kBase - 5, 500, true},
        {"older within the same second", kBase, 499, true},
        {"same time", kBase, 500, false},
        {"newer within the same second", kBase, 501, false},
        {"newer by seconds", kBase + 5, 0, false},
    };
    // The binary's time is kBase s + 500 ns and times compare to the nanosecond. So 499 ns in the
    // same second is older and probed, while 500 ns and any later time count as current and are
    // skipped.
    for (const auto& c : cases) {
        ProbedRoot r;
        r.binary_prints("PROBE_OK");
        // The marker is written before both times are set, since writing it afterwards would move
        // its time again.
        write_file(r.marker, "probe-failed\n");
        set_mtime(r.binary, kBase, 500);
        set_mtime(r.marker, c.marker_sec, c.marker_nsec);

        const auto found = r.resolve();

        EXPECT_EQ(r.has_run(), c.probed) << c.name;
        EXPECT_EQ(found.has_value(), c.probed) << c.name;
        // A healthy probe clears the marker; a skip leaves it.
        EXPECT_EQ(fs::exists(r.marker), !c.probed) << c.name;
    }
}

TEST(RuntimeMarker, MarkerWithoutReadableTimeCountsAsCurrent) {
    IsolatedTelemetry telemetry;
    struct Case {
        const char* name;
        const char* link_target;
    } const cases[] = {
        {"dangling link", "missing-file"},
        {"link to itself", "tolvi-sidecar.broken"},
    };
    for (const auto& c : cases) {
        ProbedRoot r;
        r.binary_prints("PROBE_OK");
        // Neither link yields a time: the dangling one points nowhere and the self link loops, so
        // stat fails. Resolving then treats the marker as current, skips the binary and leaves the
        // link in place.
        fs::create_symlink(c.link_target, r.marker);

        EXPECT_FALSE(r.resolve().has_value()) << c.name;
        EXPECT_FALSE(r.has_run()) << c.name;
        EXPECT_TRUE(fs::is_symlink(r.marker)) << c.name;
    }
}

TEST(RuntimeMarker, MarkerIsNeverWrittenThroughALink) {
    IsolatedTelemetry telemetry;
    ProbedRoot r;
    TempDir elsewhere;
    const auto target = elsewhere / "precious";
    write_file(target, "keep me");
    // set_mtime follows the link, so the marker reads as kBase - 100, older than the binary, and
    // the failing probe goes ahead.
    set_mtime(target, kBase - 100, 0);
    fs::create_symlink(target, r.marker);
    r.binary_prints("");
    set_mtime(r.binary, kBase, 0);

    EXPECT_FALSE(r.resolve().has_value());

    EXPECT_TRUE(r.has_run());
    // The Broken verdict calls for a marker, yet the link's target keeps its content.
    EXPECT_EQ(read_file(target), "keep me");
}

void expect_overrun_leaves_marker_alone(bool with_stale_marker) {
    IsolatedTelemetry telemetry;
    ProbedRoot r;
    // exec replaces the shell with sleep, which outlasts the probe's time limit, so the verdict is
    // Transient.
    write_script(r.binary, ": > '" + r.ran.string() + "'\nexec /bin/sleep 30\n");
    set_mtime(r.binary, kBase, 0);
    if (with_stale_marker) {
        write_file(r.marker, "probe-failed\n");
        // Sixty seconds older than the binary, hence stale, so the binary is run despite it.
        set_mtime(r.marker, kBase - 60, 0);
    }
    platform::logging::ScopedCapture capture;

    EXPECT_FALSE(r.resolve().has_value());

    EXPECT_TRUE(r.has_run());
    EXPECT_EQ(said(capture,
                   "[runtime] SEA binary probe inconclusive (transient); re-probing next "
                   "launch"),
              1u);
    EXPECT_EQ(said(capture,
                   "SEA binary probe inconclusive (transient) — will re-probe next "
                   "launch: " +
                       r.binary.string()),
              1u);
    // An inconclusive probe leaves a stale marker exactly as it was: same content, same seconds.
    if (with_stale_marker) {
        EXPECT_EQ(read_file(r.marker), "probe-failed\n");
        EXPECT_EQ(mtime(r.marker).tv_sec, kBase - 60);
    } else {
        // Without an earlier marker, nothing at all appears at the path, not even a link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(r.marker)));
    }
}

TEST(RuntimeMarker, OverrunWritesNoMarker) { expect_overrun_leaves_marker_alone(false); }

TEST(RuntimeMarker, OverrunLeavesAStaleMarkerStale) { expect_overrun_leaves_marker_alone(true); }

}  // namespace
