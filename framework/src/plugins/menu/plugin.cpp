// The framework's "menu" command group: menus and their items as resources, shown as a window's
// menu bar, as every window's menu, or as a context menu; activations reach the page as the
// event "menu:activated" with the item's id.
#include <algorithm>

#include "core_groups.hpp"
#include "plugins/menu/model.hpp"
#include "plugins/text_args.hpp"

namespace framework {
using plugins::optional_text;
using plugins::required_text;

namespace {

using menu::Kind;
using menu::MenuNode;

// The cap on entries in one items list and on the children of one container; the error texts
// repeat the number 1024.
constexpr std::size_t kMaxItems = 1024;
// The depth limit shared by build, contains, depth_of and find, which matches kMaxDepth in the
// snapshot code.
constexpr int kMaxNesting = 16;

struct Predefined {
    std::string_view name;
    std::string_view text;
};

// The names a page may give a predefined item, each with its default text. Hide, HideOthers,
// ShowAll, Services and BringAllToFront can be created and listed, but shown_here leaves them out
// of every snapshot.
constexpr Predefined kPredefined[] = {
    {"Separator", ""},
    {"Copy", "Copy"},
    {"Cut", "Cut"},
    {"Paste", "Paste"},
    {"SelectAll", "Select All"},
    {"Undo", "Undo"},
    {"Redo", "Redo"},
    {"Minimize", "Minimize"},
    {"Maximize", "Maximize"},
    {"Fullscreen", "Toggle Full Screen"},
    {"Hide", "Hide"},
    {"HideOthers", "Hide Others"},
    {"ShowAll", "Show All"},
    {"CloseWindow", "Close Window"},
    {"Quit", "Quit"},
    {"About", "About"},
    {"Services", "Services"},
    {"BringAllToFront", "Bring All to Front"},
};

// True when `wanted` is `node` or lies anywhere below it. Once past kMaxNesting it also answers
// true, so an over-deep tree is refused by place as if it were a cycle.
bool contains(const MenuNode& node, const MenuNode& wanted, int depth = 0) {
    if (&node == &wanted) return true;
    if (depth > kMaxNesting) return true;
    return std::ranges::any_of(
        node.children, [&](const auto& child) { return contains(*child, wanted, depth + 1); });
}

// The number of levels below `node`: an item whose child has one child gives 2. The walk stops
// once the count passes kMaxNesting.
int depth_of(const MenuNode& node, int depth = 0) {
    int deepest = depth;
    for (const auto& child : node.children) {
        deepest = std::max(deepest, depth_of(*child, depth + 1));
        if (deepest > kMaxNesting) break;
    }
    return deepest;
}

// Implements the "menu" commands. Each handler runs with the state's mutex held, builds or edits
// MenuNode resources in the application's table, and calls changed() so every window and tray is
// shown again from the new state.
class MenuGroup final : public Plugin {
  public:
    // The state may also be held by another group. All access here is under its mutex.
    explicit MenuGroup(std::shared_ptr<menu::MenuState> state) : state_(std::move(state)) {}

    std::string_view name() const override { return "menu"; }

    // The app is also stored in the shared state, because activations coming from the desktop
    // reach pages through state_->app.
    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        state_->app = app;
        return {};
    }

