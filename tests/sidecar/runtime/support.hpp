#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// A file in a folder that is made when missing.
inline void write_file(const fs::path& path, const std::string& content, mode_t mode = 0600) {
    fs::create_directories(path.parent_path());
    orvanta_test::write_file(path, content, mode);
}

// A shell script; the body may only rely on the shell's built-ins and absolute paths, since
// some tests run with a search path of their own.
inline void write_script(const fs::path& path, const std::string& body, bool executable = true) {
    write_file(path, "#!/bin/sh\n" + body, executable ? 0700 : 0600);
}

using orvanta_test::read_file;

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
