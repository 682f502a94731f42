// The framework's "window" command group: what a page may ask about a window, read from the
// window system as it is now, and the maximise toggle of a custom title bar.
#include <functional>
#include <map>

#include "core_groups.hpp"
#include "plugins/window/monitors.hpp"
#include "plugins/window_system_call.hpp"

namespace framework {
namespace {

using Field = std::function<InvokeResult(const WindowState&)>;

InvokeResult flag(bool value) { return OrderedJson(value); }

OrderedJson optional_monitor(const std::optional<MonitorInfo>& monitor) {
    // An absent monitor becomes a JSON null answer, not a rejection.
    return monitor ? to_json(*monitor) : OrderedJson(nullptr);
}

// Queries answered from the window's own state.
const std::map<std::string_view, Field>& fields() {
    // Built once, on the first call, as a function-local static. handle() uses the keys both to
    // decide whether a command acts on one window and to dispatch it.
    static const std::map<std::string_view, Field> table = {
        {"title", [](const WindowState& w) -> InvokeResult { return OrderedJson(w.title); }},
        {"inner_size", [](const WindowState& w) -> InvokeResult { return to_json(w.inner_size); }},
        {"outer_size", [](const WindowState& w) -> InvokeResult { return to_json(w.outer_size); }},
        {"inner_position",
         [](const WindowState& w) -> InvokeResult { return to_json(w.inner_position); }},
        {"outer_position",
         [](const WindowState& w) -> InvokeResult { return to_json(w.outer_position); }},
        {"scale_factor",
         [](const WindowState& w) -> InvokeResult { return OrderedJson(w.scale_factor); }},
        {"is_focused", [](const WindowState& w) { return flag(w.focused); }},
        {"is_visible", [](const WindowState& w) { return flag(w.visible); }},
        {"is_maximized", [](const WindowState& w) { return flag(w.maximized); }},
        {"is_minimized", [](const WindowState& w) { return flag(w.minimized); }},
        {"is_fullscreen", [](const WindowState& w) { return flag(w.fullscreen); }},
        {"is_resizable", [](const WindowState& w) { return flag(w.resizable); }},
        {"is_closable", [](const WindowState& w) { return flag(w.closable); }},
        {"is_decorated", [](const WindowState& w) { return flag(w.decorated); }},
        {"is_enabled", [](const WindowState& w) { return flag(w.enabled); }},
        {"is_maximizable", [](const WindowState& w) { return flag(w.maximizable); }},
        {"is_minimizable", [](const WindowState& w) { return flag(w.minimizable); }},
        {"is_always_on_top", [](const WindowState& w) { return flag(w.always_on_top); }},
        {"theme",
         [](const WindowState& w) -> InvokeResult {
             // A window with no theme set answers null rather than a default.
             if (!w.theme) return OrderedJson(nullptr);
             return OrderedJson(*w.theme == Theme::Dark ? "dark" : "light");
         }},
        // Notions of phones' window systems, which a desktop window does not have.
        {"activity_name",
         [](const WindowState&) -> InvokeResult {
             // These names are recognised, so the page gets this explanation instead of an
             // unhandled command.
             return std::unexpected("a window has an activity name only on Android");
         }},
        {"scene_identifier",
         [](const WindowState&) -> InvokeResult {
             return std::unexpected("a window has a scene identifier only on iOS");
         }},
    };
    return table;
}

// Accepts any JSON number, integer or floating, as a double; a string such as "5" is refused with
// an error naming the command and the key. An error from arg<Json> is passed on unchanged.
std::expected<double, std::string> coordinate(const Invoke& invoke, std::string_view key) {
    auto value = arg<Json>(invoke, key);
    if (!value) return std::unexpected(value.error());
    if (!value->is_number())
        return std::unexpected(invalid_arg_error(
            invoke.command, key,
            "invalid type: " + detail::json_type_name(*value) + ", expected a number"));
    return value->get<double>();
}

class WindowGroup final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }

