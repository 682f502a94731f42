/*
 * Exercises the platform process layer through real children started with sh -c. It covers exit
 * codes and signal marks, polling and blocking waits, environment and working directory, and start
 * errors. It also checks what the child inherits in descriptors, signal mask and dispositions.
 * Small helpers build shell options, spawn or abort, and read a piped stdout to its end before
 * waiting.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory under the system temp path, removed with its contents on destruction. Removal
// errors go into the error_code, so cleanup never throws.
class TempDir {
  public:
    TempDir() {
        // mkdtemp rewrites the six X characters in place, which is why the pattern lives in a
        // mutable string whose buffer is passed.
        std::string pattern = (fs::temp_directory_path() / "orvanta-process-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

using orvanta_test::Reaper;

// Loops until read returns 0 (end of file) or -1, so it returns only once every copy of the write
// end has closed, normally when the child exits.
std::string read_all(platform::UniqueFd& fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd.get(), buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

platform::Child start(platform::SpawnOptions options) {
    auto child = platform::spawn(options);
    EXPECT_TRUE(child.has_value()) << child.error();
    if (!child) std::abort();
    return std::move(*child);
}

platform::SpawnOptions shell(const std::string& script) {
    platform::SpawnOptions options;
    options.program = "sh";
    options.args = {"-c", script};
    return options;
}

// Reads stdout to its end before waiting, because waiting first could stall a child whose output
// filled the pipe.
std::string run_shell_stdout(platform::SpawnOptions options) {
    options.stdout_ = platform::Stdio::pipe();
    auto child = start(std::move(options));
    Reaper reaper{child};
    std::string out = read_all(child.stdout_pipe());
    EXPECT_TRUE(child.wait().has_value());
    return out;
}

TEST(Process, ExitCodeAndSignalMark) {
    struct Case {
        const char* script;
        std::optional<int> code;
        std::optional<int> signal;
        // -1 when a signal ended the process, which then has no exit code, as the kill cases show.
        int code_or_minus_one;
        const char* text;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, 0, "exit status: 0"},
        {"exit 3", 3, std::nullopt, 3, "exit status: 3"},
        {"kill -9 $$", std::nullopt, 9, -1, "signal: 9 (SIGKILL)"},
        {"kill -15 $$", std::nullopt, 15, -1, "signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        auto child = start(shell(c.script));
        auto status = child.wait();
        ASSERT_TRUE(status.has_value()) << status.error();
        EXPECT_EQ(status->code, c.code) << c.script;
        EXPECT_EQ(status->signal, c.signal) << c.script;
        EXPECT_EQ(status->code_or_minus_one(), c.code_or_minus_one) << c.script;
        EXPECT_EQ(status->success(), c.code == 0) << c.script;
        EXPECT_EQ(status->to_string(), c.text);
    }
}

TEST(Process, TryWaitBeforeAndAfterTheEnd) {
    auto child = start(shell("sleep 30"));
    Reaper reaper{child};
    auto running = child.try_wait();
    ASSERT_TRUE(running.has_value()) << running.error();
    EXPECT_FALSE(running->has_value());
    EXPECT_FALSE(child.collected());

    ASSERT_TRUE(child.kill().has_value());
    std::optional<platform::ExitStatus> ended;
    // try_wait does not block, so the test polls every 10 ms up to a ten-second limit instead of
    // hanging if the kill never lands.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        auto polled = child.try_wait();
        ASSERT_TRUE(polled.has_value()) << polled.error();
        ended = *polled;
        if (!ended) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, 9);
    EXPECT_TRUE(child.collected());
    // The status is remembered, and a collected process is never signalled again.
    auto again = child.try_wait();
    ASSERT_TRUE(again.has_value());
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->signal, 9);
    EXPECT_EQ(child.wait()->signal, 9);
    EXPECT_FALSE(child.terminate().has_value());
}

TEST(Process, EnvironmentIsAddedAndReplaced) {
    ::setenv("ORVANTA_PROCESS_KEPT", "kept", 1);
    ::setenv("ORVANTA_PROCESS_REPLACED", "old", 1);
    auto options = shell(
        R"(printf '%s|%s|%s' "$ORVANTA_PROCESS_KEPT" "$ORVANTA_PROCESS_REPLACED" "$ORVANTA_PROCESS_ADDED")");
    // Listed entries override a matching host variable or add a new one, while unlisted host
    // variables such as the kept one still pass through. The space and equals sign in the added
    // value must survive intact.
    options.env = {{"ORVANTA_PROCESS_REPLACED", "new"}, {"ORVANTA_PROCESS_ADDED", "a=b c"}};
    EXPECT_EQ(run_shell_stdout(options), "kept|new|a=b c");
    // The host's own environment is untouched.
    EXPECT_STREQ(std::getenv("ORVANTA_PROCESS_REPLACED"), "old");
    EXPECT_EQ(std::getenv("ORVANTA_PROCESS_ADDED"), nullptr);
}

TEST(Process, RunsInTheGivenWorkingDirectory) {
    TempDir dir;
    auto options = shell("pwd -P");
    options.cwd = dir.path();
    // pwd -P prints the physical path, so the expectation is canonicalized in case the temp
    // directory sits behind a symbolic link.
    EXPECT_EQ(run_shell_stdout(options), fs::canonical(dir.path()).string() + "\n");
}

TEST(Process, StartFailuresAreTheSystemsText) {
    platform::SpawnOptions missing;
    missing.program = "/nonexistent/orvanta-no-such-program";
    auto result = platform::spawn(missing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");

    platform::SpawnOptions on_path;
    on_path.program = "orvanta-no-such-program-on-path";
    ASSERT_FALSE(platform::spawn(on_path).has_value());

    auto bad_cwd = shell("true");
    // A missing working directory fails the start itself, with the same ENOENT text, rather than
    // yielding a child that exits with an error.
    bad_cwd.cwd = "/nonexistent/orvanta-no-such-dir";
    auto failed = platform::spawn(bad_cwd);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

TEST(Process, NoDescriptorOfTheHostLeaksIntoTheChild) {
    TempDir dir;
    // Opened without close-on-exec, as a careless library elsewhere in the host might.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // Also opened without close-on-exec, then handed to the child as its stderr, so it must show
    // up as 2 and not under its own number.
    const int log = ::open((dir.path() / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(log, 0);

    // `ls` lists its own descriptors: the three streams and the one it reads the listing with.
    auto options = shell("ls -1 /proc/self/fd");
    options.stdin_ = platform::Stdio::null();
    options.stderr_ = platform::Stdio::from_fd(log);
    const std::string listing = run_shell_stdout(options);
    ::close(leaky);
    ::close(log);

    std::set<std::string> fds;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) fds.insert(line);
    // Exactly 0 to 3: 3 is the directory ls opens to list /proc/self/fd, and any leaked descriptor
    // would add another entry.
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << listing;
}

// A signal set from /proc/<pid>/status, such as the line "SigBlk:\t0000000000004000".
unsigned long long signal_set(const std::string& status, const std::string& key) {
    // A missing key yields all bits set, so the comparisons with zero fail and print the status
    // text. Otherwise stoull skips the leading tab and parses hex, e.g. "\t0000000000004000" gives
    // 0x4000, bit 14, which is signal 15.
    const auto at = status.find(key);
    if (at == std::string::npos) return ~0ULL;
    return std::stoull(status.substr(at + key.size()), nullptr, 16);
}

TEST(Process, ChildGetsACleanSignalMaskAndDefaultDispositions) {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t old_mask;
    // The parent blocks SIGTERM and ignores SIGINT so the child can be checked for inheriting
    // neither. The mask is per thread, hence pthread_sigmask.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old_mask), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_int {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &old_int), 0);

    // exec makes sleep replace the shell, so the pid whose status is read and the process that is
    // terminated are the sleep itself.
    auto child = start(shell("exec sleep 30"));
    Reaper reaper{child};
    std::ifstream status_file("/proc/" + std::to_string(child.pid()) + "/status");
    std::string status((std::istreambuf_iterator<char>(status_file)), {});

    ASSERT_TRUE(child.terminate().has_value());
    auto ended = child.wait();
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    ::sigaction(SIGINT, &old_int, nullptr);

    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, SIGTERM);
    // The blocked set must be empty. For the ignored set below, 0x7FFFFFFF keeps bits 0 to 30,
    // that is signals 1 to 31, since signal n is bit n-1.
    EXPECT_EQ(signal_set(status, "SigBlk:"), 0u) << status;
    // glibc's posix_spawn leaves its own two internal signals (32 and 33) ignored; the standard
    // signals are all at their defaults.
    EXPECT_EQ(signal_set(status, "SigIgn:") & 0x7FFFFFFFu, 0u) << status;
}

// Entries whose link cannot be read are skipped through the error_code rather than throwing.
int count_pidfds() {
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = fs::read_symlink(entry.path(), ec);
        if (!ec && target.string() == "anon_inode:[pidfd]") ++count;
    }
    return count;
}

TEST(Process, SignalsGoThroughAProcessDescriptor) {
    const int before = count_pidfds();
    auto child = start(shell("exec sleep 30"));
    Reaper reaper{child};
    EXPECT_EQ(count_pidfds(), before + 1);
    ASSERT_TRUE(child.kill().has_value());
    auto ended = child.wait();
    ASSERT_TRUE(ended.has_value());
    EXPECT_EQ(ended->signal, SIGKILL);
}

TEST(Process, RunCapturedReadsBothStreamsWithoutDeadlock) {
    // Each stream carries more than a pipe holds, so reading one after the other would hang.
    auto output = platform::run_captured(
        "sh", {"-c",
               "head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero | tr '\\0' b >&2; "
               "cat; exit 4"});
    ASSERT_TRUE(output.has_value()) << output.error();
    // Code 4 is reached only after cat, which copies stdin, sees end of input.
    EXPECT_EQ(output->status.code, 4);
    EXPECT_EQ(output->stdout_text, std::string(300000, 'a'));
    EXPECT_EQ(output->stderr_text, std::string(300000, 'b'));

    auto missing = platform::run_captured("orvanta-no-such-tool", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
