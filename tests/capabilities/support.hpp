#pragma once

// Temporary folders, tiny files and scripts, and the real application on the headless backend.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "lib.hpp"
#include "support/headless_app.hpp"
#include "support/scratch.hpp"

namespace capabilities_test {

namespace fs = std::filesystem;
using framework::Json;

// A fresh folder below /tmp (inside the allowed roots), removed with everything in it.
class TempDir : public orvanta_test::TempDir {
public:
    explicit TempDir(const fs::path& parent = "/tmp")
        : orvanta_test::TempDir("orvanta-caps", parent) {}
    // Paths go into JSON arguments as text.
    std::string operator/(std::string_view name) const { return (path() / name).string(); }
};

inline void write_bytes(const fs::path& path, std::string_view bytes) {
    orvanta_test::write_file(path, bytes);
}
using orvanta_test::read_bytes;

inline bool exists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

inline void make_link(const fs::path& target, const fs::path& link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    ASSERT_FALSE(ec) << link << ": " << ec.message();
}

inline void make_dir(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
}

// A shell script named `name` in `dir`.
inline void write_script(const fs::path& dir, const std::string& name, std::string_view body,
                         mode_t mode = 0755) {
    orvanta_test::write_script(dir / name, std::string(body) + "\n", mode);
}

// The application with its real command table. HOME points into the test's own folder, so the
// home root is nothing the test does not own.
class CapabilityTest : public testing::Test {
  protected:
    void SetUp() override {
        make_dir(scratch_.path() / "config");
        make_dir(scratch_.path() / "home");
        setenv("TOLVI_CONFIG_DIR", (scratch_ / "config").c_str(), 1);
        setenv("HOME", (scratch_ / "home").c_str(), 1);
        app_.emplace(tolvi_desktop_lib::make_builder(),
                     tolvi_desktop_lib::build_app_context(
                         tolvi_desktop_lib::make_embedded_asset_provider()));
        ASSERT_TRUE(app_->app.has_value());
    }
    void TearDown() override { app_.reset(); }

    framework::InvokeResult call(const std::string& name, Json args) {
        auto answer = app_->backend->invoke_sync(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << " got no answer";
        return answer ? *answer : std::unexpected("no answer");
    }

    static std::string denied(std::string_view path) {
        return "Permission denied: path '" + std::string(path) + "' is not in allowed directories";
    }

    TempDir scratch_;
    std::optional<orvanta_test::HeadlessApp> app_;
};

}  // namespace capabilities_test
