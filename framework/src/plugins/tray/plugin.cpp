// The framework's "tray" command group: status-notifier icons a page creates, with an optional
// menu of the "menu" group. No icon exists until a page creates one.
#include <filesystem>

#include "core_groups.hpp"
#include "plugins/menu/model.hpp"
#include "plugins/text_args.hpp"
#include "plugins/tray/icon.hpp"

namespace framework {
using plugins::optional_text;
using plugins::required_text;

namespace {

using menu::TrayIcon;

// Tray icons live as resources in the application's resource table. state_, shared with the menu
// code, holds the mutex, the id counter and the set of tray rids. A tray is live only when the
// table holds it and its rid is also in state_->trays.
class TrayGroup final : public Plugin {
  public:
    explicit TrayGroup(std::shared_ptr<menu::MenuState> state) : state_(std::move(state)) {}

    std::string_view name() const override { return "tray"; }

    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    // Every handler runs while holding state_->mutex, so its edits and the menu snapshot taken in
    // show see one consistent menu state.
    bool handle(std::string_view command, Invoke& invoke) override {
        using Handler = void (TrayGroup::*)(Invoke&);
        static const std::pair<std::string_view, Handler> table[] = {
            {"new", &TrayGroup::create},
            {"get_by_id", &TrayGroup::get_by_id},
            {"remove_by_id", &TrayGroup::remove_by_id},
            {"set_icon", &TrayGroup::set_icon},
            {"set_menu", &TrayGroup::set_menu},
            {"set_tooltip", &TrayGroup::set_tooltip},
            {"set_title", &TrayGroup::set_title},
            {"set_visible", &TrayGroup::set_visible},
            {"set_temp_dir_path", &TrayGroup::set_temp_dir_path},
            {"set_show_menu_on_left_click", &TrayGroup::set_show_menu_on_left_click},
            {"set_icon_as_template", &TrayGroup::set_icon_as_template},
            {"set_icon_with_as_template", &TrayGroup::set_icon_with_as_template},
        };
        for (const auto& [name, handler] : table) {
            if (name != command) continue;
            std::lock_guard lock(state_->mutex);
            (this->*handler)(invoke);
            return true;
        }
        return false;
    }

  private:
    // Null means no menu. The value may be a plain uint32 rid or anything menu::reference
    // resolves, but the rid must name a Menu or Submenu node, not an item.
    std::expected<std::optional<ResourceId>, std::string> read_menu(const Invoke& invoke,
                                                                    const Json& value) {
        if (value.is_null()) return std::optional<ResourceId>{};
        auto plain = detail::from_json<std::uint32_t>(value);
        const auto rid = plain ? std::optional<ResourceId>(*plain) : menu::reference(value);
        if (!rid)
            return std::unexpected(
                invalid_arg_error(invoke.command, "menu", "expected a menu's resource id"));
        const auto found = app_.resources().get<menu::MenuNode>(*rid);
        if (!found || (found->kind != menu::Kind::Menu && found->kind != menu::Kind::Submenu))
            return std::unexpected(invalid_resource_id(*rid));
        return std::optional<ResourceId>{*rid};
    }

    // On failure the tray is left untouched. Name and pixels are replaced together, so a name
    // clears earlier pixels and a pixel buffer clears an earlier name.
    std::expected<void, std::string> read_icon(const Invoke& invoke, const Json& value,
                                               TrayIcon& tray) {
        auto icon = tray::read_icon(value);
        if (!icon) return std::unexpected(invalid_arg_error(invoke.command, "icon", icon.error()));
        tray.state.icon = std::move(icon->name);
        tray.state.pixels = std::move(icon->pixels);
        return {};
    }

    // The menu snapshot is rebuilt from the current resources on each show, so menu edits appear
    // at the next update. A tray without a menu shows none, because the old snapshot is reset
    // first.
    std::expected<void, std::string> show(TrayIcon& tray) {
        Desktop* desktop = app_.desktop();
        if (!desktop) return std::unexpected("the application is gone");
        tray.state.menu.reset();
        if (tray.menu) tray.state.menu = state_->snapshot(app_.resources(), *tray.menu);
        return desktop->show_tray(tray.rid, tray.state);
    }

