// The framework's "webview" command group: where a window's web view is and how large, and the
// development-tools toggle, which opens nothing unless the window was built with them.
#include "core_groups.hpp"
#include "plugins/window_system_call.hpp"

namespace framework {
namespace {

// Returns the first webview whose label matches, or nullopt when no webview has that label.
std::optional<WebviewState> find(WindowSystem& ws, const std::string& label) {
    for (auto& webview : ws.webviews()) {
        if (webview.label == label) return std::move(webview);
    }
    return std::nullopt;
}

class WebviewGroup final : public Plugin {
  public:
    std::string_view name() const override { return "webview"; }

    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    // Returns true for every command this group owns, even when it rejects the call, and false so
    // that other groups may take any other command.
    bool handle(std::string_view command, Invoke& invoke) override {
        if (command == "get_all_webviews") {
            answer_from_window_system(app_, invoke, [](WindowSystem& ws) -> InvokeResult {
                OrderedJson list = OrderedJson::array();
                for (const auto& webview : ws.webviews()) {
                    OrderedJson entry;
                    entry["label"] = webview.label;
                    entry["windowLabel"] = webview.window_label;
                    list.push_back(std::move(entry));
                }
                return list;
            });
            return true;
        }
        // Only these three commands need a webview label; anything else is left to other handlers.
        if (command != "webview_position" && command != "webview_size" &&
            command != "internal_toggle_devtools")
            return false;
        auto label = label_arg(invoke, invoke.webview_label);
        // A label that cannot be read rejects the call, yet the command still counts as handled.
        if (!label) return invoke.resolver.reject(label.error()), true;
        answer_from_window_system(
            app_, invoke,
            [cmd = std::string(command), label = *label](WindowSystem& ws) -> InvokeResult {
                const auto not_found = [&] { return "webview " + label + " not found"; };
                if (cmd == "internal_toggle_devtools") {
                    if (!ws.toggle_devtools(label)) return std::unexpected(not_found());
                    // The toggle answers null on success; not_found covers a label that
                    // toggle_devtools does not know.
                    return OrderedJson(nullptr);
                }
                const auto webview = find(ws, label);
                if (!webview) return std::unexpected(not_found());
                // Any command other than webview_size, here only webview_position, answers the
                // position.
                return cmd == "webview_size" ? to_json(webview->size) : to_json(webview->position);
            });
        return true;
    }

  private:
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_webview_group() { return std::make_unique<WebviewGroup>(); }

}  // namespace framework
