/*
 * Tests for the sidecar token. A stored token file is reused when its content, trimmed of
 * surrounding whitespace, is usable. Otherwise a fresh 48-character alphanumeric token replaces it
 * and is written owner-only. Once obtained, the token is held in memory for the rest of the
 * process. With no configuration directory, a token is still produced but nothing is written. Two
 * threads asking at the same time get the same value.
 */
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace {

using namespace launch_test;
namespace sidecar = tolvi_desktop_lib::tolvi_bridge::sidecar;

// Only ASCII letters and digits pass. An empty string passes.
bool alphanumeric(const std::string& text) {
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!ok) return false;
    }
    return true;
}

// Keeps the permission bits together with setuid, setgid and sticky. A failed stat gives 0, so a
// missing file fails the 0600 check.
unsigned mode_of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// One stored file content each; every case runs in a process of its own, since the token is
// held for the life of the process.
struct StoredCase {
    const char* name;
    std::string content;
    std::optional<std::string> reused;  // none: the file is replaced by a fresh token
};

// Makes gtest print a failing parameter by its case name instead of its raw bytes.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }

class SidecarTokenFile : public ::testing::TestWithParam<StoredCase> {};

TEST_P(SidecarTokenFile, UsableFileIsReusedOtherwiseReplaced) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    const auto file = dir / "sidecar-token";
    // The content is written verbatim, whitespace included, so the reuse branch can check that the
    // file was left untouched byte for byte.
    write_file(file, GetParam().content);
    // Readable by everyone, as a file made by hand or by an older program may be.
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);

    const std::string token = sidecar::sidecar_token();
    if (GetParam().reused) {
        EXPECT_EQ(token, *GetParam().reused);
        EXPECT_EQ(read_file(file), GetParam().content);
    } else {
        EXPECT_EQ(token.size(), 48u);
        EXPECT_TRUE(alphanumeric(token)) << token;
        EXPECT_EQ(read_file(file), token);
        EXPECT_EQ(mode_of(file), 0600u) << "the new secret is readable by others";
        // Exactly one entry shows that no temporary file is left behind from writing the
        // replacement.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
            << "nothing is left beside the token";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SidecarTokenFile,
    ::testing::Values(
        StoredCase{"SixteenBytesAndLineEnd", "0123456789abcdef\n", "0123456789abcdef"},
        StoredCase{"SurroundedBySpace", "  tok-0123456789abcdef\t\r\n", "tok-0123456789abcdef"},
        StoredCase{"FifteenBytes", "0123456789abcde", std::nullopt},
        StoredCase{"FifteenBytesPadded", "   0123456789abcde   \n", std::nullopt},
        StoredCase{"Empty", "", std::nullopt},
        StoredCase{"NotUtf8", std::string(20, '\xFF'), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SidecarToken, FreshTokenIsWrittenOwnerOnlyAndHeldForTheProcess) {
    TempDir dir;
    // A permissive umask shows that the mode comes from the creation itself.
    const mode_t old_umask = ::umask(0);
    const auto config_dir = dir / "nested" / "config";
    ScopedEnv config("TOLVI_CONFIG_DIR", config_dir.string());

    const std::string token = sidecar::sidecar_token();
    ::umask(old_umask);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_TRUE(alphanumeric(token));
    EXPECT_EQ(read_file(config_dir / "sidecar-token"), token);
    EXPECT_EQ(mode_of(config_dir / "sidecar-token"), 0600u);

    // The file is not read again: the token lives in memory from now on.
    write_file(config_dir / "sidecar-token", "another-token-of-enough-length");
    EXPECT_EQ(sidecar::sidecar_token(), token);
}

TEST(SidecarToken, WithoutAConfigurationDirectoryNothingIsWritten) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    const auto old_cwd = fs::current_path();
    fs::current_path(dir.path());

    const std::string token = sidecar::sidecar_token();
    fs::current_path(old_cwd);
    EXPECT_EQ(token.size(), 48u);
    EXPECT_TRUE(alphanumeric(token));
    // Nothing is created under the working directory even though the configuration directory
    // cannot be resolved.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(sidecar::sidecar_token(), token);
}

TEST(SidecarToken, TwoFirstCallersGetTheSameToken) {
    TempDir dir;
    ScopedEnv config("TOLVI_CONFIG_DIR", dir.path().string());
    // Both threads spin on this flag, so their first calls start as close together as possible.
    std::atomic<bool> go{false};
    std::string first;
    std::string second;
    std::thread a([&] {
        while (!go) std::this_thread::yield();
        first = sidecar::sidecar_token();
    });
    std::thread b([&] {
        while (!go) std::this_thread::yield();
        second = sidecar::sidecar_token();
    });
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    // The file holds the token both callers saw, so only one token was generated and stored.
    EXPECT_EQ(read_file(dir / "sidecar-token"), first);
}

}  // namespace
