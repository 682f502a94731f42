// The framework's "window" command group: the queries a page may make about a window. They
// answer from the window's configuration, which is what the window was created with; the core
// keeps no live view of the toolkit's window, so what only the toolkit knows (where the window
// landed, where the cursor is, the monitors) is answered as unknown or refused.
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "core_groups.hpp"
#include "framework/app.hpp"

namespace framework {
namespace {

// Logical and physical pixels coincide: the core does not see the monitor's scale.
constexpr double kScaleFactor = 1.0;

OrderedJson physical_size(double width, double height) {
    OrderedJson size;
    size["width"] = static_cast<std::int64_t>(width * kScaleFactor);
    size["height"] = static_cast<std::int64_t>(height * kScaleFactor);
    return size;
}

using Query = std::function<InvokeResult(const WindowConfig&)>;

InvokeResult flag(bool value) { return OrderedJson(value); }

InvokeResult configured_position(const WindowConfig& w) {
    if (!w.x || !w.y) return std::unexpected("the position of window " + w.label + " is not known");
    OrderedJson position;
    position["x"] = static_cast<std::int64_t>(*w.x * kScaleFactor);
    position["y"] = static_cast<std::int64_t>(*w.y * kScaleFactor);
    return position;
}

const std::map<std::string_view, Query>& queries() {
    static const std::map<std::string_view, Query> table = {
        {"title", [](const WindowConfig& w) -> InvokeResult { return OrderedJson(w.title); }},
        {"is_always_on_top", [](const WindowConfig& w) { return flag(w.always_on_top); }},
        {"is_closable", [](const WindowConfig& w) { return flag(w.closable); }},
        {"is_decorated", [](const WindowConfig& w) { return flag(w.decorations); }},
        // Windows are created enabled; only a page's own calls could disable one.
        {"is_enabled", [](const WindowConfig&) { return flag(true); }},
        {"is_focused", [](const WindowConfig& w) { return flag(w.focus); }},
        {"is_fullscreen", [](const WindowConfig& w) { return flag(w.fullscreen); }},
        {"is_maximizable", [](const WindowConfig& w) { return flag(w.maximizable); }},
        {"is_maximized", [](const WindowConfig& w) { return flag(w.maximized); }},
        {"is_minimizable", [](const WindowConfig& w) { return flag(w.minimizable); }},
        // No configuration creates a window minimised.
        {"is_minimized", [](const WindowConfig&) { return flag(false); }},
        {"is_resizable", [](const WindowConfig& w) { return flag(w.resizable); }},
        {"is_visible", [](const WindowConfig& w) { return flag(w.visible); }},
        {"inner_size",
         [](const WindowConfig& w) -> InvokeResult { return physical_size(w.width, w.height); }},
        {"outer_size",
         [](const WindowConfig& w) -> InvokeResult { return physical_size(w.width, w.height); }},
        {"inner_position", configured_position},
        {"outer_position", configured_position},
        {"scale_factor",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson(kScaleFactor); }},
        // The window follows the system's theme, which the core does not see.
        {"theme", [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"activity_name", [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"scene_identifier",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"current_monitor",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"primary_monitor",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"monitor_from_point",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson(nullptr); }},
        {"available_monitors",
         [](const WindowConfig&) -> InvokeResult { return OrderedJson::array(); }},
        {"cursor_position",
         [](const WindowConfig&) -> InvokeResult {
             return std::unexpected("the cursor position is not known");
         }},
    };
    return table;
}

class WindowGroup final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }

    // A copy of the configured windows rather than a handle, which would keep the application
    // that owns this group alive for ever.
    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        for (const auto& window : app.config().windows) {
            if (window.create) windows_.push_back(window);
        }
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "get_all_windows") {
            OrderedJson labels = OrderedJson::array();
            for (const auto& window : windows_) labels.push_back(window.label);
            invoke.resolver.resolve(std::move(labels));
            return true;
        }
        const auto query = queries().find(command);
        if (query == queries().end()) return false;
        auto label = optional_arg<std::string>(invoke, "label");
        if (!label) return invoke.resolver.reject(label.error()), true;
        const std::string& wanted = label->value_or(invoke.window_label);
        const WindowConfig* window = nullptr;
        for (const auto& w : windows_) {
            if (w.label == wanted) window = &w;
        }
        if (!window) return invoke.resolver.reject("window " + wanted + " not found"), true;
        invoke.resolver.respond(query->second(*window));
        return true;
    }

  private:
    std::vector<WindowConfig> windows_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_group() { return std::make_unique<WindowGroup>(); }

}  // namespace framework