    // Commands are matched by name against a fixed table of member handlers. The desktop callback
    // is connected before locking. The state's recursive mutex is then held for the whole handler,
    // so changed() can lock it again from inside.
    bool handle(std::string_view command, Invoke& invoke) override {
        using Handler = void (MenuGroup::*)(Invoke&);
        static const std::pair<std::string_view, Handler> table[] = {
            {"new", &MenuGroup::create},
            {"create_default", &MenuGroup::create_default},
            {"append", &MenuGroup::append},
            {"prepend", &MenuGroup::prepend},
            {"insert", &MenuGroup::insert},
            {"remove", &MenuGroup::remove},
            {"remove_at", &MenuGroup::remove_at},
            {"items", &MenuGroup::items},
            {"get", &MenuGroup::get},
            {"text", &MenuGroup::text},
            {"set_text", &MenuGroup::set_text},
            {"is_enabled", &MenuGroup::is_enabled},
            {"set_enabled", &MenuGroup::set_enabled},
            {"is_checked", &MenuGroup::is_checked},
            {"set_checked", &MenuGroup::set_checked},
            {"set_accelerator", &MenuGroup::set_accelerator},
            {"set_icon", &MenuGroup::set_icon},
            {"set_as_window_menu", &MenuGroup::set_as_window_menu},
            {"set_as_app_menu", &MenuGroup::set_as_app_menu},
            {"set_as_help_menu_for_nsapp", &MenuGroup::submenu_role},
            {"set_as_windows_menu_for_nsapp", &MenuGroup::submenu_role},
            {"popup", &MenuGroup::popup},
        };
        for (const auto& [name, handler] : table) {
            if (name != command) continue;
            connect_handler();
            std::unique_lock lock(state_->mutex);
            (this->*handler)(invoke);
            return true;
        }
        return false;
    }

  private:
    // Installs the desktop's activation callback once. connected_ is set only when a desktop
    // exists, so without one a later command tries again. The callback holds only a weak pointer,
    // and activations arriving after the state is destroyed are dropped.
    void connect_handler() {
        if (connected_) return;
        Desktop* desktop = app_.desktop();
        if (!desktop) return;
        connected_ = true;
        desktop->set_menu_handler([state = std::weak_ptr<menu::MenuState>(state_)](
                                      ResourceId item, std::string_view window) {
            if (auto s = state.lock()) s->activated(s->app, item, window);
        });
    }

    ResourceTable& table() { return app_.resources(); }

    // Reads a uint32 rid from `key` and finds a MenuNode under it. A missing rid and one naming
    // another kind of resource give the same error.
    std::expected<std::shared_ptr<MenuNode>, std::string> node(const Invoke& invoke,
                                                               std::string_view key = "rid") {
        auto rid = arg<std::uint32_t>(invoke, key);
        if (!rid) return std::unexpected(rid.error());
        auto found = table().get<MenuNode>(*rid);
        if (!found) return std::unexpected(invalid_resource_id(*rid));
        return found;
    }

    // A Menu or a Submenu: the things that hold items.
    std::expected<std::shared_ptr<MenuNode>, std::string> container(const Invoke& invoke) {
        auto found = node(invoke);
        if (!found) return found;
        // A node that holds no items is reported as an invalid rid, the same way a missing one is.
        if ((*found)->kind != Kind::Menu && (*found)->kind != Kind::Submenu)
            return std::unexpected(invalid_resource_id((*found)->rid));
        return found;
    }

    // Every node made here passes through add, so its rid field always matches its place in the
    // table. describe and snapshot rely on that field.
    ResourceId add(std::shared_ptr<MenuNode> item) {
        const ResourceId rid = table().add(item);
        item->rid = rid;
        return rid;
    }

    // The counter lives in the shared state, so generated ids do not repeat across groups sharing
    // it; the first id is "menu-item-1". An id given by a page may still equal one of these.
    std::string fresh_id() { return "menu-item-" + std::to_string(++state_->next_id); }

