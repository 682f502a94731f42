// Every granted command, called as the main window's page calls it, with the answer it must
// give: its real result, or the rejection its own arguments earn. A refusal by the authority or
// a "not found" would fail it.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "page_app.hpp"
#include "support/app_version.hpp"
#include "support/scratch.hpp"

namespace {

using framework::Json;
using orvanta_test::PageApp;

// A 2 × 1 PNG: one opaque red pixel, one half-transparent blue one.
const std::vector<int> kPng = {137, 80,  78,  71, 13, 10, 26, 10,  0,  0,   0,   13,  73,  72,  68,
                               82,  0,   0,   0,  2,  0,  0,  0,   1,  8,   6,   0,   0,   0,   244,
                               34,  127, 138, 0,  0,  0,  14, 73,  68, 65,  84,  120, 156, 99,  248,
                               207, 192, 0,   66, 13, 0,  15, 122, 3,  126, 119, 233, 127, 151, 0,
                               0,   0,   0,   73, 69, 78, 68, 174, 66, 96,  130};

// One row of a table: the command, its arguments, and either the expected answer or, when rejected
// is set, the expected error text held as a JSON string.
struct Case {
    std::string command;  // without "plugin:"
    Json args;
    // The answer, or the rejection text when `rejected`.
    Json expected;
    bool rejected = false;
};

// Builds a row that expects success. refused below wraps its text in Json, so both kinds of row
// compare through the same field.
Case ok(std::string command, Json args, Json expected) {
    return {std::move(command), std::move(args), std::move(expected), false};
}
Case refused(std::string command, Json args, std::string text) {
    return {std::move(command), std::move(args), Json(std::move(text)), true};
}

// Objects in the shapes the window and webview commands answer with: width and height, or x and y.
Json size(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position(int x, int y) { return {{"x", x}, {"y", y}}; }

// The headless backend's one screen.
Json screen() {
    // The work area covers the same full 1920 × 1080 as the screen. The monitor rows expect this
    // object whole.
    return {{"name", "headless"},
            {"position", position(0, 0)},
            {"size", size(1920, 1080)},
            {"workArea", {{"position", position(0, 0)}, {"size", size(1920, 1080)}}},
            {"scaleFactor", 1.0}};
}

// A menu item as the menu commands describe it.
Json item(int rid, const char* kind, const char* id) {
    // rid is the resource id the menu commands handed out, kind the item type, and id the caller's
    // own id.
    return {{"rid", rid}, {"kind", kind}, {"id", id}};
}

// All rows run in order against one PageApp, so later rows rely on what earlier ones left behind:
// resource ids, listener ids, shown notifications and the menu built from rid 7.
TEST(AllGrants, EveryGrantedCommandGivesItsOwnAnswer) {
    // A private config home, from which the expected answer of path|resolve_directory is derived.
    orvanta_test::TempDir dir("orvanta-grants");
    const auto config_home = dir.path() / "config";
    // Before anything asks GLib, which keeps the first value it reads.
    setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);
    // Fixes the locale so that os|locale can be expected to answer "en-US".
    setenv("LC_ALL", "en_US.UTF-8", 1);
    const auto png_file = dir.path() / "two.png";
    {
        // The block closes the stream, so the file is complete before image|from_path reads it.
        // kPng holds ints, so each is narrowed to a char.
        std::ofstream out(png_file, std::ios::binary);
        for (int b : kPng) out.put(static_cast<char>(b));
    }
    utsname info{};
    // The release field of uname is the expected answer of os|version, so that row compares with
    // the running kernel rather than a fixed string.
    ASSERT_EQ(::uname(&info), 0);

    auto opened = std::make_shared<std::vector<std::string>>();
    // The opener records each target and reports success. The shared_ptr lets the copied lambda
    // and the test share one list, which is checked after the loop.
    PageApp page([opened](const std::string& target) -> std::expected<void, std::string> {
        opened->push_back(target);
        return {};
    });
    ASSERT_TRUE(page.built());

    // Eight bytes of RGBA, four per pixel, for a 2 × 1 image. It is the input of image|new and
    // also the expected rgba of rid 2, the decoded PNG, so the file and this buffer must describe
    // the same pixels.
    const Json red_and_blue = {255, 0, 0, 255, 0, 0, 255, 128};
    // In this order: the image rows make resources 1 to 3 and read them back; the menu and tray
    // rows take the ids after them.
    const std::vector<Case> cases = {
        ok("app|bundle_type", {}, nullptr),
        ok("app|framework_version", {}, "1.0.0"),
        ok("app|identifier", {}, "com.orvanta.desktop"),
        ok("app|name", {}, "Orvanta"),
        ok("app|register_listener", {{"event", "back"}}, nullptr),
        ok("app|remove_listener", {{"event", "back"}}, nullptr),
        ok("app|supports_multiple_windows", {}, true),
        ok("app|version", {}, orvanta_test::kAppVersion),

        ok("event|listen", {{"event", "ready"}}, 1),
        ok("event|unlisten", {{"event", "ready"}, {"eventId", 1}}, nullptr),
        ok("event|emit", {{"event", "ready"}, {"payload", 1}}, nullptr),
        ok("event|emit_to", {{"target", "main"}, {"event", "ready"}}, nullptr),

        // No command that opens a file is granted, so no file resource can exist.
        refused("fs|read", {{"rid", 7}, {"len", 4}}, "resource id 7 is invalid"),
        refused("fs|write", {{"rid", 7}, {"data", {1, 2}}}, "resource id 7 is invalid"),

        ok("image|new", {{"rgba", red_and_blue}, {"width", 2}, {"height", 1}}, 1),
        ok("image|from_bytes", {{"bytes", kPng}}, 2),
        ok("image|from_path", {{"path", png_file.string()}}, 3),
        ok("image|rgba", {{"rid", 2}}, red_and_blue),
        ok("image|size", {{"rid", 3}}, size(2, 1)),
        ok("resources|close", {{"rid", 1}}, nullptr),

        ok("os|arch", {}, "x86_64"),
        ok("os|exe_extension", {}, ""),
        ok("os|family", {}, "unix"),
        ok("os|locale", {}, "en-US"),
        ok("os|os_type", {}, "linux"),
        ok("os|platform", {}, "linux"),
        ok("os|version", {}, info.release),

        ok("path|basename", {{"path", "/a/b.txt"}}, "b.txt"),
        ok("path|dirname", {{"path", "/a/b.txt"}}, "/a"),
        ok("path|extname", {{"path", "/a/b.txt"}}, "txt"),
        ok("path|is_absolute", {{"path", "a/b"}}, false),
        ok("path|join", {{"paths", {"a", "b"}}}, "a/b"),
        ok("path|normalize", {{"path", "a//b/../c"}}, "a/c"),
        ok("path|resolve", {{"paths", {"/x", "y", "../z"}}}, "/x/z"),
        ok("path|resolve_directory", {{"directory", "AppConfig"}, {"path", "settings.json"}},
           (config_home / "com.orvanta.desktop/settings.json").string()),

        refused("shell|execute", {{"program", "sh"}},
                "program not allowed on the configured shell scope: sh"),
        ok("shell|open", {{"path", "https://example.com/docs"}}, nullptr),

        ok("webview|get_all_webviews", {},
           Json::array({{{"label", "main"}, {"windowLabel", "main"}}})),
        ok("webview|internal_toggle_devtools", {}, nullptr),
        ok("webview|webview_position", {}, position(0, 0)),
        ok("webview|webview_size", {}, size(1280, 800)),

        refused("window|activity_name", {}, "a window has an activity name only on Android"),
        ok("window|available_monitors", {}, Json::array({screen()})),
        ok("window|current_monitor", {}, screen()),
        ok("window|cursor_position", {}, position(0, 0)),
        ok("window|get_all_windows", {}, {"main"}),
        // Centred on the screen: (1920 - 1280) / 2, (1080 - 800) / 2.
        ok("window|inner_position", {}, position(320, 140)),
        ok("window|inner_size", {}, size(1280, 800)),
        ok("window|is_always_on_top", {}, false),
        ok("window|is_closable", {}, true),
        ok("window|is_decorated", {}, true),
        ok("window|is_enabled", {}, true),
        ok("window|is_focused", {}, true),
        ok("window|is_fullscreen", {}, false),
        ok("window|is_maximizable", {}, true),
        ok("window|is_maximized", {}, false),
        ok("window|internal_toggle_maximize", {}, nullptr),
        ok("window|is_minimizable", {}, true),
        ok("window|is_minimized", {}, false),
        ok("window|is_resizable", {}, true),
        ok("window|is_visible", {}, true),
        ok("window|monitor_from_point", {{"x", 1919}, {"y", 0}}, screen()),
        ok("window|outer_position", {}, position(320, 140)),
        ok("window|outer_size", {}, size(1280, 800)),
        ok("window|primary_monitor", {}, screen()),
        ok("window|scale_factor", {}, 1.0),
        refused("window|scene_identifier", {}, "a window has a scene identifier only on iOS"),
        ok("window|theme", {}, "light"),
        ok("window|title", {}, "Orvanta"),

        // A headless dialog answers as the user cancelling it.
        ok("dialog|open", {{"title", "Pick"}}, nullptr),
        ok("dialog|save", {{"defaultPath", "/srv/out.json"}}, nullptr),
        ok("dialog|message", {{"message", "Delete it?"}, {"buttons", "OkCancel"}}, "Cancel"),

        ok("notification|notify", {{"options", {{"title", "Build"}, {"body", "finished"}}}}, 1),
        ok("notification|show", {{"options", {{"title", "Mine"}, {"id", 42}}}}, 42),
        ok("notification|batch",
           {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"id", 7}}}}}, {3, 7}),
        ok("notification|remove_active", {{"notifications", {{{"id", 42}}}}}, nullptr),
        ok("notification|cancel", {{"notifications", {7}}}, nullptr),
        ok("notification|get_active", {},
           Json::parse(
               R"([{"id":1,"title":"Build","body":"finished"},{"id":3,"title":"a","body":""}])")),
        ok("notification|get_pending", {}, Json::array()),
        ok("notification|is_permission_granted", {}, true),
        ok("notification|permission_state", {}, "granted"),
        ok("notification|check_permissions", {}, "granted"),
        ok("notification|request_permission", {}, "granted"),
        ok("notification|register_action_types",
           {{"types", {{{"id", "reply"}, {"actions", Json::array()}}}}}, nullptr),
        ok("notification|register_listener", {{"event", "actionPerformed"}}, nullptr),
        ok("notification|create_channel", {{"id", "builds"}, {"name", "Builds"}, {"importance", 3}},
           nullptr),
        ok("notification|list_channels", {},
           Json::array({{{"id", "builds"}, {"importance", 3}, {"name", "Builds"}}})),
        ok("notification|delete_channel", {{"id", "builds"}}, nullptr),

        // Nested items are made first: "open" 4, "wrap" 5, "file" 6, then the menu 7.
        ok("menu|new", Json::parse(R"({"kind": "Menu", "options": {"id": "bar", "items": [
            {"kind": "Submenu", "id": "file", "text": "File", "items": [
                {"kind": "MenuItem", "id": "open", "text": "Open"},
                {"kind": "Check", "id": "wrap", "text": "Wrap"}]}]}})"),
           {7, "bar"}),
        ok("menu|items", {{"rid", 7}, {"kind", "Menu"}}, Json::array({item(6, "Submenu", "file")})),
        ok("menu|get", {{"rid", 7}, {"kind", "Menu"}, {"id", "wrap"}}, item(5, "Check", "wrap")),
        ok("menu|set_text", {{"rid", 4}, {"text", "Open…"}}, nullptr),
        ok("menu|text", {{"rid", 4}}, "Open…"),
        ok("menu|set_enabled", {{"rid", 4}, {"enabled", false}}, nullptr),
        ok("menu|is_enabled", {{"rid", 4}}, false),
        ok("menu|set_checked", {{"rid", 5}, {"checked", true}}, nullptr),
        ok("menu|is_checked", {{"rid", 5}}, true),
        ok("menu|set_accelerator", {{"rid", 4}, {"accelerator", "CmdOrCtrl+O"}}, nullptr),
        ok("menu|set_icon", {{"rid", 4}, {"icon", "document-open"}}, nullptr),
        // The menu goes from [file] to [wrap, open, file, open], then back to [file, open].
        ok("menu|append", {{"rid", 7}, {"items", {{4, "MenuItem"}}}}, nullptr),
        ok("menu|prepend", {{"rid", 7}, {"items", {{5, "Check"}}}}, nullptr),
        ok("menu|insert", {{"rid", 7}, {"items", {{4, "MenuItem"}}}, {"position", 1}}, nullptr),
        ok("menu|remove_at", {{"rid", 7}, {"position", 0}}, item(5, "Check", "wrap")),
        ok("menu|remove", {{"rid", 7}, {"item", {{"rid", 4}}}}, nullptr),
        ok("menu|set_as_window_menu", {{"rid", 7}}, nullptr),
        ok("menu|popup", {{"rid", 6}, {"at", position(10, 20)}}, nullptr),
        ok("menu|set_as_help_menu_for_nsapp", {{"rid", 6}}, nullptr),
        ok("menu|set_as_windows_menu_for_nsapp", {{"rid", 6}}, nullptr),

        ok("tray|new", {{"options", {{"id", "main-tray"}, {"icon", "mail-unread"}, {"menu", 7}}}},
           {8, "main-tray"}),
        ok("tray|get_by_id", {{"id", "main-tray"}}, 8),
        ok("tray|set_icon",
           {{"rid", 8}, {"icon", {{"rgba", {255, 0, 0, 255}}, {"width", 1}, {"height", 1}}}},
           nullptr),
        ok("tray|set_icon_as_template", {{"rid", 8}, {"asTemplate", true}}, nullptr),
        ok("tray|set_icon_with_as_template",
           {{"rid", 8}, {"icon", "mail-read"}, {"asTemplate", false}}, nullptr),
        ok("tray|set_menu", {{"rid", 8}, {"menu", nullptr}}, nullptr),
        ok("tray|set_show_menu_on_left_click", {{"rid", 8}, {"onLeft", false}}, nullptr),
        ok("tray|set_temp_dir_path", {{"rid", 8}, {"path", "/tmp/icons"}}, nullptr),
        ok("tray|set_title", {{"rid", 8}, {"title", "3"}}, nullptr),
        ok("tray|set_tooltip", {{"rid", 8}, {"tooltip", "busy"}}, nullptr),
        ok("tray|set_visible", {{"rid", 8}, {"visible", false}}, nullptr),
        ok("tray|remove_by_id", {{"id", "main-tray"}}, nullptr),

        // Its 21 items take ids 9 to 29 first. Its name counts every item and tray icon above,
        // named or not.
        ok("menu|create_default", {}, {30, "menu-item-6"}),
        ok("menu|set_as_app_menu", {{"rid", 30}}, nullptr),
    };

    // This context is built only to read the grant table. Pinning its size at 122 makes a grant
    // added or removed without a matching row fail here first.
    const auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    std::set<std::string> granted;
    for (const auto& [key, grants] : context.authority->allowed()) granted.insert(key);
    ASSERT_EQ(granted.size(), 122u);

    std::set<std::string> covered;
    // State carried between rows is traced in the expected values. Notifications: notify gets 1,
    // show keeps its own 42, batch gives 3 and keeps 7. remove_active then drops 42 and cancel
    // drops 7, which leaves 1 and 3 for get_active. Likewise event|listen answers 1, the id
    // event|unlisten then passes.
    for (const auto& c : cases) {
        const std::string name = "plugin:" + c.command;
        SCOPED_TRACE(name + " " + c.args.dump());
        EXPECT_TRUE(granted.contains(name)) << "not a granted command";
        // insert().second is false for a name already seen, which is how a duplicated row shows
        // up.
        EXPECT_TRUE(covered.insert(name).second) << "listed twice";
        // A row written with {} holds a null Json; it is replaced by an empty object so that every
        // command is sent an object.
        auto answer = page.call(name, c.args.is_null() ? Json::object() : c.args);
        if (c.rejected) {
            ASSERT_FALSE(answer.has_value()) << answer->dump();
            // The error text is wrapped in Json so it compares with expected, which refused stored
            // as a JSON string.
            EXPECT_EQ(Json(answer.error()), c.expected);
        } else {
            ASSERT_TRUE(answer.has_value()) << answer.error();
            // Dumping and parsing back turns the answer into a plain Json, so the order of keys in
            // an answer object does not affect the comparison.
            EXPECT_EQ(Json::parse(answer->dump()), c.expected);
        }
    }
    // shell|open is the only row expected to reach the opener, and the target must arrive
    // unchanged.
    EXPECT_EQ(*opened, std::vector<std::string>{"https://example.com/docs"});

    // Together with the per-row granted check, this equality means the table names every granted
    // command once and nothing more.
    EXPECT_EQ(covered, granted);
}