    // The configuration argument is ignored. handle() depends on app_ being set here, because
    // answer_from_window_system finds the backend through it.
    std::expected<void, std::string> initialize(const AppHandle& app, const Json*) override {
        app_ = app;
        return {};
    }

    bool handle(std::string_view command, Invoke& invoke) override {
        // Commands that need no window come first. Each returns true once its job is posted,
        // because the answer reaches the page later through the resolver, on the main thread.
        if (command == "get_all_windows") {
            answer_from_window_system(app_, invoke, [](WindowSystem& ws) -> InvokeResult {
                OrderedJson labels = OrderedJson::array();
                for (auto& label : ws.window_labels()) labels.push_back(std::move(label));
                return labels;
            });
            return true;
        }
        if (command == "available_monitors") {
            answer_from_window_system(app_, invoke, [](WindowSystem& ws) -> InvokeResult {
                OrderedJson list = OrderedJson::array();
                for (const auto& m : ws.monitors()) list.push_back(to_json(m));
                return list;
            });
            return true;
        }
        if (command == "primary_monitor") {
            answer_from_window_system(app_, invoke, [](WindowSystem& ws) -> InvokeResult {
                return optional_monitor(primary_monitor(ws.monitors()));
            });
            return true;
        }
        if (command == "cursor_position") {
            answer_from_window_system(app_, invoke, [](WindowSystem& ws) -> InvokeResult {
                const auto position = ws.cursor_position();
                // An empty cursor position is a rejection, unlike an absent monitor, which answers
                // null.
                if (!position)
                    return std::unexpected("the pointer is on no screen of this display");
                return to_json(*position);
            });
            return true;
        }
        if (command == "monitor_from_point") {
            // Both coordinates are checked on the calling thread, so a bad argument is rejected
            // without posting a job. The comma expression rejects and still reports the command as
            // handled.
            auto x = coordinate(invoke, "x");
            if (!x) return invoke.resolver.reject(x.error()), true;
            auto y = coordinate(invoke, "y");
            if (!y) return invoke.resolver.reject(y.error()), true;
            answer_from_window_system(app_, invoke,
                                      [x = *x, y = *y](WindowSystem& ws) -> InvokeResult {
                                          return optional_monitor(monitor_at(ws.monitors(), x, y));
                                      });
            return true;
        }

        const auto field = fields().find(command);
        // The remaining commands act on one window: the field table plus two named commands.
        // Anything else returns false, leaving the command unhandled here.
        const bool per_window = field != fields().end() || command == "current_monitor" ||
                                command == "internal_toggle_maximize";
        if (!per_window) return false;
        // The optional "label" argument names the window; without it, the window the call came
        // from is used.
        auto label = label_arg(invoke, invoke.window_label);
        if (!label) return invoke.resolver.reject(label.error()), true;
        // The command is copied into a std::string because the job runs later, and the string_view
        // need not outlive this call.
        const std::string cmd(command);
        answer_from_window_system(
            app_, invoke, [cmd, label = *label](WindowSystem& ws) -> InvokeResult {
                const auto not_found = [&] { return "window " + label + " not found"; };
                // The toggle answers null on success and "not found" when toggle_maximize returns
                // false.
                if (cmd == "internal_toggle_maximize") {
                    if (!ws.toggle_maximize(label)) return std::unexpected(not_found());
                    return OrderedJson(nullptr);
                }
                // The state is read when the job runs on the main thread, so the answer describes
                // the window at that moment.
                const auto state = ws.window(label);
                if (!state) return std::unexpected(not_found());
                if (cmd == "current_monitor")
                    return optional_monitor(monitor_of(ws.monitors(), *state));
                // at() finds cmd here: per_window held, and the two named commands returned above,
                // so cmd is a table key.
                return fields().at(cmd)(*state);
            });
        return true;
    }

  private:
    AppHandle app_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_group() { return std::make_unique<WindowGroup>(); }

}  // namespace framework