    // A new item from its options, with the items it holds; nested options create their items.
    std::expected<std::shared_ptr<MenuNode>, std::string> build(const Invoke& invoke, Kind kind,
                                                                const Json& options, int depth) {
        // create starts at depth 0 and each level of nested items adds one, so options nested more
        // than 16 deep are refused.
        if (depth > kMaxNesting) return std::unexpected("menus nest too deeply");
        if (!options.is_null() && !options.is_object())
            return std::unexpected(invalid_arg_error(invoke.command, "options", "expected a map"));
        // A second Invoke carries the options as its args, so the same argument readers parse the
        // options map. The command is kept for error texts.
        Invoke view;
        view.command = invoke.command;
        view.args = options.is_null() ? Json::object() : options;
        auto item = std::make_shared<MenuNode>();
        item->kind = kind;
        auto id = optional_text(view, "id");
        if (!id) return std::unexpected(id.error());
        // fresh_id() is evaluated whether or not an id is given, so the counter advances on every
        // build.
        item->id = id->value_or(fresh_id());
        auto text = optional_text(view, "text");
        if (!text) return std::unexpected(text.error());
        item->text = text->value_or("");
        auto enabled = optional_arg<bool>(view, "enabled");
        if (!enabled) return std::unexpected(enabled.error());
        item->enabled = enabled->value_or(true);
        auto checked = optional_arg<bool>(view, "checked");
        if (!checked) return std::unexpected(checked.error());
        // Only a Check item keeps "checked"; every other kind starts unchecked.
        item->checked = kind == Kind::Check && checked->value_or(false);
        auto accelerator = optional_text(view, "accelerator");
        if (!accelerator) return std::unexpected(accelerator.error());
        item->accelerator = accelerator->value_or("");
        auto icon = optional_text(view, "icon");
        if (!icon) return std::unexpected(icon.error());
        item->icon = icon->value_or("");
        // A predefined item takes its default text from kPredefined unless the options gave one.
        if (kind == Kind::Predefined) {
            auto which = predefined(view);
            if (!which) return std::unexpected(which.error());
            item->predefined = std::string(which->name);
            if (item->text.empty()) item->text = std::string(which->text);
        }
        // Only containers read "items", built one level deeper; on other kinds the key is ignored.
        if (kind == Kind::Menu || kind == Kind::Submenu) {
            const auto list = view.args.find("items");
            if (list != view.args.end() && !list->is_null()) {
                auto children = resolve_items(invoke, *list, depth + 1);
                if (!children) return std::unexpected(children.error());
                item->children = std::move(*children);
            }
        }
        return item;
    }

    // "item" may be a name, or an object with exactly one key that is the name; anything else
    // leaves the name empty, matches nothing and is rejected.
    std::expected<Predefined, std::string> predefined(const Invoke& view) {
        const auto it = view.args.find("item");
        std::string name;
        if (it != view.args.end() && it->is_string()) name = it->get<std::string>();
        // {"About": {...}}: the item's name with its own settings.
        if (it != view.args.end() && it->is_object() && it->size() == 1) name = it->begin().key();
        for (const auto& p : kPredefined) {
            if (p.name == name) return p;
        }
        return std::unexpected(
            invalid_arg_error(view.command, "item", "unknown predefined menu item"));
    }

    // Items named by reference ({rid, kind} or [rid, kind]) or given as options with a "kind".
    std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> resolve_items(
        const Invoke& invoke, const Json& list, int depth) {
        // Each entry is tried first as a reference to an existing node, so an object carrying both
        // "rid" and "kind" counts as a reference. An entry that is not a reference must be options
        // whose "kind" names anything but Menu. Such new nodes are built and added to the table
        // one by one.
        if (!list.is_array() || list.size() > kMaxItems)
            return std::unexpected(invalid_arg_error(invoke.command, "items",
                                                     "expected a sequence of at most 1024 items"));
        std::vector<std::shared_ptr<MenuNode>> out;
        for (const auto& entry : list) {
            if (auto rid = menu::reference(entry)) {
                auto found = table().get<MenuNode>(*rid);
                // A Menu is a root only and cannot be placed inside another container.
                if (!found || found->kind == Kind::Menu)
                    return std::unexpected(invalid_resource_id(*rid));
                out.push_back(std::move(found));
                continue;
            }
            const auto kind_name =
                entry.is_object() && entry.contains("kind") && entry["kind"].is_string()
                    ? menu::kind_from_name(entry["kind"].get<std::string>())
                    : std::nullopt;
            if (!kind_name || *kind_name == Kind::Menu)
                return std::unexpected(invalid_arg_error(
                    invoke.command, "items", "expected item references or item options"));
            auto created = build(invoke, *kind_name, entry, depth);
            if (!created) return std::unexpected(created.error());
            add(*created);
            out.push_back(std::move(*created));
        }
        return out;
    }

