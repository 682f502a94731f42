/*
 * Holds the application's shared core and the objects around it. Builder collects plugins, managed
 * state, a setup hook and a command handler, and build moves them into one AppCore that App and
 * every AppHandle share. Page calls enter through AppCore::dispatch, which sends
 * "plugin:GROUP|cmd" commands through the authority to a plugin, and sends all other commands,
 * from the local origin only, to the application's handler. App::run installs the run-event
 * callback, reports Ready and Exit around the backend's loop and restarts the program when asked.
 * Teardown drops hooks, resources and plugins so the core can be freed once no handle holds it.
 */
#include <cstdio>

#include "app_core.hpp"
#include "core_plugins.hpp"
#include "page_scripts.hpp"
#include "platform/logging.hpp"
#include "program.hpp"

namespace framework {

// ---- AppCore ------------------------------------------------------------------------------

Plugin* AppCore::plugin_for(std::string_view group) const {
    // Core plugins are searched first, so a command can never reach a registered plugin that
    // shares a core plugin's name.
    for (const auto& plugin : core_plugins) {
        if (plugin->name() == group) return plugin.get();
    }
    for (const auto& plugin : plugins) {
        if (plugin->name() == group) return plugin.get();
    }
    return nullptr;
}

void AppCore::release_plugins() {
    std::vector<std::shared_ptr<Plugin>> released;
    {
        std::lock_guard lock(plugins_mutex);
        // Swapping under the lock empties the shared list at once, so plugin_any stops finding
        // plugins before any of them is destroyed.
        released.swap(plugins);
    }
    // Outside the lock: a plugin's destructor may look up another one.
    released.clear();
    core_plugins.clear();
}

void AppCore::dispatch(Invoke invoke) {
    // These copies are taken because handlers get the Invoke by reference and may move its
    // resolver or command out. The copies still allow a rejection afterwards. Since copies share
    // one answer, a rejection after the handler has answered changes nothing.
    const Resolver resolver = invoke.resolver;
    const std::string name = invoke.command;
    try {
        constexpr std::string_view kPluginPrefix = "plugin:";
        if (name.starts_with(kPluginPrefix)) {
            const auto authority = context_.authority;
            // Without an authority, no plugin command is admitted. The ACL check comes before the
            // plugin lookup, so an unknown plugin command without a grant is answered "not
            // allowed" rather than "not found".
            if (!authority || authority
                                  ->resolve(name, invoke.window_label, invoke.webview_label,
                                            invoke.origin.local)
                                  .empty()) {
                resolver.reject(command_not_allowed(name));
                return;
            }
            // For example, "plugin:fs|read_file" gives rest "fs|read_file", group "fs" and command
            // "read_file". A name without a bar finds no plugin.
            const std::string_view rest = std::string_view(name).substr(kPluginPrefix.size());
            const auto bar = rest.find('|');
            Plugin* plugin =
                bar == std::string_view::npos ? nullptr : plugin_for(rest.substr(0, bar));
            // A plugin that returns false does not know the command.
            if (!plugin || !plugin->handle(rest.substr(bar + 1), invoke)) {
                resolver.reject(command_not_found(name));
            }
            return;
        }
        // The application declares no grants of its own: its commands are for its own pages.
        if (!invoke.origin.local) {
            resolver.reject(command_not_allowed(name));
            return;
        }
        AppHandle app = handle();
        if (!handler || !handler(app, invoke)) resolver.reject(command_not_found(name));
    } catch (const std::exception& e) {
        resolver.reject(e.what());
    } catch (...) {
        resolver.reject("command " + name + " failed");
    }
}

void AppCore::deliver(const RunEvent& event) {
    // The callback is copied under the lock and called outside it. This lets it trigger deliver
    // again, for instance through window_event, or be replaced without deadlocking on the
    // non-recursive mutex.
    RunEventHandler callback;
    {
        std::lock_guard lock(run_event_mutex);
        callback = on_run_event;
    }
    if (callback) callback(handle(), event);
}

void AppCore::window_event(std::string_view label, std::string_view detail) {
    deliver(RunEvent{RunEventKind::WindowEvent, std::string(label), std::string(detail)});
}

std::string_view AppCore::bridge_script() const { return js::page_script(); }

// ---- AppHandle ----------------------------------------------------------------------------

std::shared_ptr<void> AppHandle::state_any(std::type_index type) const {
    // A handle without a core finds no state.
    if (!core_) return nullptr;
    const auto it = core_->state.find(type);
    return it == core_->state.end() ? nullptr : it->second;
}

std::shared_ptr<Plugin> AppHandle::plugin_any(std::type_index type) const {
    if (!core_) return nullptr;
    std::lock_guard lock(core_->plugins_mutex);
    for (const auto& plugin : core_->plugins) {
        const Plugin& instance = *plugin;
        // The plugin object's dynamic type must equal the requested type exactly. A base class
        // does not match, and core plugins are not searched.
        if (std::type_index(typeid(instance)) == type) return plugin;
    }
    return nullptr;
}

const PackageInfo& AppHandle::package_info() const { return core_->context_.package_info; }
const Config& AppHandle::config() const { return core_->context_.config; }
const AppContext& AppHandle::context() const { return core_->context_; }

std::optional<std::filesystem::path> AppHandle::resource_dir() const {
    if (!core_ || !core_->backend) return std::nullopt;
    return core_->backend->resource_dir(core_->context_.package_info);
}

ResourceTable& AppHandle::resources() const { return core_->resources; }

Desktop* AppHandle::desktop() const {
    if (!core_ || !core_->backend) return nullptr;
    return &core_->backend->desktop();
}

bool AppHandle::run_on_main(std::function<void()> job) const {
    if (!core_ || !core_->backend) return false;
    core_->backend->post(std::move(job));
    return true;
}

bool AppHandle::emit(std::string_view event, const Json& payload) const {
    if (!core_ || !core_->backend) return false;
    Backend* backend = core_->backend.get();
    // The job captures the core, which keeps the backend alive until the job runs on the main
    // thread. A true result only means the job was posted, not that any page received the event.
    return run_on_main([core = core_, backend, event = std::string(event), payload] {
        backend->emit(std::nullopt, event, payload);
    });
}

bool AppHandle::emit_to(std::string_view window_label, std::string_view event,
                        const Json& payload) const {
    if (!core_ || !core_->backend) return false;
    Backend* backend = core_->backend.get();
    return run_on_main([core = core_, backend, window = std::string(window_label),
                        event = std::string(event), payload] {
        backend->emit(std::string_view(window), event, payload);
    });
}

void AppHandle::exit(int code) const {
    if (!core_ || !core_->backend) return;
    core_->backend->quit(code);
}

void AppHandle::restart() const {
    if (!core_ || !core_->backend) return;
    // App::run reads this flag after the backend's loop returns. Quitting with 0 lets run go on to
    // start the program anew.
    core_->restart_requested = true;
    core_->backend->quit(0);
}

// ---- App ----------------------------------------------------------------------------------

App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;

App::~App() {
    // A moved-from App has no core and does nothing here.
    if (!core_) return;
    // Plugins, hooks and the handler may hold handles to the core; let them go so that it can
    // be freed once the last task holding a handle has ended.
    {
        std::lock_guard lock(core_->run_event_mutex);
        core_->on_run_event = nullptr;
    }
    core_->handler = nullptr;
    core_->setup = nullptr;
    core_->resources.clear();
    core_->release_plugins();
}

AppHandle App::handle() const { return AppHandle(core_); }

Backend& App::backend() { return *core_->backend; }

Plugin* App::plugin(std::string_view name) const {
    for (const auto& plugin : core_->plugins) {
        if (plugin->name() == name) return plugin.get();
    }
    return nullptr;
}

namespace {

// The status of a process whose restart could not start the program again.
constexpr int kRestartFailedStatus = 1;

}  // namespace

int App::run(RunEventHandler on_event) {
    {
        std::lock_guard lock(core_->run_event_mutex);
        core_->on_run_event = std::move(on_event);
    }
    // Ready is delivered before the backend's loop starts and Exit after it returns, both
    // synchronously on the thread that called run.
    core_->deliver(RunEvent{RunEventKind::Ready, {}, {}});
    const int code = core_->backend->run();
    core_->deliver(RunEvent{RunEventKind::Exit, {}, {}});
    {
        std::lock_guard lock(core_->run_event_mutex);
        // Cleared so that events arriving after the loop, such as late window events, no longer
        // reach the application's callback.
        core_->on_run_event = nullptr;
    }
    if (core_->restart_requested) {
        // Returns only when the program cannot be started; the process then ends with a clear
        // error instead of carrying on as the old program.
        const std::string failure = program::exec_anew();
        platform::logging::logger("framework")
            ->error("cannot restart the application: {}", failure);
        std::fprintf(stderr, "cannot restart the application: %s\n", failure.c_str());
        return kRestartFailedStatus;
    }
    return code;
}

// ---- Builder ------------------------------------------------------------------------------

struct Builder::State {
    std::vector<std::unique_ptr<Plugin>> plugins;
    std::unordered_map<std::type_index, std::shared_ptr<void>> managed;
    SetupHook setup;
    CommandHandler handler;
};

Builder::Builder() : state_(std::make_unique<State>()) {
    // Before anything (an installed update) can replace the program's file.
    (void)program::invocation();
}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    state_->plugins.push_back(std::move(plugin));
    return *this;
}

