#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/foreign_process.hpp"

namespace {

using namespace std::chrono_literals;

// A process started behind platform's back, so the handle knows nothing of it but its id.
// Whatever a test leaves of it is killed and collected here.
class ForkedSleep {
  public:
    explicit ForkedSleep(const char* seconds) : pid_(::fork()) {
        if (pid_ == 0) {
            ::execlp("sleep", "sleep", seconds, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ < 0) ADD_FAILURE() << "fork failed";
    }
    ~ForkedSleep() {
        if (pid_ > 0 && !collected_) {
            ::kill(pid_, SIGKILL);
            collect();
        }
    }
    pid_t pid() const { return pid_; }
    // The wait status; only the parent can collect, so a handle that waited has not.
    int collect() {
        int status = 0;
        EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
        collected_ = true;
        return status;
    }

  private:
    pid_t pid_;
    bool collected_ = false;
};

TEST(ForeignProcess, SignalEndsItAndTheWaitSeesTheEndWithoutCollectingIt) {
    ForkedSleep sleeper("30");
    platform::ForeignProcess process(sleeper.pid());
    EXPECT_FALSE(process.gone());

    const auto running = process.wait_for(50ms);
    ASSERT_TRUE(running.has_value()) << running.error();
    EXPECT_FALSE(*running) << "sleep 30 is still running";

    const auto sent = process.signal(SIGTERM);
    ASSERT_TRUE(sent.has_value()) << sent.error();
    const auto ended = process.wait_for(5s);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(process.gone());

    const int status = sleeper.collect();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST(ForeignProcess, APidThatHasGoneReportsGone) {
    ForkedSleep sleeper("0");
    const int status = sleeper.collect();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    platform::ForeignProcess process(sleeper.pid());
    EXPECT_TRUE(process.gone());
    const auto ended = process.wait_for(0ms);
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(process.signal(SIGKILL).has_value()) << "nothing is sent to a process that is gone";
}

}  // namespace
