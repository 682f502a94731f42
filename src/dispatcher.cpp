#include "dispatcher.hpp"

#include <array>

#include "capabilities/commands.hpp"
#include "cli/tolvi_cli.hpp"
#include "commands.hpp"
#include "framework/app.hpp"
#include "tolvi_bridge/commands.hpp"
#include "update.hpp"
#include "framework/async_runtime.hpp"

namespace tolvi_desktop_lib {
namespace {

using framework::AppHandle;
using framework::Invoke;
using framework::InvokeResult;

enum class Runs {
    Sync,  // answered on the delivering thread before the dispatcher returns
    Task,  // spawned on the async runtime
    // Spawned on a pool of its own: waits on the outside world without a bound of ours (a
    // program, a FIFO, a slow file system, a sidecar request with no time-out), so however
    // many hang, they cannot take the workers the other commands answer on.
    Outside,
};

struct Command {
    std::string_view name;
    Runs runs;
    InvokeResult (*body)(const AppHandle& app, const Invoke& invoke);
};

// Every native command the pages may call. A command joins the table only with its body, so a
// name without one stays "not found".
constexpr std::array kCommands{
    Command{"get_app_version", Runs::Sync,
            [](const AppHandle& app, const Invoke&) { return commands::get_app_version(app); }},
    Command{"get_sidecar_token", Runs::Sync,
            [](const AppHandle&, const Invoke&) { return commands::get_sidecar_token(); }},
    Command{"restart_sidecar", Runs::Task,
            [](const AppHandle& app, const Invoke&) { return commands::restart_sidecar(app); }},
    Command{"get_sidecar_status", Runs::Task,
            [](const AppHandle&, const Invoke&) { return commands::get_sidecar_status(); }},
    // Updates.
    Command{"check_for_update", Runs::Task, update::check_for_update},
    Command{"install_update", Runs::Task, update::install_update},
    // Command-line style helpers.
    Command{"cli_export_logs", Runs::Outside, cli::tolvi_cli::cli_export_logs},
    Command{"cli_status", Runs::Outside, cli::tolvi_cli::cli_status},
    Command{"cli_run_workflow", Runs::Outside, cli::tolvi_cli::cli_run_workflow},
    // File and process capabilities.
    Command{"execute_command", Runs::Outside, capabilities::commands::execute_command},
    Command{"list_directory", Runs::Outside, capabilities::commands::list_directory},
    Command{"write_file", Runs::Outside, capabilities::commands::write_file},
    Command{"read_file", Runs::Outside, capabilities::commands::read_file},
    // Proxies to the sidecar's versioned API.
    Command{"get_recent_events", Runs::Task, tolvi_bridge::commands::get_recent_events},
    Command{"list_agents", Runs::Task, tolvi_bridge::commands::list_agents},
    Command{"list_memories", Runs::Task, tolvi_bridge::commands::list_memories},
    Command{"list_goals", Runs::Task, tolvi_bridge::commands::list_goals},
    Command{"cancel_workflow", Runs::Task, tolvi_bridge::commands::cancel_workflow},
    Command{"start_workflow", Runs::Task, tolvi_bridge::commands::start_workflow},
    Command{"get_workflow", Runs::Task, tolvi_bridge::commands::get_workflow},
    Command{"list_workflows", Runs::Task, tolvi_bridge::commands::list_workflows},
    Command{"get_health", Runs::Task, tolvi_bridge::commands::get_health},
};

constexpr std::size_t kShortestName = 9;
constexpr std::size_t kLongestName = 18;

static_assert([] {
    for (const auto& command : kCommands) {
        if (command.name.size() < kShortestName || command.name.size() > kLongestName)
            return false;
    }
    return true;
}());

// Past its cap, calls queue here while the async runtime stays free for everything else.
framework::async_runtime::Runtime& outside_world_pool() {
    static constexpr std::size_t kMaxWorkers = 32;
    // Never torn down, like the async runtime: a program still running at exit must not find
    // its pool destroyed.
    static auto* pool = new framework::async_runtime::Runtime(kMaxWorkers);
    return *pool;
}

const Command* find_command(std::string_view name) {
    if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
    for (const auto& command : kCommands) {
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

}  // namespace

bool invoke_dispatcher(const AppHandle& app, Invoke& invoke) {
    const Command* command = find_command(invoke.command);
    if (!command) return false;
    if (command->runs == Runs::Sync) {
        invoke.resolver.respond(command->body(app, invoke));
        return true;
    }
    auto task = [app, invoke = std::move(invoke), body = command->body] {
        invoke.resolver.respond(body(app, invoke));
    };
    if (command->runs == Runs::Outside) {
        outside_world_pool().spawn(std::move(task));
    } else {
        framework::async_runtime::spawn(std::move(task));
    }
    return true;
}

}  // namespace tolvi_desktop_lib