bool Builder::manage_any(std::type_index type, std::shared_ptr<void> value) {
    // emplace keeps the first value registered for a type, so a second value of the same type is
    // refused with false.
    return state_->managed.emplace(type, std::move(value)).second;
}

Builder& Builder::setup(SetupHook hook) {
    state_->setup = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    state_->handler = std::move(handler);
    return *this;
}

std::expected<App, std::string> Builder::build(AppContext context,
                                               std::unique_ptr<Backend> backend) {
    if (!backend) return std::unexpected("no windowing backend");
    auto core = std::make_shared<AppCore>();
    core->context_ = std::move(context);
    // The unique_ptrs become shared_ptrs so that plugin_any can hand out owning references. The
    // builder's list is cleared afterwards because moving leaves null entries behind.
    core->plugins.assign(std::make_move_iterator(state_->plugins.begin()),
                         std::make_move_iterator(state_->plugins.end()));
    state_->plugins.clear();
    core->state = std::move(state_->managed);
    core->setup = std::move(state_->setup);
    core->handler = std::move(state_->handler);
    core->backend = std::move(backend);
    core->core_plugins = make_core_plugins();

    // A plugin may keep a handle to the core; a build that fails lets the plugins go so the core
    // does not keep itself alive.
    const auto fail = [&core](std::string message) -> std::expected<App, std::string> {
        core->handler = nullptr;
        core->setup = nullptr;
        core->release_plugins();
        return std::unexpected(std::move(message));
    };
    AppHandle handle = core->handle();
    // Core plugins get no configuration and start first. Registered plugins then start in
    // registration order, each with its entry of the plugin map if it has one.
    for (auto& plugin : core->core_plugins) {
        if (auto ok = plugin->initialize(handle, nullptr); !ok)
            return fail("plugin " + std::string(plugin->name()) + " failed to initialize: " +
                        ok.error());
    }
    for (auto& plugin : core->plugins) {
        const auto& map = core->context_.config.plugins;
        const auto it = map.find(std::string(plugin->name()));
        const Json* config = it == map.end() ? nullptr : &it->second;
        if (auto ok = plugin->initialize(handle, config); !ok)
            return fail("plugin " + std::string(plugin->name()) + " failed to initialize: " +
                        ok.error());
        // Start-up order matters to plugins that rely on one another; the log shows it.
        platform::logging::logger("framework")->debug("plugin {} initialized", plugin->name());
    }
    // The backend is initialised only after every plugin, and the setup hook runs last with all
    // plugins and the backend ready. Any failure goes through fail.
    if (auto ok = core->backend->init(*core); !ok) return fail(ok.error());
    if (core->setup) {
        if (auto ok = core->setup(handle); !ok) return fail(ok.error());
    }
    return App(std::move(core));
}

}  // namespace framework
