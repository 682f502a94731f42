// The dialog, notification, menu and tray commands as pages call them, on the headless desktop.
#include <gtest/gtest.h>

#include "page_app.hpp"

namespace {

using framework::Json;
using framework::MenuEntry;
using framework::OrderedJson;
using orvanta_test::PageApp;

// Reaches the headless desktop through the backend. It dereferences page.app, so each test asserts
// page.built() before calling it.
framework::headless::HeadlessDesktop& desktop(PageApp& page) {
    return page.app->backend->desktop();
}

// Runs a command that is expected to succeed. A rejection is recorded as a non-fatal failure that
// carries the error text, and the call then returns the string "<rejected>" so that the caller's
// comparison fails instead of throwing from value().
OrderedJson ok(PageApp& page, const std::string& name, Json args = Json::object()) {
    auto answer = page.call(name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
    return answer.value_or(OrderedJson("<rejected>"));
}

// Runs a command that is expected to be refused and returns the error text. If the command answers
// instead, it returns an empty string so that later string checks fail. gtest evaluates the
// streamed message only when the expectation fails, so answer->dump() runs only when there is a
// value.
std::string refused(PageApp& page, const std::string& name, Json args = Json::object()) {
    auto answer = page.call(name, std::move(args));
    EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
    return answer ? "" : answer.error();
}

// With no choice scripted, a file dialog answers null. A single scripted path answers a string,
// and several paths answer an array. Every call is recorded on the desktop, whether or not a
// choice was scripted.
TEST(DialogPlugin, FileDialogsAnswerWithTheChoiceOrNull) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto& d = desktop(page);
    // Nothing is scripted yet, so this open dialog comes back with no choice.
    EXPECT_EQ(ok(page, "plugin:dialog|open", {{"title", "Pick"}}), nullptr);
    d.script_file_choice(std::vector<std::filesystem::path>{"/srv/a.txt"});
    EXPECT_EQ(ok(page, "plugin:dialog|open",
                 {{"filters", {{{"name", "Text"}, {"extensions", {"txt", "md"}}}}},
                  {"defaultPath", "/srv"}}),
              "/srv/a.txt");
    d.script_file_choice(std::vector<std::filesystem::path>{"/srv/a", "/srv/b"});
    EXPECT_EQ(ok(page, "plugin:dialog|open", {{"multiple", true}, {"directory", true}}),
              OrderedJson({"/srv/a", "/srv/b"}));
    d.script_file_choice(std::vector<std::filesystem::path>{"/srv/out.json"});
    EXPECT_EQ(ok(page, "plugin:dialog|save", {{"defaultPath", "/srv/out.json"}}), "/srv/out.json");
    // The path scripted for the previous save has been used up, so this second save answers null.
    EXPECT_EQ(ok(page, "plugin:dialog|save"), nullptr);

    // The records are in call order: three opens, then two saves. Index 3 is therefore the first
    // save.
    const auto shown = d.file_dialogs();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].window, "main");
    EXPECT_EQ(shown[0].dialog.title, "Pick");
    ASSERT_EQ(shown[1].dialog.filters.size(), 1u);
    EXPECT_EQ(shown[1].dialog.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
    EXPECT_EQ(shown[1].dialog.default_path, std::filesystem::path("/srv"));
    EXPECT_TRUE(shown[2].dialog.multiple);
    EXPECT_TRUE(shown[2].dialog.directory);
    EXPECT_EQ(shown[3].dialog.mode, framework::FileDialog::Mode::Save);
}

