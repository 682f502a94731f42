/*
 * Turns menu resources into the MenuTree snapshots the desktop shows, and keeps window menus, the
 * application menu and tray icons in step with them. snapshot walks a MenuNode tree under the
 * state's recursive mutex, dropping predefined items the toolkit here does not handle and stopping
 * at kMaxDepth. refresh pushes fresh snapshots to every window and tray. activated flips check
 * items, emits "menu:activated" and refreshes after a flip. The remaining helpers map kinds to
 * names and read or write the item forms used in arguments and answers.
 */
#include "plugins/menu/model.hpp"

#include <array>
#include <utility>

namespace framework::menu {
namespace {

// One table read in both directions, by kind_from_name and kind_name.
constexpr std::array<std::pair<std::string_view, Kind>, 6> kKinds = {{
    {"Menu", Kind::Menu},
    {"Submenu", Kind::Submenu},
    {"MenuItem", Kind::MenuItem},
    {"Check", Kind::Check},
    {"Icon", Kind::Icon},
    {"Predefined", Kind::Predefined},
}};

// Nesting deeper than this is refused when items are added; the snapshot stops there as well.
constexpr int kMaxDepth = 16;

// The items whose action the toolkit performs itself; the rest of the predefined items belong to
// other platforms and are left out of the menu here.
bool shown_here(std::string_view predefined) {
    for (std::string_view name :
         {"Copy", "Cut", "Paste", "SelectAll", "Undo", "Redo", "CloseWindow", "Minimize",
          "Maximize", "Fullscreen", "Quit", "Separator", "About"}) {
        if (predefined == name) return true;
    }
    return false;
}

// Copies one node into a MenuEntry and recurses into a container's children. The root is depth 0,
// and a node at depth 16 keeps no children, so at most 17 levels appear. A child that returns
// nullopt is simply left out.
std::optional<MenuEntry> entry(const MenuNode& node, int depth) {
    MenuEntry e;
    e.rid = node.rid;
    e.text = node.text;
    e.enabled = node.enabled;
    e.checked = node.checked;
    e.accelerator = node.accelerator;
    e.icon = node.icon;
    switch (node.kind) {
        case Kind::Menu:
        case Kind::Submenu:
            e.kind = MenuEntry::Kind::Submenu;
            if (depth < kMaxDepth) {
                for (const auto& child : node.children) {
                    if (auto c = entry(*child, depth + 1)) e.children.push_back(std::move(*c));
                }
            }
            break;
        case Kind::Check:
            e.kind = MenuEntry::Kind::Check;
            break;
        case Kind::MenuItem:
        case Kind::Icon:
            e.kind = MenuEntry::Kind::Item;
            break;
        // A predefined item that is not shown here yields nullopt, so its parent skips it.
        // Separator becomes a separator entry. Other shown names, except About, go into
        // `standard`, so the toolkit performs their action; e.kind is left as MenuEntry sets it by
        // default.
        case Kind::Predefined:
            if (!shown_here(node.predefined)) return std::nullopt;
            if (node.predefined == "Separator") {
                e.kind = MenuEntry::Kind::Separator;
            } else if (node.predefined != "About") {
                // About has nothing of the toolkit's own to do: it is reported like any item.
                e.standard = node.predefined;
            }
            break;
    }
    return e;
}

}  // namespace

std::optional<Kind> kind_from_name(std::string_view name) {
    for (const auto& [text, kind] : kKinds) {
        if (text == name) return kind;
    }
    return std::nullopt;
}

std::string_view kind_name(Kind kind) {
    for (const auto& [text, k] : kKinds) {
        if (k == kind) return text;
    }
    // Every Kind enumerator is in kKinds, so this fallback is reached only for a value outside the
    // enumeration.
    return "MenuItem";
}

// Locks the recursive mutex, which lets refresh call this while already holding it. A Menu root
// has no entry of its own, so its children form the tree; a submenu or item gives a one-entry
// tree. Both a rid with no MenuNode and a hidden predefined item give nullopt.
std::optional<MenuTree> MenuState::snapshot(const ResourceTable& table, ResourceId rid) {
    std::lock_guard lock(mutex);
    const auto node = table.get<MenuNode>(rid);
    if (!node) return std::nullopt;
    auto root = entry(*node, 0);
    if (!root) return std::nullopt;
    if (node->kind == Kind::Menu) return std::move(root->children);
    return MenuTree{std::move(*root)};
}

// The desktop is checked before locking. Each window shows its own menu if it has one, otherwise
// the application menu; with neither, it is given an empty optional. Results from the desktop are
// ignored.
void MenuState::refresh(const AppHandle& app) {
    Desktop* desktop = app.desktop();
    if (!desktop) return;
    std::lock_guard lock(mutex);
    for (const auto& label : desktop->window_labels()) {
        std::optional<ResourceId> rid = app_menu;
        if (const auto it = window_menus.find(label); it != window_menus.end()) rid = it->second;
        std::optional<MenuTree> tree;
        if (rid) tree = snapshot(app.resources(), *rid);
        (void)desktop->set_window_menu(label, tree);
    }
    for (const auto rid : trays) {
        const auto tray = app.resources().get<TrayIcon>(rid);
        if (!tray) continue;
        // The tray's menu is cleared first, so a tray whose menu resource is gone or unset is not
        // shown with a stale tree.
        tray->state.menu.reset();
        if (tray->menu) tray->state.menu = snapshot(app.resources(), *tray->menu);
        (void)desktop->show_tray(rid, tray->state);
    }
}

// The lock covers only reading the node and flipping a Check item. The event is emitted without
// the lock held, and refresh runs afterwards so the new check mark is shown. An empty window label
// sends the event to every page.
void MenuState::activated(const AppHandle& app, ResourceId item, std::string_view window) {
    std::string id;
    bool flipped = false;
    {
        std::lock_guard lock(mutex);
        const auto node = app.resources().get<MenuNode>(item);
        if (!node) return;
        if (node->kind == Kind::Check) {
            node->checked = !node->checked;
            flipped = true;
        }
        id = node->id;
    }
    const Json payload = {{"id", id}, {"rid", item}};
    if (window.empty()) {
        app.emit("menu:activated", payload);
    } else {
        app.emit_to(window, "menu:activated", payload);
    }
    if (flipped) refresh(app);
}

// Takes the rid from an array's first element or from an object's "rid"; the kind is not read. A
// missing rid, or one that is not a uint32, gives nullopt.
std::optional<ResourceId> reference(const Json& value) {
    const Json* rid = nullptr;
    if (value.is_array() && !value.empty()) rid = &value[0];
    if (value.is_object() && value.contains("rid")) rid = &value["rid"];
    if (!rid) return std::nullopt;
    auto id = detail::from_json<std::uint32_t>(*rid);
    if (!id) return std::nullopt;
    return *id;
}

OrderedJson describe(const MenuNode& node) {
    OrderedJson out;
    out["rid"] = node.rid;
    out["kind"] = kind_name(node.kind);
    out["id"] = node.id;
    return out;
}

}  // namespace framework::menu