    // Adds the node to the table and answers [rid, id], the form pages use to refer to it.
    void answer_new(Invoke& invoke, const std::shared_ptr<MenuNode>& item) {
        const ResourceId rid = add(item);
        invoke.resolver.resolve(OrderedJson::array({rid, item->id}));
    }

    // "kind" may be any kind, Menu included, and "options" may be absent, which build treats as an
    // empty map.
    void create(Invoke& invoke) {
        auto kind_text = arg<std::string>(invoke, "kind");
        if (!kind_text) return void(invoke.resolver.reject(kind_text.error()));
        const auto kind = menu::kind_from_name(*kind_text);
        if (!kind)
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "kind", "unknown menu item kind")));
        const Json options = invoke.args.contains("options") ? invoke.args["options"] : Json();
        auto item = build(invoke, *kind, options, 0);
        if (!item) return void(invoke.resolver.reject(item.error()));
        answer_new(invoke, *item);
    }

    // A predefined item with its default text. It is added to the table at once, so each use gets
    // its own rid.
    std::shared_ptr<MenuNode> standard(std::string_view which) {
        auto item = std::make_shared<MenuNode>();
        item->kind = Kind::Predefined;
        item->id = fresh_id();
        item->predefined = std::string(which);
        for (const auto& p : kPredefined) {
            if (p.name == which) item->text = std::string(p.text);
        }
        add(item);
        return item;
    }

    // The children are created and added before the submenu itself, so they receive lower rids.
    std::shared_ptr<MenuNode> submenu(std::string text,
                                      std::initializer_list<std::string_view> items) {
        auto sub = std::make_shared<MenuNode>();
        sub->kind = Kind::Submenu;
        sub->id = fresh_id();
        sub->text = std::move(text);
        for (auto which : items) sub->children.push_back(standard(which));
        add(sub);
        return sub;
    }

    // The menu a desktop application has when it sets none of its own.
    void create_default(Invoke& invoke) {
        // File, Edit, View, Window and Help submenus. CloseWindow appears under both File and
        // Window as two separate nodes.
        auto root = std::make_shared<MenuNode>();
        root->kind = Kind::Menu;
        root->id = fresh_id();
        root->children = {
            submenu("File", {"CloseWindow", "Quit"}),
            submenu("Edit", {"Undo", "Redo", "Separator", "Cut", "Copy", "Paste", "Separator",
                             "SelectAll"}),
            submenu("View", {"Fullscreen"}),
            submenu("Window", {"Minimize", "Maximize", "Separator", "CloseWindow"}),
        };
        // About is created with its default text, which is then replaced by one naming the
        // package. It is appended to a Help submenu that was created empty.
        auto about = standard("About");
        about->text = "About " + app_.package_info().name;
        root->children.push_back(submenu("Help", {}));
        root->children.back()->children.push_back(about);
        answer_new(invoke, root);
    }

    // Puts items into a container at `position` (none: the end), refusing a cycle.
    void place(Invoke& invoke, std::optional<std::size_t> position) {
        // Inserts items into a container at `position`, or at the end when none is given. It
        // refuses a list that would push the container past kMaxItems, and an item that would hold
        // the container or nest too deeply.
        auto target = container(invoke);
        if (!target) return void(invoke.resolver.reject(target.error()));
        auto list = arg<Json>(invoke, "items");
        if (!list) return void(invoke.resolver.reject(list.error()));
        // One item may come on its own instead of in a sequence.
        const Json items = list->is_array() && !(list->size() == 2 && (*list)[1].is_string())
                               ? *list
                               : Json::array({*list});
        // The condition above reads a two-element array whose second element is a string as a
        // single [rid, kind] reference and wraps it, so [7, "Check"] becomes [[7, "Check"]]. A
        // lone object is wrapped the same way. New items start at depth 1, below the target.
        auto resolved = resolve_items(invoke, items, 1);
        if (!resolved) return void(invoke.resolver.reject(resolved.error()));
        auto& children = (*target)->children;
        // The limit counts the children already present: 1000 plus 30 more is refused.
        if (children.size() + resolved->size() > kMaxItems)
            return void(invoke.resolver.reject("a menu holds at most 1024 items"));
        // Rejects when the target is the item itself or lies inside it, such as a submenu added to
        // one of its own children, and when the item is already kMaxNesting deep. Every item is
        // checked before any is inserted, so a refusal leaves the children unchanged.
        for (const auto& item : *resolved) {
            if (contains(*item, **target) || depth_of(*item) >= kMaxNesting)
                return void(invoke.resolver.reject("a menu cannot hold itself"));
        }
        // A position past the end is clamped: inserting at 10 into 3 children appends. `at++`
        // keeps the given items in order.
        std::size_t at = std::min(position.value_or(children.size()), children.size());
        for (const auto& item : *resolved) {
            children.insert(children.begin() + static_cast<std::ptrdiff_t>(at++), item);
        }
        changed();
        invoke.resolver.resolve(nullptr);
    }

    void append(Invoke& invoke) { place(invoke, std::nullopt); }
    void prepend(Invoke& invoke) { place(invoke, 0); }
    void insert(Invoke& invoke) {
        auto position = arg<std::uint32_t>(invoke, "position");
        if (!position) return void(invoke.resolver.reject(position.error()));
        place(invoke, *position);
    }

    // Removes only the first direct child with that rid. The node stays in the table and in any
    // other container holding it.
    void remove(Invoke& invoke) {
        auto target = container(invoke);
        if (!target) return void(invoke.resolver.reject(target.error()));
        auto item = arg<Json>(invoke, "item");
        if (!item) return void(invoke.resolver.reject(item.error()));
        const auto rid = menu::reference(*item);
        if (!rid)
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "item", "expected an item reference")));
        auto& children = (*target)->children;
        const auto it =
            std::ranges::find_if(children, [&](const auto& c) { return c->rid == *rid; });
        if (it == children.end())
            return void(invoke.resolver.reject("the item is not in the menu"));
        children.erase(it);
        changed();
        invoke.resolver.resolve(nullptr);
    }

    // A position past the end resolves null and changes nothing. Otherwise the removed item is
    // answered as {rid, kind, id}.
    void remove_at(Invoke& invoke) {
        auto target = container(invoke);
        if (!target) return void(invoke.resolver.reject(target.error()));
        auto position = arg<std::uint32_t>(invoke, "position");
        if (!position) return void(invoke.resolver.reject(position.error()));
        auto& children = (*target)->children;
        if (*position >= children.size()) return void(invoke.resolver.resolve(nullptr));
        const auto removed = children[*position];
        children.erase(children.begin() + *position);
        changed();
        invoke.resolver.resolve(menu::describe(*removed));
    }

    // Lists direct children only, in order.
    void items(Invoke& invoke) {
        auto target = container(invoke);
        if (!target) return void(invoke.resolver.reject(target.error()));
        OrderedJson list = OrderedJson::array();
        for (const auto& child : (*target)->children) list.push_back(menu::describe(*child));
        invoke.resolver.resolve(std::move(list));
    }

    // Searches depth-first for the first descendant with `id`; the node itself is not compared.
    // Ids are not kept unique, so the first match in child order wins. Below kMaxNesting levels
    // nothing is searched.
    static const MenuNode* find(const MenuNode& node, std::string_view id, int depth = 0) {
        if (depth > kMaxNesting) return nullptr;
        for (const auto& child : node.children) {
            if (child->id == id) return child.get();
            if (const auto* inner = find(*child, id, depth + 1)) return inner;
        }
        return nullptr;
    }

    // Resolves null when no descendant has the id, rather than rejecting.
    void get(Invoke& invoke) {
        auto target = container(invoke);
        if (!target) return void(invoke.resolver.reject(target.error()));
        auto id = arg<std::string>(invoke, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        const MenuNode* found = find(**target, *id);
        invoke.resolver.resolve(found ? menu::describe(*found) : OrderedJson(nullptr));
    }

    // An item that carries a text: everything but a menu and a separator.
    std::expected<std::shared_ptr<MenuNode>, std::string> labelled(const Invoke& invoke) {
        auto found = node(invoke);
        if (!found) return found;
        // A separator is recognised by its predefined name, so other predefined items pass.
        if ((*found)->kind == Kind::Menu || (*found)->predefined == "Separator")
            return std::unexpected(invalid_resource_id((*found)->rid));
        return found;
    }

    void text(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        invoke.resolver.resolve((*item)->text);
    }

    void set_text(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        auto text = required_text(invoke, "text");
        if (!text) return void(invoke.resolver.reject(text.error()));
        (*item)->text = std::move(*text);
        changed();
        invoke.resolver.resolve(nullptr);
    }

    void is_enabled(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        invoke.resolver.resolve((*item)->enabled);
    }

    void set_enabled(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        auto enabled = arg<bool>(invoke, "enabled");
        if (!enabled) return void(invoke.resolver.reject(enabled.error()));
        (*item)->enabled = *enabled;
        changed();
        invoke.resolver.resolve(nullptr);
    }

    // Only Check items have a checked state to read or set.
    std::expected<std::shared_ptr<MenuNode>, std::string> check(const Invoke& invoke) {
        auto found = node(invoke);
        if (!found) return found;
        if ((*found)->kind != Kind::Check)
            return std::unexpected(invalid_resource_id((*found)->rid));
        return found;
    }

    void is_checked(Invoke& invoke) {
        auto item = check(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        invoke.resolver.resolve((*item)->checked);
    }

    void set_checked(Invoke& invoke) {
        auto item = check(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        auto checked = arg<bool>(invoke, "checked");
        if (!checked) return void(invoke.resolver.reject(checked.error()));
        (*item)->checked = *checked;
        changed();
        invoke.resolver.resolve(nullptr);
    }

    // A submenu has no accelerator, so on top of labelled's rules it is refused with the same
    // invalid-rid error. An absent "accelerator" clears the current one.
    void set_accelerator(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item || (*item)->kind == Kind::Submenu)
            return void(
                invoke.resolver.reject(item ? invalid_resource_id((*item)->rid) : item.error()));
        auto accelerator = optional_text(invoke, "accelerator");
        if (!accelerator) return void(invoke.resolver.reject(accelerator.error()));
        (*item)->accelerator = accelerator->value_or("");
        changed();
        invoke.resolver.resolve(nullptr);
    }

    // An absent "icon" clears the current one.
    void set_icon(Invoke& invoke) {
        auto item = labelled(invoke);
        if (!item) return void(invoke.resolver.reject(item.error()));
        auto icon = optional_text(invoke, "icon");
        if (!icon) return void(invoke.resolver.reject(icon.error()));
        (*item)->icon = icon->value_or("");
        changed();
        invoke.resolver.resolve(nullptr);
    }

    // The menu shown before, as the page knows it.
    OrderedJson previous(std::optional<ResourceId> rid) {
        if (!rid) return nullptr;
        const auto old = table().get<MenuNode>(*rid);
        if (!old) return nullptr;
        return OrderedJson::array({old->rid, old->id});
    }

    // Only a Menu root can be a window's or the application's menu.
    std::expected<std::shared_ptr<MenuNode>, std::string> whole_menu(const Invoke& invoke) {
        auto found = node(invoke);
        if (!found) return found;
        if ((*found)->kind != Kind::Menu)
            return std::unexpected(invalid_resource_id((*found)->rid));
        return found;
    }

    // The window defaults to the caller's own and must be open now. Its entry in window_menus is
    // replaced, taking precedence over the application menu in refresh, and the previous window
    // menu is answered.
    void set_as_window_menu(Invoke& invoke) {
        auto menu = whole_menu(invoke);
        if (!menu) return void(invoke.resolver.reject(menu.error()));
        auto window = optional_arg<std::string>(invoke, "window");
        if (!window) return void(invoke.resolver.reject(window.error()));
        const std::string label = window->value_or(invoke.window_label);
        Desktop* desktop = app_.desktop();
        if (!desktop) return void(invoke.resolver.reject("the application is gone"));
        const auto labels = desktop->window_labels();
        if (std::ranges::find(labels, label) == labels.end())
            return void(invoke.resolver.reject("window " + label + " not found"));
        std::optional<ResourceId> before;
        if (const auto it = state_->window_menus.find(label); it != state_->window_menus.end())
            before = it->second;
        state_->window_menus[label] = (*menu)->rid;
        changed();
        invoke.resolver.resolve(previous(before));
    }

    // Every window shows the application's menu unless it has one of its own.
    void set_as_app_menu(Invoke& invoke) {
        auto menu = whole_menu(invoke);
        if (!menu) return void(invoke.resolver.reject(menu.error()));
        // std::exchange stores the new menu and returns the one it replaces, for the answer.
        const auto before = std::exchange(state_->app_menu, (*menu)->rid);
        changed();
        invoke.resolver.resolve(previous(before));
    }

    // The help and window submenus get their roles from the application menu of another
    // platform; a menu bar here shows them as the submenus they are.
    void submenu_role(Invoke& invoke) {
        auto found = node(invoke);
        if (!found) return void(invoke.resolver.reject(found.error()));
        if ((*found)->kind != Kind::Submenu)
            return void(invoke.resolver.reject(invalid_resource_id((*found)->rid)));
        invoke.resolver.resolve(nullptr);
    }

    // Shows a Menu or Submenu as a context menu in a window, the caller's by default. "at" is
    // optional.
    void popup(Invoke& invoke) {
        auto menu = container(invoke);
        if (!menu) return void(invoke.resolver.reject(menu.error()));
        auto window = optional_arg<std::string>(invoke, "window");
        if (!window) return void(invoke.resolver.reject(window.error()));
        std::optional<Point> at;
        if (const auto it = invoke.args.find("at"); it != invoke.args.end() && !it->is_null()) {
            // {x, y} or {Logical: {x, y}} / {Physical: {x, y}}: positions in the window.
            const Json* p = &*it;
            // A one-key object whose value is an object is unwrapped, so {"Logical": {"x": 10,
            // "y": 20}} becomes Point{10, 20}. Which key wrapped it is not kept.
            if (p->is_object() && p->size() == 1 && p->begin().value().is_object())
                p = &p->begin().value();
            if (!p->is_object() || !p->contains("x") || !p->contains("y") ||
                !(*p)["x"].is_number() || !(*p)["y"].is_number())
                return void(invoke.resolver.reject(
                    invalid_arg_error(invoke.command, "at", "expected {x, y}")));
            at = Point{(*p)["x"].get<double>(), (*p)["y"].get<double>()};
        }
        Desktop* desktop = app_.desktop();
        if (!desktop) return void(invoke.resolver.reject("the application is gone"));
        auto tree = state_->snapshot(table(), (*menu)->rid);
        // A submenu's snapshot is one entry holding the submenu, so its children are shown instead
        // of a single entry to open. A Menu's snapshot is already its children. A missing snapshot
        // becomes an empty tree.
        if ((*menu)->kind == Kind::Submenu && tree && !tree->empty()) {
            MenuTree inner = std::move(tree->front().children);
            tree = std::move(inner);
        }
        auto shown = desktop->popup_menu(window->value_or(invoke.window_label),
                                         tree.value_or(MenuTree{}), at);
        if (!shown) return void(invoke.resolver.reject(shown.error()));
        invoke.resolver.resolve(nullptr);
    }

    // Called with the state's mutex already held by handle; the mutex is recursive, so refresh can
    // lock it again.
    void changed() { state_->refresh(app_); }

    std::shared_ptr<menu::MenuState> state_;
    AppHandle app_;
    // Set once the desktop callback is installed, so it is installed only once.
    bool connected_ = false;
};

}  // namespace

std::unique_ptr<Plugin> make_menu_group(std::shared_ptr<menu::MenuState> state) {
    return std::make_unique<MenuGroup>(std::move(state));
}

}  // namespace framework
