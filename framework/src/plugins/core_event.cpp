// The framework's "event" command group: pages listen to, stop listening to and emit events.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>

#include "core_groups.hpp"
#include "core_plugins.hpp"
#include "framework/app.hpp"
#include "plugins/menu/model.hpp"

namespace framework {
namespace {

// Event names travel to every page and into log lines; keeping them to a small alphabet keeps
// them readable there and unambiguous as the "tolvi://runtime/health" style paths they are.
bool valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
               c == '_';
    });
}

std::expected<std::string, std::string> event_name(const Invoke& invoke) {
    auto name = arg<std::string>(invoke, "event");
    if (!name) return name;
    if (!valid_event_name(*name))
        return std::unexpected(invalid_arg_error(
            invoke.command, "event",
            "Event names may only hold alphanumeric characters, `-`, `/`, `:` and `_`"));
    return name;
}

class EventPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "event"; }

    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "listen") return listen(invoke), true;
        if (command == "unlisten") return unlisten(invoke), true;
        if (command == "emit") return emit(invoke, false), true;
        if (command == "emit_to") return emit(invoke, true), true;
        return false;
    }

  private:
    // The page keeps its handlers; the native side admits the listener (the grant is checked
    // before this runs) and names it, so the page can tell its listeners apart.
    void listen(Invoke& invoke) {
        auto name = event_name(invoke);
        if (!name) return void(invoke.resolver.reject(name.error()));
        invoke.resolver.resolve(next_listener_.fetch_add(1) + 1);
    }

    void unlisten(Invoke& invoke) {
        auto name = event_name(invoke);
        if (!name) return void(invoke.resolver.reject(name.error()));
        auto id = arg<std::uint32_t>(invoke, "eventId");
        if (!id) return void(invoke.resolver.reject(id.error()));
        invoke.resolver.resolve(nullptr);
    }

    void emit(Invoke& invoke, bool to_one_window) {
        std::optional<std::string> target;
        if (to_one_window) {
            auto label = arg<std::string>(invoke, "target");
            if (!label) return void(invoke.resolver.reject(label.error()));
            target = std::move(*label);
        }
        auto name = event_name(invoke);
        if (!name) return void(invoke.resolver.reject(name.error()));
        auto payload = optional_arg<Json>(invoke, "payload");
        if (!payload) return void(invoke.resolver.reject(payload.error()));
        const Json value = payload->value_or(Json(nullptr));
        const bool sent = target ? app_.emit_to(*target, *name, value) : app_.emit(*name, value);
        if (!sent) return void(invoke.resolver.reject("the application is gone"));
        invoke.resolver.resolve(nullptr);
    }

    AppHandle app_;
    std::atomic<std::uint32_t> next_listener_{0};
};

}  // namespace

std::vector<std::unique_ptr<Plugin>> make_core_plugins() {
    std::vector<std::unique_ptr<Plugin>> plugins;
    plugins.push_back(std::make_unique<EventPlugin>());
    plugins.push_back(make_app_group());
    plugins.push_back(make_window_group());
    plugins.push_back(make_path_group());
    plugins.push_back(make_webview_group());
    plugins.push_back(make_image_group());
    plugins.push_back(make_resources_group());
    auto menus = std::make_shared<menu::MenuState>();
    plugins.push_back(make_menu_group(menus));
    plugins.push_back(make_tray_group(menus));
    return plugins;
}

}  // namespace framework
