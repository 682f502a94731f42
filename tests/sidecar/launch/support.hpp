/*
 * Helpers shared by the launch tests, most of them forwarding to the common test support. They
 * give the suite its own temporary directory, a free loopback port, file and script writers, and a
 * loopback TCP listener. A test can hold that listener open to keep a port busy for as long as it
 * needs.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/scratch.hpp"

#include "platform/unique_fd.hpp"

namespace launch_test {

namespace fs = std::filesystem;

// A temporary directory of this suite's own.
class TempDir : public orvanta_test::TempDir {
public:
    TempDir() : orvanta_test::TempDir("orvanta-launch") {}
};
using orvanta_test::ScopedEnv;
inline std::uint16_t free_port() { return orvanta_test::free_loopback_port(); }

using orvanta_test::read_file;
using orvanta_test::write_file;

inline void write_script(const fs::path& path, const std::string& body) {
    // Mode 0700 makes the script executable by its owner only.
    orvanta_test::write_script(path, body, 0700);
}

// A TCP listener on 127.0.0.1 held by this process; none when the port cannot be opened.
inline platform::UniqueFd listen_on(std::uint16_t port) {
    // SOCK_CLOEXEC keeps processes spawned during the test from inheriting the listening socket.
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // SO_REUSEADDR lets the bind succeed on a port that recent connections left in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the socket is closed as the descriptor goes out of scope, and an empty descriptor
    // is returned.
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        return {};
    }
    return fd;
}

}  // namespace launch_test
