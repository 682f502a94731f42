/*
 * Serves the native commands that report the app version, hand out the sidecar's access token,
 * restart the sidecar and describe its state. Each reads the sidecar supervisor's shared values at
 * call time and wraps them as JSON for the page. Only a failed restart becomes a rejection.
 */
#include "commands.hpp"

#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "tolvi_bridge/sidecar/token.hpp"

namespace tolvi_desktop_lib::commands {

namespace sidecar = tolvi_bridge::sidecar;

framework::InvokeResult get_app_version(const framework::AppHandle& app) {
    return framework::OrderedJson(app.package_info().version.to_string());
}

framework::InvokeResult get_sidecar_token() { return framework::Json(sidecar::sidecar_token()); }

framework::InvokeResult restart_sidecar(const framework::AppHandle& app) {
    auto restarted = sidecar::restart_sidecar(app);
    if (!restarted) return std::unexpected("Failed to restart sidecar: " + restarted.error());
    framework::OrderedJson answer;
    // When the restart started the sidecar, healthy is reported as true; otherwise the flag's
    // current value is read.
    answer["healthy"] = *restarted ? true : sidecar::HEALTHY.load();
    answer["started"] = *restarted;
    return answer;
}

framework::InvokeResult get_sidecar_status() {
    // Each value is read on its own: the supervisor may change them in between.
    framework::Json status = framework::Json::object();
    status["running"] = sidecar::SIDECAR_RUNNING.load();
    status["healthy"] = sidecar::HEALTHY.load();
    status["port"] = sidecar::sidecar_port();
    status["restartCount"] = sidecar::RESTART_COUNT.load();
    status["diagnostics"] = sidecar::diagnostics();
    return framework::OrderedJson(status);
}

}  // namespace tolvi_desktop_lib::commands
