#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/config.hpp"
#include "framework/desktop.hpp"
#include "framework/invoke.hpp"
#include "framework/json.hpp"
#include "framework/window_system.hpp"

namespace framework {

// What a backend needs of the framework's core. Implemented by the core.
class BackendHost {
public:
    virtual ~BackendHost() = default;
    virtual const struct AppContext& context() const = 0;
    // Routes a page call: the ACL for "plugin:" names, then the plugin or the command handler;
    // anything unclaimed is rejected. Always answers through the invocation's resolver.
    virtual void dispatch(Invoke invoke) = 0;
    // Delivered on the main thread.
    virtual void window_event(std::string_view label, std::string_view detail) = 0;
    // The page script the backend installs in every page at document start, before the
    // context's page scripts.
    virtual std::string_view bridge_script() const = 0;
};

// A windowing toolkit: windows, the event loop and the page bridge. One per platform; tests use
// the headless one. The public headers stay the same whatever backend is compiled in.
class Backend {
public:
    virtual ~Backend() = default;

    // Called once on the main thread before the loop: create the configured windows.
    virtual std::expected<void, std::string> init(BackendHost& host) = 0;
    // Runs the event loop on the calling thread until quit() and returns its status. Ends by
    // itself (status 0) when the last window has closed. SIGINT and SIGTERM end it the same way.
    virtual int run() = 0;
    // Thread-safe: queue a job for the main thread; never waits for it.
    virtual void post(std::function<void()> job) = 0;
    // Thread-safe: end the loop with this status.
    virtual void quit(int code) = 0;
    // Main thread: deliver an event to the pages (all windows when `window` is none). Events
    // emitted before a page is ready wait until it is.
    virtual void emit(std::optional<std::string_view> window, std::string_view event,
                      const Json& payload) = 0;
    // The application's resource directory, when it can be determined.
    virtual std::optional<std::filesystem::path> resource_dir(const PackageInfo& package) const;
    // The live windows, web views and monitors; used on the main thread only.
    virtual WindowSystem& window_system() = 0;
    // The desktop services around the windows: dialogs, menus, tray icons, notifications.
    virtual Desktop& desktop() = 0;
};

// GTK 3 + WebKitGTK on Linux.
std::unique_ptr<Backend> make_default_backend();

}  // namespace framework
