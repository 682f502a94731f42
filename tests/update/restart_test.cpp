// The restart after an install, in a real process: App::run ends the loop, runs the exit event
// and starts whatever program file is at the program's path now, with the same arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/scratch.hpp"
#include "update_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What a replacement program writes when it runs: "new" and the arguments it was given.
constexpr const char* kNewProgram = "#!/bin/sh\necho \"new $*\" >> \"$RESTART_APP_RECORD\"\n";
// An argument containing a space is passed to the first run and must show up, joined by spaces, on
// every record line, including the restarted program's.
const std::vector<std::string> kArgs = {"--first", "two words"};

// What a test needs of a finished run: its exit status, and standard error, where restart failures
// are reported.
struct Ended {
    platform::ExitStatus status;
    std::string stderr_text;
};

// Each test gets its own copy of the restart_app program in a scratch install directory. It runs
// with the record file and config directory pointed into the same scratch area.
class UpdateRestart : public update_test::UpdateFixture {
  protected:
    void SetUp() override {
        UpdateFixture::SetUp();
        fs::create_directories(program.parent_path());
        fs::create_directories(config_dir);
        // A copy of its own, so that replacing it leaves the build tree alone.
        fs::copy_file(RESTART_APP_BIN, program);
        // The owner needs execute for the first launch; the group and others bits give the usual
        // installed-program mode.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    }

    // Runs the program to its end (and whatever it restarts into).
    std::optional<Ended> run(std::vector<std::pair<std::string, std::string>> env) {
        platform::SpawnOptions options;
        options.program = program.string();
        options.args = kArgs;
        // Added after the test's own mode variables, so every run records to this fixture's file.
        env.emplace_back("RESTART_APP_RECORD", record.string());
        // The updater's runtime log is written under this directory; the install test reads
        // update-runtime.log from here.
        env.emplace_back("TOLVI_CONFIG_DIR", config_dir.string());
        options.env = std::move(env);
        options.stdin_ = platform::Stdio::null();
        // Waits up to 60 seconds, with each captured stream capped at 1 << 20 = 1048576 bytes.
        auto output =
            platform::run_captured(options, {.timeout = 60s, .max_stream_bytes = 1 << 20});
        EXPECT_TRUE(output.has_value()) << output.error();
        // The failure is already reported by the EXPECT above; nullopt lets the caller's ASSERT
        // stop the test.
        if (!output) return std::nullopt;
        return Ended{output->status, output->stderr_text};
    }

    // One line is appended per run, so the full text shows how many runs happened and in what
    // order.
    std::string runs() const { return update_test::read_file(record); }

    // Named like the installed program but inside the scratch directory, so renames over it stay
    // in the test's own tree.
    const fs::path program = dir.path() / "install" / "orvanta";
    const fs::path config_dir = dir.path() / "config";
    const fs::path record = dir.path() / "record";
};

TEST_F(UpdateRestart, StartsTheProgramFileThatIsThereNowWithTheSameArguments) {
    const fs::path replacement = dir.path() / "install" / ".orvanta.new";
    orvanta_test::write_file(replacement, kNewProgram, 0700);

    // replace mode renames the shell script over the copied binary, then asks for a restart, which
    // must start whatever file is at the path now.
    const auto ended = run({{"RESTART_APP_MODE", "replace"},
                            {"RESTART_APP_REPLACEMENT", replacement.string()},
                            {"RESTART_APP_SELF", program.string()}});
    ASSERT_TRUE(ended);
    // Exactly two lines: the old binary ran once, then the script. A second "ran" line would mean
    // the old image came back, and restart_app answers that with status 3.
    EXPECT_EQ(runs(), "ran --first two words\nnew --first two words\n");
    // Success here means the script's exit status is what the test sees at the end.
    EXPECT_TRUE(ended->status.success()) << ended->status.to_string() << ended->stderr_text;
}

TEST_F(UpdateRestart, ProgramFileThatCannotBeRunEndsWithAClearError) {
    const struct {
        const char* name;
        const char* content;  // none: the file is gone
        fs::perms perms;
        const char* reason;
    } cases[] = {
        {"not executable", kNewProgram, fs::perms::owner_read | fs::perms::owner_write,
         "Permission denied"},
        {"removed", nullptr, fs::perms::none, "No such file or directory"},
    };
    // Each case starts from a fresh copy and an empty record, so the previous case's rename or
    // removal does not carry over.
    for (const auto& c : cases) {
        fs::remove(record);
        fs::remove(program);
        fs::copy_file(RESTART_APP_BIN, program);
        fs::permissions(program, fs::perms::owner_all);
        fs::path replacement;
        // With no content, no replacement is written and RESTART_APP_REPLACEMENT is empty, so
        // restart_app removes the program instead of renaming over it.
        if (c.content) {
            replacement = dir.path() / "install" / ".orvanta.new";
            // With only read and write bits, the file renames fine but cannot be executed, so
            // starting it fails with "Permission denied".
            orvanta_test::write_file(replacement, c.content, static_cast<mode_t>(c.perms));
        }
        const auto ended = run({{"RESTART_APP_MODE", "replace"},
                                {"RESTART_APP_REPLACEMENT", replacement.string()},
                                {"RESTART_APP_SELF", program.string()}});
        ASSERT_TRUE(ended) << c.name;
        // The old image is not brought back: it ran once, and nothing ran after it.
        EXPECT_EQ(runs(), "ran --first two words\n") << c.name;
        // A failed start must make the run fail rather than fall back to the old image.
        EXPECT_FALSE(ended->status.success()) << c.name;
        // The message carries the path and the system's error text, which is what tells a missing
        // file from one without execute permission.
        EXPECT_NE(ended->stderr_text.find("cannot restart the application: cannot start " +
                                          program.string() + ": " + c.reason),
                  std::string::npos)
            << c.name << ": " << ended->stderr_text;
    }
}

// In the child, the updater fetches the manifest from the loopback HTTPS server, downloads and
// verifies the script signed with the fixture's key, installs it over the program, and restarts
// into it.
TEST_F(UpdateRestart, InstalledReleaseIsTheProgramThatRunsAfterTheRestart) {
    const std::string release = kNewProgram;
    const std::string newer = orvanta_test::newer_version();
    server.server().Get(
        update_test::kManifestPath, [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(
                update_test::manifest(newer, server.url("/release"), key.sign(release).encoded())
                    .dump(),
                "application/json");
        });
    server.server().Get("/release", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(release, "application/octet-stream");
    });
    server.start();

    const auto ended = run({{"RESTART_APP_MODE", "install"},
                            {"RESTART_APP_ENDPOINT", server.url(update_test::kManifestPath)},
                            {"RESTART_APP_PUBKEY", key.pubkey_setting()},
                            {"SSL_CERT_FILE", cert.cert.string()}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(runs(), "ran --first two words\nnew --first two words\n") << ended->stderr_text;
    EXPECT_TRUE(ended->status.success()) << ended->status.to_string() << ended->stderr_text;
    // The installed file is byte for byte the served release.
    EXPECT_EQ(update_test::read_file(program), release);

    // The log's last word is the restart into the release, and the release is what ran.
    const std::string log = update_test::read_file(config_dir / "update-runtime.log");
    EXPECT_TRUE(log.ends_with("[restart_requested] restarting into " + newer + "\n")) << log;
}

}  // namespace