// Pressing a button answers with its label. Closing without a press answers with Cancel or No, or
// with Ok when that is the only button. An object for buttons renames them, and they are shown in
// yes/no or ok/cancel order, as in {"yes":"Keep","no":"Drop"} → ["Keep","Drop"].
TEST(DialogPlugin, MessagesAnswerWithTheButtonPressed) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto& d = desktop(page);
    // pressed is the index of the button the user presses, and nullopt means the dialog closes
    // with no press. shown is the list of labels the desktop must receive.
    struct Case {
        Json buttons;
        std::optional<std::size_t> pressed;
        const char* answer;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, "Ok", {"Ok"}},
        {"OkCancel", 0, "Ok", {"Ok", "Cancel"}},
        {"OkCancel", std::nullopt, "Cancel", {"Ok", "Cancel"}},
        {"YesNo", 0, "Yes", {"Yes", "No"}},
        {"YesNo", std::nullopt, "No", {"Yes", "No"}},
        {"YesNoCancel", 1, "No", {"Yes", "No", "Cancel"}},
        {{{"yes", "Keep"}, {"no", "Drop"}}, 1, "Drop", {"Keep", "Drop"}},
        {{{"ok", "Save"}, {"cancel", "Discard"}}, std::nullopt, "Discard", {"Save", "Discard"}},
        {{{"ok", "Understood"}}, 0, "Understood", {"Understood"}},
    };
    for (const auto& c : cases) {
        // Each failure names the buttons value of its case.
        SCOPED_TRACE(c.buttons.dump());
        // Each case scripts its own press before the call, so the cases do not depend on one
        // another.
        d.script_message_choice(c.pressed);
        EXPECT_EQ(ok(page, "plugin:dialog|message",
                     {{"message", "Delete it?"},
                      {"title", "Files"},
                      {"kind", "warning"},
                      {"buttons", c.buttons}}),
                  c.answer);
        // back() is the dialog shown by the call just made.
        const auto last = d.messages().back();
        EXPECT_EQ(last.dialog.buttons, c.shown);
        EXPECT_EQ(last.dialog.message, "Delete it?");
        EXPECT_EQ(last.dialog.kind, framework::MessageKind::Warning);
    }
    // Only info, warning and error are accepted as kind. The error text spells out the allowed
    // values.
    EXPECT_EQ(refused(page, "plugin:dialog|message", {{"message", "x"}, {"kind", "question"}}),
              "invalid args `kind` for command `plugin:dialog|message`: expected \"info\", "
              "\"warning\" or "
              "\"error\"");
    // An unknown preset name for buttons is refused. Only the start of the error text is checked.
    EXPECT_EQ(refused(page, "plugin:dialog|message", {{"message", "x"}, {"buttons", "Maybe"}})
                  .starts_with("invalid args `buttons` for command `plugin:dialog|message`"),
              true);
    // message is the one key this command cannot do without.
    EXPECT_EQ(refused(page, "plugin:dialog|message"),
              "invalid args `message` for command `plugin:dialog|message`: command "
              "plugin:dialog|message missing required key "
              "message");
    // Passing the length 4 keeps the embedded NUL in the string. Built from a plain char pointer,
    // the string would stop at the NUL and the path would become "/a".
    EXPECT_EQ(refused(page, "plugin:dialog|open", {{"defaultPath", std::string("/a\0b", 4)}}),
              "invalid args `defaultPath` for command `plugin:dialog|open`: holds a NUL byte");
}

// A notification without an id is given one, and an explicit id is kept. The unnamed ones get 1
// and 3, which matches their positions (first and third) among the four notifications sent.
TEST(NotificationPlugin, ShowsTracksAndClosesNotifications) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto& d = desktop(page);
    EXPECT_EQ(ok(page, "plugin:notification|notify",
                 {{"options", {{"title", "Build"}, {"body", "finished"}}}}),
              1);
    EXPECT_EQ(ok(page, "plugin:notification|show", {{"title", "Mine"}, {"id", 42}}), 42);
    EXPECT_EQ(ok(page, "plugin:notification|batch",
                 {{"notifications", {{{"title", "a"}}, {{"title", "b"}, {"id", 7}}}}}),
              OrderedJson({3, 7}));
    const auto sent = d.notifications();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].request.title, "Build");
    EXPECT_EQ(sent[0].request.body, "finished");
    // The active list comes back ordered by id (1, 3, 7, 42), not in the order sent (1, 42, 3, 7).
    // Where no body was given, the body is an empty string.
    EXPECT_EQ(ok(page, "plugin:notification|get_active"),
              OrderedJson::parse(R"([{"id":1,"title":"Build","body":"finished"},
                {"id":3,"title":"a","body":""},{"id":7,"title":"b","body":""},
                {"id":42,"title":"Mine","body":""}])"));

    // remove_active takes objects that carry an id, while cancel takes bare ids. Both answer null.
    EXPECT_EQ(ok(page, "plugin:notification|remove_active", {{"notifications", {{{"id", 42}}}}}),
              nullptr);
    EXPECT_EQ(ok(page, "plugin:notification|cancel", {{"notifications", {7}}}), nullptr);
    EXPECT_EQ(d.open_notifications(), (std::vector<std::uint32_t>{1, 3}));
    // The service closes one by itself; the page hears of it and it is no longer active.
    d.expire_notification(1);
    // The closing reaches the page as an event, so the test waits up to five seconds for it.
    // wait_for_event answers an empty optional if nothing arrives.
    const auto closed =
        page.app->backend->wait_for_event("notification:closed", std::chrono::seconds(5));
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->payload, Json({{"id", 1}, {"reason", 1}}));
    EXPECT_EQ(ok(page, "plugin:notification|get_active"),
              OrderedJson::parse(R"([{"id":3,"title":"a","body":""}])"));
    // Nothing is ever pending here, so get_pending answers an empty array.
    EXPECT_EQ(ok(page, "plugin:notification|get_pending"), OrderedJson::array());
    // title is required: a body on its own is refused.
    EXPECT_EQ(refused(page, "plugin:notification|notify", {{"body", "no title"}}),
              "invalid args `title` for command `plugin:notification|notify`: command "
              "plugin:notification|notify missing required key "
              "title");
}

