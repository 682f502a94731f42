/*
 * Tests the execute_command capability in two ways: as a command called through the headless
 * application, and as the direct caps::execute_command function with its time-out and output
 * limits. The fixture puts a scratch bin directory first on PATH, so scripts written there under
 * allowed names run instead of the real programs. The cases cover the answer's shape and status,
 * refused names, and how arguments, input, environment and directory reach the program. They also
 * cover large and undecodable output, start failures, and hung or orphaning programs.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capabilities/execute.hpp"
#include "support.hpp"

namespace {

using namespace capabilities_test;
using namespace std::chrono_literals;
namespace caps = tolvi_desktop_lib::capabilities::commands;

class ExecuteCommand : public CapabilityTest {
  protected:
    void SetUp() override {
        CapabilityTest::SetUp();
        make_dir(bin_);
        // Test programs go first on the host's PATH under allowed names.
        const char* path = std::getenv("PATH");
        // When the host has no PATH, /usr/bin:/bin follows the scratch directory.
        setenv("PATH", (bin_.string() + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
    }

    framework::InvokeResult run(const std::string& command, std::vector<std::string> args = {}) {
        // The call goes through the command layer, so argument decoding and the allow list apply
        // as they would for a page.
        return call("execute_command", Json{{"command", command}, {"args", args}});
    }

    fs::path bin_ = scratch_.path() / "bin";
};

TEST_F(ExecuteCommand, RunsAnAllowedProgramAndAnswersARecord) {
    write_bytes(scratch_.path() / "marker.txt", "x");
    auto answer = run("ls", {"-l", scratch_.path().string()});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::vector<std::string> keys;
    for (const auto& [key, value] : answer->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"stdout", "stderr", "exit_code"}));
    EXPECT_NE(answer->at("stdout").get<std::string>().find("marker.txt"), std::string::npos);
    EXPECT_EQ(answer->at("stderr"), "");
    EXPECT_EQ(answer->at("exit_code"), 0);
}

TEST_F(ExecuteCommand, RefusedNamesStartNothing) {
    const std::string marker = scratch_ / "touched";
    // An absolute path, other case, a trailing space, a name with an argument and a shell are all
    // refused as whole names, and the absent marker shows nothing ran.
    for (const char* command : {"/usr/bin/touch", "TOUCH", "touch ", "touch -c", "sh"}) {
        auto answer = run(command, {marker});
        ASSERT_FALSE(answer.has_value()) << command;
        EXPECT_EQ(answer.error(), "Permission denied: command '" + std::string(command) +
                                      "' is not in the allowed list");
    }
    EXPECT_FALSE(exists(marker));
}

TEST_F(ExecuteCommand, NonZeroExitIsASuccessWithItsStatusAndOutput) {
    write_script(bin_, "cargo", "printf out; printf err >&2; exit 3");
    auto answer = run("cargo");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // A non-zero exit is still an answer, not an error; the whole record is compared as text.
    EXPECT_EQ(answer->dump(), R"({"stdout":"out","stderr":"err","exit_code":3})");
}

TEST_F(ExecuteCommand, EndedBySignalIsMinusOne) {
    // The script kills itself with SIGKILL after printing, so it has no exit status: exit_code
    // becomes -1, and the output written before stays.
    write_script(bin_, "node", "echo before; kill -KILL $$");
    auto answer = run("node");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("stdout"), "before\n");
    EXPECT_EQ(answer->at("exit_code"), -1);
}

TEST_F(ExecuteCommand, ArgumentsArriveOneByOneAndUninterpreted) {
    write_script(bin_, "npm", R"(for a in "$@"; do printf '[%s]\n' "$a"; done)");
    // A shell would split, expand or glob these; each bracketed line shows one argument arrived
    // intact, the empty one included.
    auto answer = run("npm", {"a b", "*", "$HOME", "'q'", "x|y", ";", ""});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("stdout"), "[a b]\n[*]\n[$HOME]\n['q']\n[x|y]\n[;]\n[]\n");
}

TEST_F(ExecuteCommand, StandardInputIsAtEndOfFile) {
    // The host's own standard input has data waiting; the program must not see it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Eleven bytes wait in the pipe, and its write end stays open until after the run, so a
    // program reading the host's input would print them or block.
    ASSERT_EQ(::write(fds[1], "host input\n", 11), 11);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    ::close(fds[0]);
    auto answer = run("cat");
    ::close(fds[1]);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("stdout"), "");
    EXPECT_EQ(answer->at("exit_code"), 0);
}

TEST_F(ExecuteCommand, InheritsTheHostsEnvironmentAndDirectory) {
    // Both changes apply to the whole test process, which the program inherits; pwd -P prints the
    // directory with links resolved.
    setenv("ORVANTA_CAPS_MARK", "from the host", 1);
    ASSERT_EQ(::chdir(scratch_.path().c_str()), 0);
    write_script(bin_, "pnpm", R"sh(printf '%s|%s' "$ORVANTA_CAPS_MARK" "$(pwd -P)")sh");
    auto answer = run("pnpm");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("stdout"), "from the host|" + scratch_.path().string());
}

TEST_F(ExecuteCommand, CapturesBothStreamsInFullAndDecodesThemAsText) {
    // Standard error fills first: reading one stream to its end before the other would stall.
    write_script(bin_, "git", "yes e | head -c 300000 >&2; yes o | head -c 300000; printf '\\377'");
    auto answer = run("git");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    const auto out = answer->at("stdout").get<std::string>();
    // 300000 bytes of "o\n", plus the invalid byte 0xFF decoded to the three-byte UTF-8
    // replacement character, make 300003 bytes.
    ASSERT_EQ(out.size(), 300000u + 3);
    EXPECT_TRUE(out.ends_with("o\n\xEF\xBF\xBD"));
    EXPECT_EQ(answer->at("stderr").get<std::string>().size(), 300000u);
}

TEST_F(ExecuteCommand, ProgramThatCannotStart) {
    // Mode 0644 leaves wc without execute permission, and PATH now holds only the scratch
    // directory, where no git exists.
    write_script(bin_, "wc", "exit 0", 0644);
    setenv("PATH", bin_.c_str(), 1);
    const std::pair<const char*, const char*> cases[] = {
        {"git", "Cannot execute command: No such file or directory (os error 2)"},
        {"wc", "Cannot execute command: Permission denied (os error 13)"},
    };
    for (const auto& [command, error] : cases) {
        auto answer = run(command);
        ASSERT_FALSE(answer.has_value()) << command;
        EXPECT_EQ(answer.error(), error);
    }
}

TEST_F(ExecuteCommand, ArgumentsMustBeAStringAndAnArrayOfStrings) {
    // A missing args key and a string in place of an array are refused with these exact messages.
    const std::pair<Json, std::string> cases[] = {
        {Json{{"command", "ls"}},
         "invalid args `args` for command `execute_command`: command execute_command missing "
         "required key args"},
        {Json{{"command", "ls"}, {"args", "-l"}},
         "invalid args `args` for command `execute_command`: invalid type: string \"-l\", "
         "expected a sequence"},
    };
    for (const auto& [args, error] : cases) {
        auto answer = call("execute_command", args);
        ASSERT_FALSE(answer.has_value()) << args.dump();
        EXPECT_EQ(answer.error(), error);
    }
}

TEST_F(ExecuteCommand, NulByteInAnArgumentStartsNothing) {
    const std::string marker = scratch_ / "touched";
    // One case has the NUL in the only argument, the other in the second argument after a valid
    // marker path; touch creating no marker shows nothing started.
    const std::vector<std::string> cases[] = {
        {std::string("a\0b", 3)},
        {marker, std::string("x\0", 2)},
    };
    for (const auto& args : cases) {
        auto answer = run(args.size() == 1 ? "echo" : "touch", args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "Cannot execute command: argument contains a NUL byte");
    }
    EXPECT_FALSE(exists(marker));
    // A program name with a NUL byte is no allowed name.
    auto answer = run(std::string("echo\0x", 6));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Permission denied: command '" + std::string("echo\0x", 6) +
                                  "' is not in the allowed list");
}

TEST_F(ExecuteCommand, HungProgramsLeaveTheOtherCommandsAnswering) {
    // Each run waits until the test lets it go (a minute at most, should the test fail); as many
    // as the async runtime has workers.
    const std::string release = scratch_ / "release";
    // The script polls every 0.2 s up to 300 times, about a minute, then prints released either
    // way.
    write_script(bin_, "cargo", R"(i=0
while [ ! -e "$1" ] && [ $i -lt 300 ]; do sleep 0.2; i=$((i+1)); done
echo released)");
    struct Release {
        std::string marker;
        // Writing the marker on scope exit frees the scripts even when an assertion returns early.
        ~Release() { write_bytes(marker, ""); }
    } let_go{release};
    std::vector<std::future<framework::InvokeResult>> hung;
    for (int i = 0; i < 64; ++i) {
        hung.push_back(app_->backend->invoke("execute_command",
                                             Json{{"command", "cargo"}, {"args", {release}}}));
    }

    // Another command must still answer within 20 s while all 64 programs wait.
    auto status = app_->backend->invoke_sync("get_sidecar_status", Json::object(), 20s);
    ASSERT_TRUE(status.has_value()) << "get_sidecar_status got no answer while programs hang";
    ASSERT_TRUE(status->has_value()) << status->error();
    EXPECT_TRUE((*status)->contains("running"));

    write_bytes(release, "");
    for (auto& call : hung) {
        ASSERT_EQ(call.wait_for(60s), std::future_status::ready);
        auto answer = call.get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->at("stdout"), "released\n");
    }
}

TEST_F(ExecuteCommand, AnswersWhenTheProgramEndsThoughItsChildHoldsTheOutput) {
    // Orphans of the program become the test's children, so the test can collect them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::string pid_file = scratch_ / "left-behind.pid";
    // The background sleep inherits the output pipes and keeps them open after the script exits
    // with status 4.
    write_script(bin_, "git", R"(sleep 1000 & echo $! > "$1"; echo out; echo err >&2; exit 4)");

    // This calls the function directly with a 30 s time-out; the result must come when the script
    // ends, not when the pipes close.
    auto result = caps::execute_command("git", {pid_file}, {.timeout = 30s});

    const auto pid_text = read_bytes(pid_file);
    ASSERT_TRUE(pid_text.has_value()) << (result ? result->stderr_text : result.error());
    const pid_t left = std::stoi(*pid_text);
    // The leftover sleep is killed and reaped so it does not outlive the test.
    EXPECT_EQ(::kill(left, SIGKILL), 0);
    EXPECT_EQ(::waitpid(left, nullptr, 0), left);

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->stdout_text, "out\n");
    EXPECT_EQ(result->stderr_text, "err\n");
    EXPECT_EQ(result->exit_code, 4);
}

TEST(ExecuteLimits, ProgramThatNeverEndsIsStoppedAtTheTimeOut) {
    // tail -f on /dev/null never ends by itself; the 100 ms limit appears in the error.
    auto result = caps::execute_command("tail", {"-f", "/dev/null"}, {.timeout = 100ms});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Cannot execute command: did not finish within 100 ms");
}

TEST(ExecuteLimits, OutputBeyondTheCapIsRefusedNotTruncated) {
    // The cap is inclusive: exactly 64 bytes pass, and 65 make the whole call fail rather than
    // return 64.
    const caps::ExecutionLimits limits{.max_stream_bytes = 64};
    auto at_cap = caps::execute_command("head", {"-c", "64", "/dev/zero"}, limits);
    ASSERT_TRUE(at_cap.has_value()) << at_cap.error();
    EXPECT_EQ(at_cap->stdout_text.size(), 64u);

    auto past_cap = caps::execute_command("head", {"-c", "65", "/dev/zero"}, limits);
    ASSERT_FALSE(past_cap.has_value());
    EXPECT_EQ(past_cap.error(), "Cannot execute command: standard output exceeded 64 bytes");

    // cat writes its missing-file message, longer than 8 bytes, to standard error, while standard
    // output stays empty.
    auto past_cap_err =
        caps::execute_command("cat", {"/no/such/file/orvanta"}, {.max_stream_bytes = 8});
    ASSERT_FALSE(past_cap_err.has_value());
    EXPECT_EQ(past_cap_err.error(), "Cannot execute command: standard error exceeded 8 bytes");
}

}  // namespace
