/*
 * These tests check the permission manifests compiled into the program, and the page grants built
 * from the embedded assets. They pin how many permissions each manifest holds and which defaults
 * core names. They also check how the file-system permissions carry path scopes and sets, and that
 * every allow- permission has a deny- twin that lists the same commands. The last test builds the
 * real application context and requires exactly 122 granted commands, grouped by plugin. Each of
 * those is granted once, to the main window only, for local pages only, and to no webview.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "config/grants.hpp"

namespace {

using tolvi_desktop_lib::permissions::compiled_manifests;
using tolvi_desktop_lib::permissions::Manifest;

// Comparing the whole map also catches a manifest that is added or missing. core has no
// permissions of its own, only its default set.
TEST(PermissionManifests, SixteenManifestsWith542Permissions) {
    const std::map<std::string, std::size_t> expected = {
        {"core", 0},          {"core:app", 30},     {"core:event", 8},     {"core:image", 10},
        {"core:menu", 44},    {"core:path", 16},    {"core:resources", 2}, {"core:tray", 24},
        {"core:webview", 36}, {"core:window", 156}, {"dialog", 10},        {"fs", 140},
        {"notification", 32}, {"os", 16},           {"shell", 10},         {"updater", 8},
    };
    std::map<std::string, std::size_t> actual;
    std::size_t total = 0;
    for (const auto& [key, manifest] : compiled_manifests()) {
        actual[key] = manifest.permissions.size();
        total += manifest.permissions.size();
        // Every manifest, including core, must carry a default set.
        EXPECT_TRUE(manifest.default_set.has_value()) << key;
    }
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(total, 542u);
}

TEST(PermissionManifests, CoreNamesOnlyTheNineCoreDefaults) {
    // core's default names the default of each of the nine core: manifests and nothing else.
    const Manifest& core = compiled_manifests().at("core");
    EXPECT_TRUE(core.sets.empty());
    ASSERT_TRUE(core.default_set.has_value());
    const std::set<std::string> members(core.default_set->begin(), core.default_set->end());
    EXPECT_EQ(members, (std::set<std::string>{
                           "core:app:default", "core:event:default", "core:image:default",
                           "core:menu:default", "core:path:default", "core:resources:default",
                           "core:tray:default", "core:webview:default", "core:window:default"}));
}

TEST(PermissionManifests, FileSystemScopesAndSets) {
    const Manifest& fs = compiled_manifests().at("fs");
    std::size_t scoped = 0;
    // A scoped permission lists no allowed or denied commands, only paths. Each allowed path
    // starts with a $ variable such as $APPDATA.
    for (const auto& [id, permission] : fs.permissions) {
        if (!permission.scope) continue;
        ++scoped;
        EXPECT_TRUE(permission.allow.empty() && permission.deny.empty()) << id;
        // at() throws if a scope has no allow list, which fails the test.
        for (const auto& path : permission.scope->at("allow")) {
            EXPECT_TRUE(path.get<std::string>().starts_with("$")) << id << " " << path;
        }
    }
    EXPECT_EQ(scoped, 75u);
    EXPECT_EQ(fs.sets.size(), 151u);
    EXPECT_TRUE(fs.sets.contains("deny-default"));
    for (const char* id :
         {"allow-appdata-read", "allow-appdata-read-recursive", "allow-appdata-write",
          "allow-appdata-write-recursive", "allow-appdata-meta", "allow-appdata-meta-recursive"}) {
        EXPECT_TRUE(fs.sets.contains(id)) << id;
    }
    EXPECT_EQ(fs.permissions.at("scope-appdata-recursive").scope->at("allow"),
              (framework::Json{"$APPDATA", "$APPDATA/**"}));
}

// A page-visible command denied by one half of a pair is allowed by the other.
TEST(PermissionManifests, EveryAllowHasItsDeny) {
    for (const auto& [key, manifest] : compiled_manifests()) {
        for (const auto& [id, permission] : manifest.permissions) {
            // substr(6) drops the "allow-" prefix, so "allow-read" is paired with "deny-read".
            if (!id.starts_with("allow-")) continue;
            const auto deny = manifest.permissions.find("deny-" + id.substr(6));
            ASSERT_NE(deny, manifest.permissions.end()) << key << ":" << id;
            // The deny half must list exactly the commands its allow half lists.
            EXPECT_EQ(deny->second.deny, permission.allow) << key << ":" << id;
        }
    }
}

TEST(PageGrants, Exactly122ByGroup) {
    const std::map<std::string, std::set<std::string>> expected = {
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener",
          "remove_listener", "supports_multiple_windows", "version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs", {"read", "write"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"notification",
         {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
          "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
          "register_action_types", "register_listener", "remove_active", "request_permission",
          "show"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
          "resolve_directory"}},
        {"resources", {"close"}},
        {"shell", {"execute", "open"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
          "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
          "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview",
         {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
          "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
          "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
          "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
          "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
          "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
          "scale_factor",       "scene_identifier",   "theme",           "title"}},
    };
    const auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    // The authority holds the resolved grants, and without it nothing can be checked.
    ASSERT_TRUE(context.authority);
    const auto& allowed = context.authority->allowed();
    EXPECT_EQ(allowed.size(), 122u);

    std::map<std::string, std::set<std::string>> actual;
    // Keys have the form plugin:<group>|<command>. In "plugin:menu|new" the bar is at 11, so
    // substr(7, 4) gives "menu" and the rest gives "new".
    for (const auto& [key, grants] : allowed) {
        ASSERT_TRUE(key.starts_with("plugin:")) << key;
        const auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos) << key;
        actual[key.substr(7, bar - 7)].insert(key.substr(bar + 1));
        ASSERT_EQ(grants.size(), 1u) << key;
        EXPECT_EQ(grants[0].command_key, key);
        EXPECT_EQ(grants[0].windows, std::vector<std::string>{"main"}) << key;
        EXPECT_TRUE(grants[0].webviews.empty()) << key;
        EXPECT_TRUE(grants[0].local_only) << key;
    }
    EXPECT_EQ(actual, expected);
}

}  // namespace