// The headless desktop reports permission as granted. Action types, listeners and channels are
// accepted.
TEST(NotificationPlugin, PermissionsActionTypesAndChannels) {
    PageApp page;
    ASSERT_TRUE(page.built());
    EXPECT_EQ(ok(page, "plugin:notification|is_permission_granted"), true);
    for (const char* name : {"permission_state", "check_permissions", "request_permission"})
        EXPECT_EQ(ok(page, std::string("plugin:notification|") + name), "granted");
    EXPECT_EQ(ok(page, "plugin:notification|register_action_types",
                 {{"types", {{{"id", "reply"}, {"actions", Json::array()}}}}}),
              nullptr);
    EXPECT_EQ(ok(page, "plugin:notification|register_listener", {{"event", "actionPerformed"}}),
              nullptr);
    EXPECT_EQ(ok(page, "plugin:notification|create_channel",
                 {{"id", "builds"}, {"name", "Builds"}, {"importance", 3}}),
              nullptr);
    EXPECT_EQ(ok(page, "plugin:notification|create_channel", {{"id", "chat"}, {"name", "Chat"}}),
              nullptr);
    // importance appears only on the channel that was created with one.
    EXPECT_EQ(ok(page, "plugin:notification|list_channels"),
              OrderedJson::parse(R"([{"id":"builds","importance":3,"name":"Builds"},
                                     {"id":"chat","name":"Chat"}])"));
    EXPECT_EQ(ok(page, "plugin:notification|delete_channel", {{"id", "builds"}}), nullptr);
    EXPECT_EQ(ok(page, "plugin:notification|list_channels"),
              OrderedJson::parse(R"([{"id":"chat","name":"Chat"}])"));
}

// The entries of a shown menu by their texts, nested.
Json texts(const framework::MenuTree& tree) {
    Json out = Json::array();
    for (const auto& e : tree) {
        if (e.kind == MenuEntry::Kind::Submenu) {
            out.push_back({{e.text, texts(e.children)}});
        } else if (e.kind == MenuEntry::Kind::Separator) {
            out.push_back("---");
        } else {
            // A plain or check entry becomes its text followed by markers. For example, a disabled
            // item "Open…" with accelerator CmdOrCtrl+O becomes "Open… (off) CmdOrCtrl+O", and a
            // checked check item "Wrap" becomes "Wrap [x]".
            out.push_back(e.text + (e.kind == MenuEntry::Kind::Check && e.checked ? " [x]" : "") +
                          (e.enabled ? "" : " (off)") +
                          (e.accelerator.empty() ? "" : " " + e.accelerator));
        }
    }
    return out;
}

