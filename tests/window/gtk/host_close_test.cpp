// The real host program ends cleanly when its user closes the window, and leaves no process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/scratch.hpp"

// Last: X11's macros (None, Status, …) would break the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// What a window manager sends when the user presses the close button: a request the program
// may answer, unlike destroying the window or killing the client.
bool ask_window_to_close(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0;
}

// The program's window once it is on the screen, or 0 when none appears in time. Other tests'
// windows on the same screen may carry the same title, hence the process too, and --all (by
// default xdotool takes a window that meets any one condition). xdotool gives up when a window
// vanishes while it walks the tree, as other tests' windows do, so it is simply asked again.
unsigned long find_window(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto found =
            platform::run_captured("xdotool", {"search", "--all", "--onlyvisible", "--pid",
                                               std::to_string(pid), "--name", "^Orvanta$"});
        if (!found) {
            ADD_FAILURE() << "xdotool is needed: " << found.error();
            return 0;
        }
        unsigned long window = 0;
        std::istringstream(found->stdout_text) >> window;
        if (window != 0) return window;
        std::this_thread::sleep_for(100ms);
    }
    return 0;
}

// Processes whose environment holds the given entry.
std::vector<pid_t> processes_started_with(const std::string& entry) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& dir : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = dir.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(dir.path() / "environ", std::ios::binary);
        std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::size_t start = 0; start < environ.size();) {
            const auto end = environ.find('\0', start);
            if (environ.compare(start, (end == std::string::npos ? environ.size() : end) - start,
                                entry) == 0) {
                found.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return found;
}

TEST(HostProgram, EndsWithStatusZeroWhenTheUserClosesItsWindow) {
    char config_dir[] = "/tmp/orvanta-close-XXXXXX";
    ASSERT_NE(mkdtemp(config_dir), nullptr);

    platform::SpawnOptions options;
    options.program = ORVANTA_BUILD_DIR "/tolvi_desktop";
    options.env = {{"TOLVI_CONFIG_DIR", config_dir},
                   {"TOLVI_SIDECAR_PORT", std::to_string(orvanta_test::free_loopback_port())}};
    options.stdin_ = platform::Stdio::null();
    auto host = platform::spawn(options);
    ASSERT_TRUE(host) << host.error();

    const unsigned long window = find_window(host->pid());
    if (window == 0) {
        (void)host->kill();
        (void)host->wait();
        FAIL() << "the window \"Orvanta\" of the program did not appear";
    }
    ASSERT_TRUE(ask_window_to_close(window));

    // The exit event stops the sidecar (at most 10 s) before the program ends.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<platform::ExitStatus> status;
    while (!status && std::chrono::steady_clock::now() < deadline) {
        auto polled = host->try_wait();
        ASSERT_TRUE(polled) << polled.error();
        status = *polled;
        if (!status) std::this_thread::sleep_for(50ms);
    }
    if (!status) {
        (void)host->kill();
        (void)host->wait();
        FAIL() << "the program did not end after its window was closed";
    }
    EXPECT_TRUE(status->success()) << status->to_string();
    // Whatever the program started, its sidecar included, ends with it. WebKit's helper
    // processes notice the end of the program on their own, a moment later.
    const std::string mark = std::string("TOLVI_CONFIG_DIR=") + config_dir;
    std::vector<pid_t> left = processes_started_with(mark);
    for (int i = 0; i < 100 && !left.empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        left = processes_started_with(mark);
    }
    std::string names;
    for (const pid_t pid : left) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        names += " " + name;
        ::kill(pid, SIGKILL);
    }
    EXPECT_TRUE(left.empty()) << "still running after 10 s:" << names;
    std::filesystem::remove_all(config_dir);
}

}  // namespace
