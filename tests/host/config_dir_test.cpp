/*
 * Checks the rule that turns the environment into a configuration folder. Each table row sets or
 * unsets TOLVI_CONFIG_DIR and HOME, and then the host's tolvi_config_dir and the sidecar's copy
 * must both give the row's expected path. A second test checks that resolving a folder never
 * creates it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "lib.hpp"
#include "tolvi_bridge/sidecar/config_dir.hpp"

namespace {

struct Case {
    const char* name;
    const char* config_dir;  // null: unset
    const char* home;        // null: unset
    std::optional<std::filesystem::path> expected;
};

// The overwrite flag replaces any value left by an earlier row, and a null value unsets the
// variable, so each row sees only its own environment.
void set_or_unset(const char* name, const char* value) {
    if (value) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
}

// The host's rule and the supervisor's own copy must agree.
TEST(ConfigDir, RuleTable) {
    // An override is used verbatim, even when it is empty or has a trailing space. The row named
    // as not UTF-8 falls back to HOME. An empty HOME gives the bare relative suffix, and with
    // neither variable set there is no folder.
    const Case cases[] = {
        {"override", "/tmp/orvanta cfg ", "/home/u", std::filesystem::path("/tmp/orvanta cfg ")},
        {"empty override", "", "/home/u", std::filesystem::path("")},
        {"override not UTF-8", "/tmp/\xff\xfe", "/home/u",
         std::filesystem::path("/home/u/Library/Application Support/Tolvi")},
        {"home only", nullptr, "/home/u",
         std::filesystem::path("/home/u/Library/Application Support/Tolvi")},
        {"empty home", nullptr, "", std::filesystem::path("Library/Application Support/Tolvi")},
        {"neither", nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_or_unset("TOLVI_CONFIG_DIR", c.config_dir);
        set_or_unset("HOME", c.home);
        EXPECT_EQ(tolvi_desktop_lib::tolvi_config_dir(), c.expected);
        EXPECT_EQ(tolvi_desktop_lib::tolvi_bridge::sidecar::tolvi_config_dir(), c.expected);
    }
}

TEST(ConfigDir, NothingIsCreated) {
    const auto dir = std::filesystem::temp_directory_path() / "orvanta-config-dir-test-absent";
    // Removing the folder first makes sure it is absent, so the exists check below shows that the
    // lookup itself created nothing.
    std::filesystem::remove_all(dir);
    setenv("TOLVI_CONFIG_DIR", dir.c_str(), 1);
    EXPECT_EQ(tolvi_desktop_lib::tolvi_config_dir(), dir);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
