#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"
#include "framework/resources.hpp"

namespace framework {

// The application's shared state behind every AppHandle.
struct AppCore final : BackendHost, std::enable_shared_from_this<AppCore> {
    AppContext context_;
    std::vector<std::unique_ptr<Plugin>> core_plugins;
    // Changed only on the main thread (while building, and when the application ends); handles
    // on other threads look plugins up under the mutex.
    std::vector<std::shared_ptr<Plugin>> plugins;
    mutable std::mutex plugins_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
    ResourceTable resources;
    SetupHook setup;
    CommandHandler handler;
    std::unique_ptr<Backend> backend;

    std::mutex run_event_mutex;
    RunEventHandler on_run_event;
    std::atomic<bool> restart_requested{false};

    const AppContext& context() const override { return context_; }
    void dispatch(Invoke invoke) override;
    void window_event(std::string_view label, std::string_view detail) override;
    std::string_view bridge_script() const override;

    AppHandle handle() { return AppHandle(shared_from_this()); }
    // The backend behind a handle, for the framework's own command groups; null when the
    // handle is empty.
    static Backend* backend_of(const AppHandle& app) {
        return app.core_ ? app.core_->backend.get() : nullptr;
    }
    void deliver(const RunEvent& event);
    Plugin* plugin_for(std::string_view group) const;
    // Lets the plugins go; a plugin a handle still holds ends when the handle lets it go.
    void release_plugins();
};

}  // namespace framework
