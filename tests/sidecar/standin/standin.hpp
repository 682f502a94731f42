#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "platform/process.hpp"
#include "support/scratch.hpp"
#include "platform/unique_fd.hpp"

namespace standin_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir : public orvanta_test::TempDir {
public:
    TempDir() : orvanta_test::TempDir("orvanta-standin") {}
};
inline std::uint16_t free_port() { return orvanta_test::free_loopback_port(); }

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// GET /api/health with `token` until it answers 200, for at most 10 s.
inline bool wait_healthy(std::uint16_t port, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    // A one-second connection timeout keeps each attempt short while the server is still starting,
    // so the 10 s deadline is checked often.
    client.set_connection_timeout(1);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto res = client.Get("/api/health", {{"Authorization", "Bearer " + token}});
        if (res && res->status == 200) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Waits at most `timeout` for the child to end.
inline std::optional<platform::ExitStatus> wait_for_end(platform::Child& child,
                                                        std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = child.try_wait();
        // An error from try_wait and running out of time both give nullopt; an empty inner result
        // means the child is still running.
        if (!status) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

using orvanta_test::Reaper;

}  // namespace standin_test
