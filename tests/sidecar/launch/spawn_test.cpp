/*
 * Tests the sidecar launcher. It covers the runtime label taken from the program path, the text
 * form of the argument list, and the environment and working directory a launched script sees. It
 * also covers the shared runtime log under the configuration directory and the diagnostics record
 * after success, failure and an unopenable log. Each launch runs a small shell script written into
 * a temp directory, with TOLVI_CONFIG_DIR and HOME set or cleared through ScopedEnv.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"
#include "testing/log_capture.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace {

using namespace launch_test;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;

// Prints what a sidecar would see of its launch, on both output streams.
const char* kEnvScript =
    R"(echo "out port=$TOLVI_SIDECAR_PORT token=$TOLVI_SIDECAR_TOKEN runtime=$TOLVI_SIDECAR_RUNTIME inherited=$ORVANTA_LAUNCH_INHERITED"
echo "out cwd=$(pwd -P) args=$*"
echo "err $1" >&2
)";

// Waits for the launched child and returns its status. A failed launch or wait records a test
// failure and yields a default ExitStatus.
platform::ExitStatus run_to_end(std::expected<platform::Child, std::string> child) {
    EXPECT_TRUE(child.has_value()) << child.error();
    if (!child) return {};
    auto status = child->wait();
    EXPECT_TRUE(status.has_value());
    return status ? *status : platform::ExitStatus{};
}

TEST(SidecarLaunch, RuntimeLabelFollowsTheLowerCasedProgram) {
    // In these cases every spelling of tolvi-sidecar, in any letter case and with .exe, gives sea.
    // The underscore form, node itself and an empty path give node.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/app/sidecar/dist/tolvi-sidecar", "sea"},
        {"/opt/app/TOLVI-Sidecar", "sea"},
        {"C:/x/Tolvi-SideCar.exe", "sea"},
        {"node", "node"},
        {"/usr/local/bin/node", "node"},
        {"tolvi_sidecar", "node"},
        {"", "node"},
    };
    for (const auto& [program, label] : cases)
        EXPECT_EQ(sidecar::runtime_label(program), label) << program;
}

TEST(SidecarLaunch, ArgumentListIsQuotedAndEscaped) {
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{}, "[]"},
        {{"server.mjs"}, R"(["server.mjs"])"},
        {{"--import", "tsx", "/a b/server.ts"}, R"(["--import", "tsx", "/a b/server.ts"])"},
        {{"q\"uote", "back\\slash", "line\nend\ttab"},
         R"(["q\"uote", "back\\slash", "line\nend\ttab"])"},
        {{std::string("\x01"), "caf\xC3\xA9"}, "[\"\\u{1}\", \"caf\xC3\xA9\"]"},
    };
    for (const auto& [args, text] : cases) EXPECT_EQ(sidecar::format_arg_list(args), text);
}

TEST(SidecarLaunch, SidecarSeesPortTokenLabelAndInheritedEnvironment) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", (dir / "config").string());
    ScopedEnv inherited("ORVANTA_LAUNCH_INHERITED", std::string("yes"));
    fs::create_directories(dir / "work");
    const auto cwd = fs::canonical(dir / "work");
    const std::pair<const char*, const char*> programs[] = {{"tolvi-sidecar", "sea"},
                                                            {"server-runner", "node"}};
    for (const auto& [name, label] : programs) {
        write_script(dir / name, kEnvScript);
        const auto status =
            run_to_end(sidecar::spawn_sidecar_runtime((dir / name).string(), {name, "b"}, cwd));
        EXPECT_TRUE(status.success());
        // Output from both streams of the script is expected in sidecar-runtime.log inside
        // TOLVI_CONFIG_DIR.
        const std::string log = read_file(dir / "config" / "sidecar-runtime.log");
        // The script echoes the three TOLVI_SIDECAR_ variables, so they must match the
        // process-wide port, the token and the label expected for this program name.
        const std::string expected = "out port=" + std::to_string(sidecar::sidecar_port()) +
                                     " token=" + sidecar::sidecar_token() + " runtime=" + label +
                                     " inherited=yes\n";
        EXPECT_NE(log.find(expected), std::string::npos) << log;
        EXPECT_NE(log.find("out cwd=" + cwd.string() + " args=" + name + " b\n"), std::string::npos)
            << log;
        // diagnostics() reflects the latest launch, so the label changes between the two rounds of
        // the loop.
        EXPECT_EQ(sidecar::diagnostics()["runtime"], label);
    }
}

TEST(SidecarLaunch, BothStreamsOfTwoLaunchesAppendToTheOneLog) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    write_script(dir / "tolvi-sidecar", kEnvScript);
    for (const char* run : {"first", "second"}) {
        run_to_end(
            sidecar::spawn_sidecar_runtime((dir / "tolvi-sidecar").string(), {run}, dir.path()));
    }
    const std::string log = read_file(dir / "sidecar-runtime.log");
    for (const char* needle :
         {"[spawn] attempt #1 ", "err first\n", "[spawn] attempt #2 ", "err second\n"}) {
        const auto at = log.find(needle);
        ASSERT_NE(at, std::string::npos) << needle << "\n" << log;
    }
    // The first run's stderr must land before the second attempt header, so the two launches
    // append in order rather than overwrite.
    EXPECT_LT(log.find("err first\n"), log.find("[spawn] attempt #2 "));
    EXPECT_LT(log.find("[spawn] attempt #1 "), log.find("err first\n"));
    EXPECT_LT(log.find("[spawn] attempt #2 "), log.find("err second\n"));
    EXPECT_EQ(sidecar::diagnostics()["spawnAttempts"], 2);
}

TEST(SidecarLaunch, SpawnRecordHasItsExactFormat) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    write_script(dir / "runner", "exit 0\n");
    fs::create_directory(dir / "cw\"d");
    const std::string program = (dir / "runner").string();
    run_to_end(sidecar::spawn_sidecar_runtime(program, {"a b", "q\"x"}, dir / "cw\"d"));

    // Paths are written in a quoted Some(...) form with inner quotes escaped, as the cwd
    // containing a double quote shows, and token_len gives the token's length of 48.
    const std::string expected =
        "attempt #1 exe=" + program + R"( args=["a b", "q\"x"] cwd=Some(")" + dir.path().string() +
        R"(/cw\"d") port=)" + std::to_string(sidecar::sidecar_port()) +
        " runtime=node config_dir=Some(\"" + dir.path().string() + "\") log=Some(\"" +
        (dir / "sidecar-runtime.log").string() + "\") token_len=48";
    const std::string log = read_file(dir / "sidecar-runtime.log");
    const std::string first_line = log.substr(0, log.find('\n'));
    // The line starts with a bracketed timestamp filling positions 0 to 23, with the closing
    // bracket at 24, so at least 25 characters are needed.
    ASSERT_GE(first_line.size(), 25u);
    EXPECT_EQ(first_line.substr(0, 1), "[");
    EXPECT_EQ(first_line.substr(24), "] [spawn] " + expected);
}

TEST(SidecarLaunch, WithoutAConfigurationDirectoryTheTextsAreNoneAndOutputIsDiscarded) {
    TempDir dir;
    // With neither TOLVI_CONFIG_DIR nor HOME set there is no configuration directory, so the
    // record shows None for it and for the log.
    ScopedEnv config("TOLVI_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    write_script(dir / "runner", "echo should-go-nowhere; echo nor-this >&2\n");
    platform::logging::ScopedCapture capture;
    run_to_end(sidecar::spawn_sidecar_runtime((dir / "runner").string(), {}, dir.path()));

    const auto records = capture.sink().matching("[spawn] attempt #1 ");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].message.ends_with(" args=[] cwd=Some(\"" + dir.path().string() +
                                             "\") port=" + std::to_string(sidecar::sidecar_port()) +
                                             " runtime=node config_dir=None log=None token_len=48"))
        << records[0].message;
    const auto d = sidecar::diagnostics();
    EXPECT_TRUE(d["configDir"].is_null());
    EXPECT_TRUE(d["logPath"].is_null());
    EXPECT_EQ(d["tokenLength"], 48);
    // Only the script itself is in the folder: nothing was written anywhere near it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(SidecarLaunch, MissingProgramIsCountedDescribedAndReportedShort) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    // Stale values are planted first so the test can see a failed launch clear pid and
    // lastExitCode and replace lastError.
    sidecar::DIAGNOSTICS().with([](sidecar::SidecarDiagnostics& d) {
        d.pid = 4242;
        d.lastExitCode = 7;
        d.lastError = "an old error";
    });
    const std::string program = (dir / "no-such" / "tolvi-sidecar").string();

    auto result = sidecar::spawn_sidecar_runtime(program, {"--flag"}, dir.path());
    ASSERT_FALSE(result.has_value());
    // The returned error is the short form; the diagnostics keep a longer text that adds the
    // argument list.
    EXPECT_EQ(result.error(),
              "Failed to spawn " + program + ": No such file or directory (os error 2)");

    const auto d = sidecar::diagnostics();
    EXPECT_EQ(d["spawnAttempts"], 1);
    EXPECT_TRUE(d["pid"].is_null());
    EXPECT_TRUE(d["lastExitCode"].is_null());
    const std::string long_text = "Failed to spawn " + program +
                                  R"( (args ["--flag"]): No such file or directory (os error 2))";
    EXPECT_EQ(d["lastError"], long_text);
    // lastEvent carries the same long text after a timestamp and the spawn_error tag.
    EXPECT_TRUE(d["lastEvent"].get<std::string>().ends_with("] [spawn_error] " + long_text));
    EXPECT_EQ(d["exe"], program);
    EXPECT_EQ(d["args"], framework::Json::array({"--flag"}));
    EXPECT_EQ(d["cwd"], dir.path().string());
    EXPECT_EQ(d["configDir"], dir.path().string());
    EXPECT_EQ(d["logPath"], (dir / "sidecar-runtime.log").string());
    // The label is sea because the missing program is named tolvi-sidecar, even though it never
    // started.
    EXPECT_EQ(d["runtime"], "sea");
    EXPECT_EQ(d["tokenLength"], 48);
}

TEST(SidecarLaunch, UnopenableLogIsWarnedAboutAndTheLaunchGoesOn) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    // A directory where the log should be: neither the telemetry nor the output can be written.
    fs::create_directory(dir / "sidecar-runtime.log");
    write_script(dir / "runner", "echo lost\n");
    platform::logging::ScopedCapture capture;

    const auto status =
        run_to_end(sidecar::spawn_sidecar_runtime((dir / "runner").string(), {}, dir.path()));
    // The child still runs and exits 0 with its output unwritten, and exactly one warning names
    // the path with the system's text for EISDIR.
    EXPECT_TRUE(status.success());
    const auto warnings = capture.sink().matching("[runtime] Cannot open sidecar log ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].message, "[runtime] Cannot open sidecar log \"" +
                                       (dir / "sidecar-runtime.log").string() +
                                       "\": Is a directory (os error 21)");
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
}

}  // namespace