    void create(Invoke& invoke) {
        // Options may be nested under "options" or given as the arguments themselves.
        const Json options = invoke.args.contains("options") ? invoke.args["options"] : invoke.args;
        if (!options.is_object())
            return void(invoke.resolver.reject(
                invalid_arg_error(invoke.command, "options", "expected a map")));
        // A second Invoke carries the options as its args, so the text readers look keys up inside
        // the options while their errors still name the command.
        Invoke view;
        view.command = invoke.command;
        view.args = options;
        auto tray = std::make_shared<TrayIcon>();
        auto id = optional_text(view, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        // Without an id, a generated "tray-N" is used, with the counter pre-incremented so the
        // first is "tray-1"; the counter advances even if creation fails later.
        tray->state.id = id->value_or("tray-" + std::to_string(++state_->next_id));
        // Ids are unique among live trays; a duplicate is refused before anything is added.
        if (find(tray->state.id))
            return void(invoke.resolver.reject("a tray icon with id " + tray->state.id +
                                               " already exists"));
        auto dir = optional_text(view, "tempDirPath");
        if (!dir) return void(invoke.resolver.reject(dir.error()));
        tray->state.temp_dir = dir->value_or("");
        for (auto [key, field] :
             {std::pair{"tooltip", &tray->state.tooltip}, std::pair{"title", &tray->state.title}}) {
            auto text = optional_text(view, key);
            if (!text) return void(invoke.resolver.reject(text.error()));
            *field = text->value_or("");
        }
        auto left = optional_arg<bool>(view, "showMenuOnLeftClick");
        if (!left) return void(invoke.resolver.reject(left.error()));
        // Menu on left click defaults to true when the key is absent.
        tray->state.menu_on_left_click = left->value_or(true);
        // An absent or null icon leaves the tray with an empty name and no pixels.
        if (const auto it = options.find("icon"); it != options.end() && !it->is_null()) {
            if (auto icon = read_icon(view, *it, *tray); !icon)
                return void(invoke.resolver.reject(icon.error()));
        }
        if (const auto it = options.find("menu"); it != options.end()) {
            auto menu = read_menu(view, *it);
            if (!menu) return void(invoke.resolver.reject(menu.error()));
            tray->menu = *menu;
        }
        // The tray is added to the table before show so that show has its rid. If show fails, the
        // resource is closed again and the rid never enters state_->trays.
        tray->rid = app_.resources().add(tray);
        if (auto shown = show(*tray); !shown) {
            app_.resources().close(tray->rid);
            return void(invoke.resolver.reject(shown.error()));
        }
        state_->trays.insert(tray->rid);
        // Resolves with the pair [rid, id].
        invoke.resolver.resolve(OrderedJson::array({tray->rid, tray->state.id}));
    }

    // A linear scan over live tray rids; a rid whose resource has been closed elsewhere is
    // skipped.
    std::shared_ptr<TrayIcon> find(std::string_view id) {
        for (const auto rid : state_->trays) {
            const auto tray = app_.resources().get<TrayIcon>(rid);
            if (tray && tray->state.id == id) return tray;
        }
        return nullptr;
    }

    void get_by_id(Invoke& invoke) {
        auto id = required_text(invoke, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        const auto tray = find(*id);
        // An unknown id resolves to null, not to an error.
        invoke.resolver.resolve(tray ? OrderedJson(tray->rid) : OrderedJson(nullptr));
    }

    // An unknown id still resolves, so removing twice succeeds. Otherwise the rid leaves the set,
    // the resource is closed, and the desktop, if it still exists, drops the icon.
    void remove_by_id(Invoke& invoke) {
        auto id = required_text(invoke, "id");
        if (!id) return void(invoke.resolver.reject(id.error()));
        if (const auto tray = find(*id)) {
            state_->trays.erase(tray->rid);
            app_.resources().close(tray->rid);
            if (Desktop* desktop = app_.desktop()) desktop->remove_tray(tray->rid);
        }
        invoke.resolver.resolve(nullptr);
    }

    // Runs `change` on the tray named by "rid" and shows the result.
    template <typename Change>
    void update(Invoke& invoke, Change change) {
        // Both the resource table and state_->trays must know the rid, so a rid this group did not
        // create as a tray is refused.
        auto rid = arg<std::uint32_t>(invoke, "rid");
        if (!rid) return void(invoke.resolver.reject(rid.error()));
        const auto tray = app_.resources().get<TrayIcon>(*rid);
        if (!tray || !state_->trays.contains(*rid))
            return void(invoke.resolver.reject(invalid_resource_id(*rid)));
        // change edits the shared tray in place before show, so if show then fails, the call is
        // rejected but the edit stays in the tray.
        if (auto ok = change(*tray); !ok) return void(invoke.resolver.reject(ok.error()));
        if (auto shown = show(*tray); !shown) return void(invoke.resolver.reject(shown.error()));
        invoke.resolver.resolve(nullptr);
    }

    // The "icon" argument: none or null clears the icon.
    std::expected<void, std::string> take_icon(Invoke& invoke, TrayIcon& tray) {
        // For example, set_icon with only {"rid": 3} clears both the icon name and the pixels of
        // tray 3.
        const auto it = invoke.args.find("icon");
        if (it == invoke.args.end() || it->is_null()) {
            tray.state.icon.clear();
            tray.state.pixels.reset();
            return {};
        }
        return read_icon(invoke, *it, tray);
    }

    void set_icon(Invoke& invoke) {
        update(invoke, [&](TrayIcon& tray) { return take_icon(invoke, tray); });
    }

    void set_menu(Invoke& invoke) {
        update(invoke, [&](TrayIcon& tray) -> std::expected<void, std::string> {
            const auto it = invoke.args.find("menu");
            // A missing "menu" key is read as null, which detaches the tray's menu.
            auto menu = read_menu(invoke, it == invoke.args.end() ? Json() : *it);
            if (!menu) return std::unexpected(menu.error());
            tray.menu = *menu;
            return {};
        });
    }

    void set_text(Invoke& invoke, const char* key, std::string TrayIconState::*field) {
        update(invoke, [&](TrayIcon& tray) -> std::expected<void, std::string> {
            auto text = optional_text(invoke, key);
            if (!text) return std::unexpected(text.error());
            // An absent or null text becomes "", which clears the field.
            tray.state.*field = text->value_or("");
            return {};
        });
    }

    void set_tooltip(Invoke& invoke) { set_text(invoke, "tooltip", &TrayIconState::tooltip); }
    void set_title(Invoke& invoke) { set_text(invoke, "title", &TrayIconState::title); }

    void set_flag(Invoke& invoke, const char* key, bool TrayIconState::*field) {
        update(invoke, [&](TrayIcon& tray) -> std::expected<void, std::string> {
            // Unlike the texts, flags are required: a missing key rejects the call.
            auto value = arg<bool>(invoke, key);
            if (!value) return std::unexpected(value.error());
            tray.state.*field = *value;
            return {};
        });
    }

    void set_visible(Invoke& invoke) { set_flag(invoke, "visible", &TrayIconState::visible); }
    void set_show_menu_on_left_click(Invoke& invoke) {
        // This command reads "onLeft", while create reads "showMenuOnLeftClick" for the same
        // field.
        set_flag(invoke, "onLeft", &TrayIconState::menu_on_left_click);
    }

    void set_temp_dir_path(Invoke& invoke) {
        update(invoke, [&](TrayIcon& tray) -> std::expected<void, std::string> {
            auto path = optional_text(invoke, "path");
            if (!path) return std::unexpected(path.error());
            // An absent path clears the temporary directory.
            tray.state.temp_dir = path->value_or("");
            return {};
        });
    }

    // Template icons are a notion of another platform's menu bar: accepted, and the icon is
    // shown as it is.
    void set_icon_as_template(Invoke& invoke) {
        // asTemplate is checked for presence and type and then dropped; the tray is still shown
        // again.
        update(invoke, [&](TrayIcon&) -> std::expected<void, std::string> {
            auto value = arg<bool>(invoke, "asTemplate");
            if (!value) return std::unexpected(value.error());
            return {};
        });
    }

    void set_icon_with_as_template(Invoke& invoke) {
        update(invoke, [&](TrayIcon& tray) -> std::expected<void, std::string> {
            auto as_template = arg<bool>(invoke, "asTemplate");
            if (!as_template) return std::unexpected(as_template.error());
            // asTemplate must be a boolean but has no effect; the icon is then taken as set_icon
            // takes it.
            return take_icon(invoke, tray);
        });
    }

    // Shared with the menu code; its mutex guards every handler in this group.
    std::shared_ptr<menu::MenuState> state_;
    AppHandle app_;
};

}  // namespace

// Each call makes a new group over the given shared menu state.
std::unique_ptr<Plugin> make_tray_group(std::shared_ptr<menu::MenuState> state) {
    return std::make_unique<TrayGroup>(std::move(state));
}

}  // namespace framework