// The test builds a menu bar from one description, looks up items, changes them and sees the
// changes in the window menu. It then moves items, activates them and shows a popup.
TEST(MenuGroup, MenusAreBuiltChangedShownAndReportActivations) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto& d = desktop(page);
    // new answers [rid, id]. The rid is the handle that the other menu commands take.
    const auto menu = ok(page, "plugin:menu|new", Json::parse(R"({"kind": "Menu", "options": {
        "id": "bar", "items": [{"kind": "Submenu", "text": "File", "items": [
            {"kind": "MenuItem", "id": "open", "text": "Open"},
            {"kind": "Check", "id": "wrap", "text": "Wrap"},
            {"kind": "Predefined", "item": "Separator"},
            {"kind": "Predefined", "item": "Copy"},
            {"kind": "Predefined", "item": "Services"}]}]}})"));
    ASSERT_TRUE(menu.is_array());
    const auto rid = menu[0].get<std::uint32_t>();
    EXPECT_EQ(menu[1], "bar");
    // items lists only the top level, here the single File submenu, with its rid and kind.
    const auto file = ok(page, "plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}});
    ASSERT_EQ(file.size(), 1u);
    const auto file_rid = file[0]["rid"].get<std::uint32_t>();
    EXPECT_EQ(file[0]["kind"], "Submenu");
    // get finds "open" even though it sits inside the File submenu, so the search covers nested
    // entries.
    const auto open = ok(page, "plugin:menu|get", {{"rid", rid}, {"kind", "Menu"}, {"id", "open"}});
    ASSERT_TRUE(open.is_object());
    const auto open_rid = open["rid"].get<std::uint32_t>();
    // kind may be left out of get.
    const auto wrap_rid =
        ok(page, "plugin:menu|get", {{"rid", rid}, {"id", "wrap"}})["rid"].get<std::uint32_t>();
    // An unknown id answers null, not an error.
    EXPECT_EQ(ok(page, "plugin:menu|get", {{"rid", rid}, {"id", "nothing"}}), nullptr);

    EXPECT_EQ(ok(page, "plugin:menu|set_as_window_menu", {{"rid", rid}}), nullptr);
    // The predefined Services item is absent from what the window shows, while Separator and Copy
    // appear.
    EXPECT_EQ(texts(d.window_menus().at("main")),
              Json::parse(R"([{"File": ["Open", "Wrap", "---", "Copy"]}])"));

    // Changes show at once in the window's menu.
    const std::pair<std::string, Json> changes[] = {
        {"set_text", {{"rid", open_rid}, {"text", "Open…"}}},
        {"set_enabled", {{"rid", open_rid}, {"enabled", false}}},
        {"set_accelerator", {{"rid", open_rid}, {"accelerator", "CmdOrCtrl+O"}}},
        {"set_checked", {{"rid", wrap_rid}, {"checked", true}}},
        {"set_icon", {{"rid", open_rid}, {"icon", "document-open"}}},
    };
    // set_icon changes nothing that texts() renders. It only has to be accepted.
    for (const auto& [command, args] : changes)
        EXPECT_EQ(ok(page, "plugin:menu|" + command, args), nullptr);
    EXPECT_EQ(texts(d.window_menus().at("main")),
              Json::parse(R"([{"File": ["Open… (off) CmdOrCtrl+O", "Wrap [x]", "---", "Copy"]}])"));
    EXPECT_EQ(ok(page, "plugin:menu|text", {{"rid", open_rid}}), "Open…");
    EXPECT_EQ(ok(page, "plugin:menu|is_enabled", {{"rid", open_rid}}), false);
    EXPECT_EQ(ok(page, "plugin:menu|is_checked", {{"rid", wrap_rid}}), true);
    // is_checked on an item that is not a check item is refused with the invalid-resource-id text.
    EXPECT_EQ(refused(page, "plugin:menu|is_checked", {{"rid", open_rid}}),
              framework::invalid_resource_id(open_rid));

    // A standalone item, created outside any menu, is then placed in three spots.
    const auto item = ok(page, "plugin:menu|new",
                         {{"kind", "MenuItem"}, {"options", {{"id", "late"}, {"text", "Late"}}}});
    const auto late = item[0].get<std::uint32_t>();
    EXPECT_EQ(ok(page, "plugin:menu|prepend",
                 {{"rid", file_rid}, {"kind", "Submenu"}, {"items", {{late, "MenuItem"}}}}),
              nullptr);
    EXPECT_EQ(ok(page, "plugin:menu|insert",
                 {{"rid", rid}, {"items", {{late, "MenuItem"}}}, {"position", 0}}),
              nullptr);
    // Here items is a single [rid, kind] pair rather than a list of pairs. The expectation below
    // shows it is accepted the same way.
    EXPECT_EQ(ok(page, "plugin:menu|append", {{"rid", rid}, {"items", {late, "MenuItem"}}}),
              nullptr);
    // The same item now appears in three places: first in the bar, first in File, and last in the
    // bar.
    EXPECT_EQ(texts(d.window_menus().at("main")),
              Json::parse(R"(["Late", {"File": ["Late", "Open… (off) CmdOrCtrl+O", "Wrap [x]",
                              "---", "Copy"]}, "Late"])"));
    // The bar is [Late, File, Late], so position 2 is the appended copy. remove_at answers the
    // description of the entry it removed.
    EXPECT_EQ(ok(page, "plugin:menu|remove_at", {{"rid", rid}, {"position", 2}}),
              OrderedJson({{"rid", late}, {"kind", "MenuItem"}, {"id", "late"}}));
    // remove by rid takes the remaining Late out of the bar only. The copy inside File stays, as
    // the popup below shows.
    EXPECT_EQ(ok(page, "plugin:menu|remove", {{"rid", rid}, {"item", {{"rid", late}}}}), nullptr);
    // A position past the end answers null rather than an error.
    EXPECT_EQ(ok(page, "plugin:menu|remove_at", {{"rid", rid}, {"position", 9}}), nullptr);
    // Appending a submenu to itself is refused.
    EXPECT_EQ(refused(page, "plugin:menu|append",
                      {{"rid", file_rid}, {"items", {{file_rid, "Submenu"}}}}),
              "a menu cannot hold itself");

    // The user picks items: the page hears of it, and a check item flips.
    d.activate(open_rid, "main");
    // Activation reaches the page as an event carrying the item's id and the window. The test
    // waits up to five seconds for it.
    const auto activated =
        page.app->backend->wait_for_event("menu:activated", std::chrono::seconds(5));
    ASSERT_TRUE(activated);
    EXPECT_EQ(activated->payload["id"], "open");
    EXPECT_EQ(activated->window, std::optional<std::string>("main"));
    d.activate(wrap_rid, "main");
    // Wrap was checked earlier, so activating it unchecks it.
    EXPECT_EQ(ok(page, "plugin:menu|is_checked", {{"rid", wrap_rid}}), false);

    EXPECT_EQ(ok(page, "plugin:menu|popup", {{"rid", file_rid}, {"at", {{"x", 10}, {"y", 20}}}}),
              nullptr);
    ASSERT_EQ(d.popups().size(), 1u);
    // The popup shows File as it stands now: Late first, and Wrap no longer checked.
    EXPECT_EQ(texts(d.popups()[0].menu), Json::parse(R"(["Late", "Open… (off) CmdOrCtrl+O",
                                                        "Wrap", "---", "Copy"])"));
    EXPECT_EQ(d.popups()[0].at->y, 20);
    EXPECT_EQ(ok(page, "plugin:menu|set_as_help_menu_for_nsapp", {{"rid", file_rid}}), nullptr);
    EXPECT_EQ(ok(page, "plugin:menu|set_as_windows_menu_for_nsapp", {{"rid", file_rid}}), nullptr);
    // These two setters accept a submenu's rid but refuse the bar, which is a Menu, with the
    // invalid-resource-id text.
    EXPECT_EQ(refused(page, "plugin:menu|set_as_help_menu_for_nsapp", {{"rid", rid}}),
              framework::invalid_resource_id(rid));
    // An rid that was never issued is refused the same way.
    EXPECT_EQ(refused(page, "plugin:menu|text", {{"rid", 999999}}),
              framework::invalid_resource_id(999999));
}

