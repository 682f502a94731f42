// Base directories by the XDG rules, from the environment and the user's user-dirs.dirs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "granted_app.hpp"
#include "support/scratch.hpp"

namespace {

using framework::Json;
using orvanta_test::call;

TEST(BaseDirectories, FollowTheXdgRulesAndTheApplicationsIdentifier) {
    orvanta_test::TempDir dir("orvanta-dirs");
    const std::string home = (dir.path() / "home").string();
    const std::string config = home + "/conf";
    std::filesystem::create_directories(config);
    {
        std::ofstream dirs(config + "/user-dirs.dirs");
        dirs << "XDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
                "XDG_DOWNLOAD_DIR=\"$HOME/Down\"\nXDG_MUSIC_DIR=\"$HOME/Music\"\n"
                "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Pub\"\n"
                "XDG_TEMPLATES_DIR=\"$HOME/Tpl\"\nXDG_VIDEOS_DIR=\"$HOME/Vids\"\n";
    }
    // Before anything asks GLib, which keeps what it reads first.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("TMPDIR", (home + "/tmp").c_str(), 1);
    unsetenv("XDG_BIN_HOME");

    orvanta_test::HeadlessApp app({},
                                  orvanta_test::granted_context({"plugin:path|resolve_directory"}));
    ASSERT_TRUE(app.app.has_value());
    app.backend->set_resource_dir(std::filesystem::path("/opt/orvanta/lib/sidecar"));
    const std::pair<const char*, std::string> cases[] = {
        {"Home", home},
        {"Config", config},
        {"Data", home + "/data"},
        {"LocalData", home + "/data"},
        {"Cache", home + "/cache"},
        {"Desktop", home + "/Desk"},
        {"Document", home + "/Docs"},
        {"Download", home + "/Down"},
        {"Audio", home + "/Music"},
        {"Picture", home + "/Pics"},
        {"Public", home + "/Pub"},
        {"Template", home + "/Tpl"},
        {"Video", home + "/Vids"},
        {"Font", home + "/data/fonts"},
        {"Runtime", home + "/run"},
        {"Executable", home + "/.local/bin"},
        {"Temp", home + "/tmp"},
        {"Resource", "/opt/orvanta/lib/sidecar"},
        {"AppConfig", config + "/com.orvanta.desktop"},
        {"AppData", home + "/data/com.orvanta.desktop"},
        {"AppLocalData", home + "/data/com.orvanta.desktop"},
        {"AppCache", home + "/cache/com.orvanta.desktop"},
        {"AppLog", home + "/data/com.orvanta.desktop/logs"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        auto answer = call(app, "plugin:path|resolve_directory", {{"directory", name}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, expected);
    }
    auto below = call(app, "plugin:path|resolve_directory",
                      {{"directory", "AppLog"}, {"path", "./update-runtime.log"}});
    ASSERT_TRUE(below.has_value()) << below.error();
    EXPECT_EQ(*below, home + "/data/com.orvanta.desktop/logs/update-runtime.log");

    app.backend->set_resource_dir(std::nullopt);
    auto unknown = call(app, "plugin:path|resolve_directory", {{"directory", "Resource"}});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "the Resource directory is not defined on this system");
}

TEST(BaseDirectories, ResolveStartsBelowTheWorkingDirectory) {
    orvanta_test::HeadlessApp app({}, orvanta_test::granted_context({"plugin:path|resolve"}));
    ASSERT_TRUE(app.app.has_value());
    const std::string cwd = std::filesystem::current_path().string();
    const std::pair<Json, std::string> cases[] = {
        {Json::array({"a", "b"}), cwd + "/a/b"},
        {Json::array(), cwd},
        {Json::array({"/etc", "x", "/usr", "lib/"}), "/usr/lib/"},
        {Json::array({"/etc", "../../.."}), "/"},
    };
    for (const auto& [paths, expected] : cases) {
        SCOPED_TRACE(paths.dump());
        auto answer = call(app, "plugin:path|resolve", {{"paths", paths}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, expected);
    }
}

}  // namespace
