#pragma once

// Scratch state a test owns: a temporary directory, small files and scripts, an environment
// variable, a free port, a child process.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace orvanta_test {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "orvanta",
                     const fs::path& parent = fs::temp_directory_path()) {
        std::string pattern = (parent / (prefix + "-XXXXXX")).string();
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

// Writes a file whole with exactly `mode`, whatever the umask. Close-on-exec: a program another
// thread starts at this moment must not inherit the descriptor, or running the file as a script
// fails with "Text file busy".
inline void write_file(const fs::path& path, std::string_view bytes, mode_t mode = 0644) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int mode_set = ::fchmod(fd, mode);
    ::close(fd);
    ASSERT_EQ(done, bytes.size()) << path;
    ASSERT_EQ(mode_set, 0) << path;
}

// A shell script: "#!/bin/sh" and the body.
inline void write_script(const fs::path& path, std::string_view body, mode_t mode = 0755) {
    write_file(path, "#!/bin/sh\n" + std::string(body), mode);
}

// The file's bytes; none when it cannot be read.
inline std::optional<std::string> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const fs::path& path) { return read_bytes(path).value_or(""); }

// Sets (or, with none, removes) one environment variable and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A loopback port that nothing listens on at the moment of asking.
inline std::uint16_t free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "no free port";
    }
    if (fd >= 0) ::close(fd);
    return ntohs(address.sin_port);
}

// Kills and collects a child the test left running.
struct Reaper {
    platform::Child& child;
    ~Reaper() {
        if (!child.collected()) {
            (void)child.kill();
            (void)child.wait();
        }
    }
};

}  // namespace orvanta_test
