// A page's menu as the window's menu bar, and its items' activations back in the page.
#include <gtest/gtest.h>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Returns null when there is no window; otherwise scans only the direct children of the window's
// single child and returns the last menu bar among them, or null if none.
GtkMenuBar* menu_bar() {
    GtkWindow* window = WindowApp::window();
    if (!window) return nullptr;
    GtkMenuBar* found = nullptr;
    for (GtkWidget* each : children_of(gtk_bin_get_child(GTK_BIN(window)))) {
        if (GTK_IS_MENU_BAR(each)) found = GTK_MENU_BAR(each);
    }
    return found;
}

// Keeps the shell's child order, so indices match the order in which the page listed its items.
std::vector<GtkMenuItem*> items(GtkMenuShell* shell) {
    std::vector<GtkMenuItem*> out;
    for (GtkWidget* each : children_of(GTK_WIDGET(shell))) out.push_back(GTK_MENU_ITEM(each));
    return out;
}

// The page subscribes to menu:activated before building the menu so no activation goes unseen, and
// reports "set" only after set_as_window_menu has resolved.
TEST(Menus, APagesMenuBecomesTheWindowsMenuBarAndReportsActivations) {
    Options options;
    options.files = module_page(R"js(
await bridge.event.listen("menu:activated", (m) => bridge.invoke("report", { name: "activated", value: m.payload.id }));
const [menu] = await bridge.invoke("plugin:menu|new", { kind: "Menu", options: { items: [
  { kind: "Submenu", text: "File", items: [
    { kind: "MenuItem", id: "open", text: "Open", accelerator: "CmdOrCtrl+O" },
    { kind: "Predefined", item: "Separator" },
    { kind: "MenuItem", id: "off", text: "Disabled", enabled: false },
  ] },
] } });
await bridge.invoke("plugin:menu|set_as_window_menu", { rid: menu });
await bridge.invoke("report", { name: "set" });
)js");
    options.grants = {"plugin:menu|new", "plugin:menu|set_as_window_menu"};
    WindowApp app(std::move(options));
    // Widgets are inspected only after the page said the menu is set, so the menu bar should
    // already exist.
    ASSERT_TRUE(app.report("set"));
    GtkMenuBar* bar = menu_bar();
    ASSERT_NE(bar, nullptr) << "the window has no menu bar";
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(bar)));
    const auto top = items(GTK_MENU_SHELL(bar));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_STREQ(gtk_menu_item_get_label(top[0]), "File");
    GtkWidget* submenu = gtk_menu_item_get_submenu(top[0]);
    ASSERT_NE(submenu, nullptr);
    const auto file = items(GTK_MENU_SHELL(submenu));
    // The File submenu holds its three entries in the page's order: the "Open" item, the
    // predefined separator, and the item built with enabled false, which shows as insensitive.
    ASSERT_EQ(file.size(), 3u);
    EXPECT_STREQ(gtk_menu_item_get_label(file[0]), "Open");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(file[1]));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(file[2])));
    // The accelerator is bound on the window: the key reaches the page as the item would.
    EXPECT_TRUE(
        gtk_accel_groups_activate(G_OBJECT(WindowApp::window()), GDK_KEY_o, GDK_CONTROL_MASK));
    EXPECT_EQ(app.report("activated", 20s), Json("open"));

    // Activating the item widget directly must report the same id, "open", as the key did.
    gtk_menu_item_activate(file[0]);
    EXPECT_EQ(app.report("activated", 20s), Json("open"));
}

// The page opens the popup at 40, 30 over the view; the test then polls for up to 20 seconds,
// since the menu may appear only after the page has reported "shown".
TEST(Menus, APopupOpensOverTheWindowAndReportsTheItemChosen) {
    Options options;
    options.files = module_page(R"js(
await bridge.event.listen("menu:activated", (m) => bridge.invoke("report", { name: "activated", value: m.payload.id }));
const [menu] = await bridge.invoke("plugin:menu|new", { kind: "Menu", options: { items: [
  { kind: "MenuItem", id: "rename", text: "Rename" },
  { kind: "Check", id: "pin", text: "Pinned", checked: true },
] } });
await bridge.invoke("plugin:menu|popup", { rid: menu, at: { x: 40, y: 30 } });
await bridge.invoke("report", { name: "shown" });
)js");
    options.grants = {"plugin:menu|new", "plugin:menu|popup"};
    WindowApp app(std::move(options));
    ASSERT_TRUE(app.report("shown"));
    GtkMenu* popup = nullptr;
    ASSERT_TRUE(WindowApp::pump_until(
        [&] {
            // The returned list belongs to GTK, so it is read and not freed; the last visible menu
            // attached to the view is taken.
            GList* menus = gtk_menu_get_for_attach_widget(GTK_WIDGET(WindowApp::view()));
            for (GList* item = menus; item; item = item->next) {
                if (gtk_widget_get_visible(GTK_WIDGET(item->data))) popup = GTK_MENU(item->data);
            }
            return popup != nullptr;
        },
        20s))
        << "no menu opened over the window";
    const auto entries = items(GTK_MENU_SHELL(popup));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(gtk_menu_item_get_label(entries[0]), "Rename");
    // The page's "Check" entry with checked true must become an active check item, not a plain
    // item.
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(entries[1]));
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entries[1])));
    gtk_menu_item_activate(entries[0]);
    EXPECT_EQ(app.report("activated", 20s), Json("rename"));
}

}  // namespace
}  // namespace orvanta_window_test
