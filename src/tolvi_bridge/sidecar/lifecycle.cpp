#include "tolvi_bridge/sidecar/lifecycle.hpp"

#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "framework/app.hpp"
#include "framework/async_runtime.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/runtime.hpp"
#include "tolvi_bridge/sidecar/spawn.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "tolvi_bridge/sidecar/token.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

platform::Locked<std::optional<platform::Child>>& SIDECAR_PROCESS() {
    // Never destroyed: a monitor still running while the process exits may still reach it.
    static auto* process = new platform::Locked<std::optional<platform::Child>>();
    return *process;
}

namespace lifecycle {

std::string sidecar_url(std::string_view path) {
    return contract::url(sidecar_port(), path);
}

platform::http::Headers auth_headers() { return {contract::bearer_header(sidecar_token())}; }

bool success_status(long status) {
    return status >= kHealthyStatusMin && status <= kHealthyStatusMax;
}

std::mutex& launch_gate() {
    static auto* gate = new std::mutex;
    return *gate;
}

std::expected<Launched, std::string> launch_sidecar(const framework::AppHandle& app,
                                                    std::string_view fallback_warning) {
    if (SHUTTING_DOWN.load()) return std::unexpected(std::string(kExitingError));
    const SidecarCommand command = std::visit(
        [&](const auto& found) -> SidecarCommand {
            using Kind = std::decay_t<decltype(found)>;
            if constexpr (std::is_same_v<Kind, SeaBinary>) {
                return {found.exe, {}, found.cwd};
            } else if constexpr (std::is_same_v<Kind, NodeScript>) {
                return {found.program, found.args, found.cwd};
            } else {
                SidecarCommand last_resort = resolve_sidecar_script(app);
                supervisor_log().warn("{}{} {}", fallback_warning, last_resort.program,
                                      format_arg_list(last_resort.args));
                return last_resort;
            }
        },
        detect_runtime(app));

    std::unique_lock gate(launch_gate());
    if (SHUTTING_DOWN.load()) return std::unexpected(std::string(kExitingError));
    auto child = spawn_sidecar_runtime(command.program, command.args, command.cwd);
    if (!child) return std::unexpected(std::move(child.error()));
    return Launched{std::move(*child), std::move(gate)};
}

namespace {

// A replaced handle is let go without a signal, but its process is still our child: unless
// somebody waits for it, its end would linger as a zombie for the rest of the host's life. A
// task that only waits collects it whenever it comes, and a process still running is named in
// the log, since nothing manages it any more.
void let_go(platform::Child previous) {
    const auto state = previous.try_wait();
    if (state && state->has_value()) return;
    if (state) {
        supervisor_log().warn(
            "[runtime] Previous sidecar PID {} is still running and is no longer managed",
            previous.pid());
    }
    auto held = std::make_shared<platform::Child>(std::move(previous));
    framework::async_runtime::spawn([held] { (void)held->wait(); });
}

}  // namespace

void adopt_process(platform::Child child) {
    const auto pid = static_cast<std::uint32_t>(child.pid());
    std::optional<platform::Child> previous = SIDECAR_PROCESS().with(
        [&](std::optional<platform::Child>& slot) { return std::exchange(slot, std::move(child)); });
    // The process lock is released before the diagnostics lock is taken.
    DIAGNOSTICS().with([&](SidecarDiagnostics& record) { record.pid = pid; });
    if (previous) let_go(std::move(*previous));
}

void emit_health(const framework::AppHandle& app, const framework::Json& payload) {
    (void)app.emit(kHealthEvent, payload);
}

void sleep_for(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

}  // namespace lifecycle
}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
