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
#include "platform/unique_fd.hpp"

namespace standin_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvanta-standin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& rest) const { return path_ / rest; }

  private:
    fs::path path_;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A loopback port the kernel just handed out and that is free again.
inline std::uint16_t free_port() {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// GET /api/health with `token` until it answers 200, for at most 10 s.
inline bool wait_healthy(std::uint16_t port, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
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
        if (!status) return std::nullopt;
        if (*status) return **status;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Ends a child the test left running.
struct Reaper {
    platform::Child& child;
    ~Reaper() {
        if (!child.collected()) {
            (void)child.kill();
            (void)child.wait();
        }
    }
};

}  // namespace standin_test