// What a page sends wrong earns the command's own rejection, never an answer.
TEST(AllGrants, BadArgumentsOfTheCoreGroupsAreRejectedWithTheirCause) {
    // Every row here expects the command's own error text, which also shows the grant let the call
    // through instead of refusing it.
    PageApp page;
    ASSERT_TRUE(page.built());
    // Worked numbers: 1 × 1 pixels need 1 × 1 × 4 = 4 bytes, so three are rejected. 9 × 1024 ×
    // 1024 = 9437184 is over the 8388608 limit, and the error names len, not rid 1. A label of
    // "second" names a window that does not exist, so it gives "not found" rather than a refusal.
    const Case cases[] = {
        refused("image|new", {{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}},
                "an image of 1 × 1 pixels needs 4 bytes of RGBA, not 3"),
        refused("image|new", {{"rgba", {256, 0, 0, 0}}, {"width", 1}, {"height", 1}},
                "invalid args `rgba` for command `plugin:image|new`: invalid value: integer "
                "`256`, expected u8"),
        refused("image|from_bytes", {{"bytes", {1, 2, 3}}},
                "the image could not be decoded: Unrecognized image file format"),
        refused("image|from_path", {{"path", "/nonexistent/x.png"}},
                "Cannot read image /nonexistent/x.png: No such file or directory"),
        refused("image|from_path", {{"path", "/tmp"}},
                "Cannot read image /tmp: not a regular file"),
        refused("image|rgba", {{"rid", 42}}, "resource id 42 is invalid"),
        refused("image|size", {{"rid", 0}}, "resource id 0 is invalid"),
        refused("resources|close", {{"rid", 42}}, "resource id 42 is invalid"),
        refused("path|resolve_directory", {{"directory", "Nowhere"}},
                "unknown base directory: Nowhere"),
        refused("window|monitor_from_point", {{"x", "1"}, {"y", 0}},
                "invalid args `x` for command `plugin:window|monitor_from_point`: invalid type: "
                "string \"1\", expected a number"),
        refused("window|title", {{"label", "second"}}, "window second not found"),
        refused("webview|webview_size", {{"label", "second"}}, "webview second not found"),
        refused("fs|read", {{"rid", 1}, {"len", 9 * 1024 * 1024}},
                "invalid args `len` for command `plugin:fs|read`: more than 8388608 bytes"),
    };
    for (const auto& c : cases) {
        const std::string name = "plugin:" + c.command;
        SCOPED_TRACE(name + " " + c.args.dump());
        // The arguments are sent as they are, since every row here carries an object.
        auto answer = page.call(name, c.args);
        ASSERT_FALSE(answer.has_value()) << answer->dump();
        // Every row here is built by refused, so expected always holds a string.
        EXPECT_EQ(answer.error(), c.expected.get<std::string>());
    }
}

}  // namespace