TEST(MenuGroup, TheDefaultMenuServesEveryWindowAsTheApplicationMenu) {
    PageApp page;
    ASSERT_TRUE(page.built());
    // create_default answers like new does, so menu[0] is its rid.
    const auto menu = ok(page, "plugin:menu|create_default");
    EXPECT_EQ(ok(page, "plugin:menu|set_as_app_menu", {{"rid", menu[0]}}), nullptr);
    EXPECT_EQ(texts(desktop(page).window_menus().at("main")), Json::parse(R"([
        {"File": ["Close Window", "Quit"]},
        {"Edit": ["Undo", "Redo", "---", "Cut", "Copy", "Paste", "---", "Select All"]},
        {"View": ["Toggle Full Screen"]},
        {"Window": ["Minimize", "Maximize", "---", "Close Window"]},
        {"Help": ["About Orvanta"]}])"));
    const auto other = ok(page, "plugin:menu|new", {{"kind", "Menu"}});
    // set_as_app_menu answers the menu it replaces. The second call therefore returns exactly what
    // create_default answered.
    EXPECT_EQ(ok(page, "plugin:menu|set_as_app_menu", {{"rid", other[0]}}), menu);
}

// A tray icon is created with a menu, then changed field by field, then removed, after which its
// rid is refused.
TEST(TrayGroup, IconsAreCreatedChangedAndRemoved) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto& d = desktop(page);
    EXPECT_TRUE(d.trays().empty()) << "no tray icon exists until a page creates one";
    const auto menu = ok(
        page, "plugin:menu|new",
        {{"kind", "Menu"}, {"options", {{"items", {{{"kind", "MenuItem"}, {"text", "Show"}}}}}}});
    // new answers [rid, id], and trays() on the desktop is keyed by that rid.
    const auto tray = ok(page, "plugin:tray|new",
                         {{"options",
                           {{"id", "main-tray"},
                            {"icon", "mail-unread"},
                            {"tooltip", "Orvanta"},
                            {"title", "3"},
                            {"menu", menu[0]}}}});
    ASSERT_TRUE(tray.is_array());
    const auto rid = tray[0].get<std::uint32_t>();
    EXPECT_EQ(tray[1], "main-tray");
    auto state = d.trays().at(rid);
    EXPECT_EQ(state.icon, "mail-unread");
    EXPECT_EQ(state.tooltip, "Orvanta");
    EXPECT_EQ(state.title, "3");
    ASSERT_TRUE(state.menu);
    EXPECT_EQ(texts(*state.menu), Json::parse(R"(["Show"])"));
    // get_by_id maps the page's id to the rid, and answers null for an unknown id.
    EXPECT_EQ(ok(page, "plugin:tray|get_by_id", {{"id", "main-tray"}}), rid);
    EXPECT_EQ(ok(page, "plugin:tray|get_by_id", {{"id", "other"}}), nullptr);
    // A second tray with the same id is refused.
    EXPECT_EQ(refused(page, "plugin:tray|new", {{"options", {{"id", "main-tray"}}}}),
              "a tray icon with id main-tray already exists");

    const std::pair<std::string, Json> changes[] = {
        {"set_icon",
         {{"rid", rid},
          {"icon", {{"rgba", Json::array({255, 0, 0, 255})}, {"width", 1}, {"height", 1}}}}},
        {"set_tooltip", {{"rid", rid}, {"tooltip", "busy"}}},
        {"set_title", {{"rid", rid}, {"title", "4"}}},
        {"set_visible", {{"rid", rid}, {"visible", false}}},
        {"set_show_menu_on_left_click", {{"rid", rid}, {"onLeft", false}}},
        {"set_temp_dir_path", {{"rid", rid}, {"path", "/tmp/icons"}}},
        {"set_icon_as_template", {{"rid", rid}, {"asTemplate", true}}},
        {"set_menu", {{"rid", rid}, {"menu", nullptr}}},
    };
    for (const auto& [command, args] : changes)
        EXPECT_EQ(ok(page, "plugin:tray|" + command, args), nullptr);
    // state is a copy, so it is read again to see the changes.
    state = d.trays().at(rid);
    ASSERT_TRUE(state.pixels);
    EXPECT_EQ(state.pixels->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255}));
    EXPECT_EQ(state.tooltip, "busy");
    EXPECT_EQ(state.title, "4");
    EXPECT_FALSE(state.visible);
    EXPECT_FALSE(state.menu_on_left_click);
    EXPECT_EQ(state.temp_dir, "/tmp/icons");
    // set_menu with null detaches the menu.
    EXPECT_FALSE(state.menu);
    // Setting a named icon clears the pixel image set before.
    EXPECT_EQ(ok(page, "plugin:tray|set_icon_with_as_template",
                 {{"rid", rid}, {"icon", "mail-read"}, {"asTemplate", false}}),
              nullptr);
    EXPECT_EQ(d.trays().at(rid).icon, "mail-read");
    EXPECT_FALSE(d.trays().at(rid).pixels);
    // Each of these is refused: a name containing .. segments, a relative file path, an RGBA list
    // of 3 bytes for a 1×1 image, and a number.
    for (const Json& icon : {Json("../../etc/x"), Json("relative/file.png"),
                             Json{{"rgba", {1, 2, 3}}, {"width", 1}, {"height", 1}}, Json(5)}) {
        SCOPED_TRACE(icon.dump());
        EXPECT_TRUE(refused(page, "plugin:tray|set_icon", {{"rid", rid}, {"icon", icon}})
                        .starts_with("invalid args `icon` for command `plugin:tray|set_icon`"));
    }

    // Removing by id empties the desktop's trays, and afterwards the old rid is refused.
    EXPECT_EQ(ok(page, "plugin:tray|remove_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_TRUE(d.trays().empty());
    EXPECT_EQ(ok(page, "plugin:tray|get_by_id", {{"id", "main-tray"}}), nullptr);
    EXPECT_EQ(refused(page, "plugin:tray|set_title", {{"rid", rid}, {"title", "x"}}),
              framework::invalid_resource_id(rid));
}

}  // namespace
