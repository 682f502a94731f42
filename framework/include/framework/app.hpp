#pragma once

#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "framework/context.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "framework/resources.hpp"

namespace framework {

class Backend;
class Desktop;
struct AppCore;

enum class RunEventKind {
    Ready,          // the loop is about to run
    ExitRequested,  // the last window closed or exit() was called; the loop is ending
    WindowEvent,    // something happened to a window
    Exit,           // the loop has ended; delivered exactly once
};

struct RunEvent {
    RunEventKind kind;
    std::string window_label;  // for WindowEvent
    std::string detail;        // for WindowEvent: "close-requested", "destroyed", …
};

// A copyable, thread-safe handle to the running application.
class AppHandle {
public:
    AppHandle() = default;

    // The managed value of type T, or null when none was registered.
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
    }
    // The plugin of type T registered in this application, or null when it has none or the
    // application has ended. A plugin held this way stays alive until the holder lets it go.
    template <typename T>
    std::shared_ptr<T> plugin() const {
        static_assert(std::is_base_of_v<Plugin, T>);
        return std::static_pointer_cast<T>(plugin_any(std::type_index(typeid(T))));
    }

    const PackageInfo& package_info() const;
    const Config& config() const;
    const AppContext& context() const;
    // The directory that holds the application's resources, when it can be determined.
    std::optional<std::filesystem::path> resource_dir() const;
    // The objects pages created (images, menus, tray icons, files), addressed by resource id.
    ResourceTable& resources() const;
    // The backend's dialogs, menus, tray icons and notifications; main thread only. Null when the
    // application is gone.
    Desktop* desktop() const;

    // Sends an event to every page; may be called from any thread. Returns false when the
    // application is gone.
    bool emit(std::string_view event, const Json& payload) const;
    // Sends an event to the pages of one window.
    bool emit_to(std::string_view window_label, std::string_view event, const Json& payload) const;
    // Runs a job on the main thread; never waits for it.
    bool run_on_main(std::function<void()> job) const;
    // Ends the event loop with this status; the exit event still runs.
    void exit(int code) const;
    // Ends the event loop, runs the exit event, then starts the program anew.
    void restart() const;

    explicit operator bool() const { return static_cast<bool>(core_); }

private:
    friend class App;
    friend class Builder;
    friend struct AppCore;
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<void> state_any(std::type_index type) const;
    std::shared_ptr<Plugin> plugin_any(std::type_index type) const;
    std::shared_ptr<AppCore> core_;
};

using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
// Returns true when it took the invocation; false leaves it to the framework ("not found").
using CommandHandler = std::function<bool(const AppHandle&, Invoke&)>;
using RunEventHandler = std::function<void(const AppHandle&, const RunEvent&)>;

// The built application; run() hands the calling thread to the event loop.
class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    AppHandle handle() const;

    // Runs the event loop until the application ends, then delivers the Exit run event exactly
    // once and returns the exit status. A restart requested through the handle re-executes the
    // program after the Exit event instead of returning.
    int run(RunEventHandler on_event = {});

    Backend& backend();
    // A registered plugin by name; null when there is none.
    Plugin* plugin(std::string_view name) const;

private:
    friend class Builder;
    explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<AppCore> core_;
};

class Builder {
public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    // At most one value per type; a second registration of a type is refused (returns false).
    template <typename T>
    bool manage(T value) {
        return manage_any(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);

    // Creates the windows of the configuration on the backend, initialises the plugins in
    // registration order and calls the setup hook.
    std::expected<App, std::string> build(AppContext context, std::unique_ptr<Backend> backend);

private:
    bool manage_any(std::type_index type, std::shared_ptr<void> value);
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace framework
