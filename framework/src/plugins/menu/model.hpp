#pragma once

// The menus and tray icons pages build, as resources of the application's table, and where
// they are shown. Shared by the "menu" and "tray" groups; backend-neutral.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/desktop.hpp"
#include "framework/invoke.hpp"

namespace framework::menu {

enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

std::optional<Kind> kind_from_name(std::string_view name);
std::string_view kind_name(Kind kind);

// A menu, a submenu or an item of one. Guarded by the MenuState's mutex.
struct MenuNode final : Resource {
    Kind kind = Kind::MenuItem;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;
    std::string icon;
    std::string predefined;  // for Predefined: "Copy", "Separator", …
    std::vector<std::shared_ptr<MenuNode>> children;
    ResourceId rid = 0;
};

struct TrayIcon final : Resource {
    TrayIconState state;
    std::optional<ResourceId> menu;
    ResourceId rid = 0;
};

// Which menus are shown where; one for the application, shared by both groups.
struct MenuState {
    // Activations reach the pages through it. The groups hold this state and the desktop's
    // callbacks only a weak reference, so the application is not kept alive by its backend.
    AppHandle app;
    std::recursive_mutex mutex;
    std::map<std::string, ResourceId, std::less<>> window_menus;
    std::optional<ResourceId> app_menu;
    std::set<ResourceId> trays;
    std::uint64_t next_id = 0;

    // The toolkit's view of the menu `rid`, without what this platform does not show.
    std::optional<MenuTree> snapshot(const ResourceTable& table, ResourceId rid);
    // Shows every menu and tray icon as the resources now describe them.
    void refresh(const AppHandle& app);
    // Reports an activated item to the pages; a check item flips first.
    void activated(const AppHandle& app, ResourceId item, std::string_view window);
};

// A reference to an item in arguments: {rid, kind} or [rid, kind].
std::optional<ResourceId> reference(const Json& value);
// {rid, kind, id} as pages receive items.
OrderedJson describe(const MenuNode& node);

}  // namespace framework::menu
