#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "support/scratch.hpp"

namespace runtime_test {

namespace fs = std::filesystem;

// A temporary directory of this suite's own.
class TempDir : public orvanta_test::TempDir {
public:
    TempDir() : orvanta_test::TempDir("orvanta-runtime") {}
};
using orvanta_test::ScopedEnv;

// Changes the working directory for its lifetime.
class ScopedCwd {
  public:
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() {
        std::error_code ec;
        fs::current_path(old_, ec);
    }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    fs::path old_;
};

inline void write_file(const fs::path& path, const std::string& content,
                       fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::permissions(path, perms);
}

// A shell script; the body may only rely on the shell's built-ins and absolute paths, since
// some tests run with a search path of their own.
inline void write_script(const fs::path& path, const std::string& body, bool executable = true) {
    auto perms = fs::perms::owner_read | fs::perms::owner_write;
    if (executable) perms |= fs::perms::owner_exec;
    write_file(path, "#!/bin/sh\n" + body, perms);
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sets a file's modification time (the link's target when it is a link).
inline void set_mtime(const fs::path& path, time_t seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

inline timespec mtime(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

// Keeps the telemetry of a test inside its own temporary directory.
class IsolatedTelemetry {
  public:
    IsolatedTelemetry() : env_("TOLVI_CONFIG_DIR", (dir_ / "config").string()) {}

  private:
    TempDir dir_;
    ScopedEnv env_;
};

}  // namespace runtime_test
