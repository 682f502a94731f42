/*
 * Keeps one shared diagnostics record of the sidecar's last launch and health, and writes
 * timestamped event lines to the runtime log and the supervisor log. Every writer goes through
 * update_diagnostics, which drops exceptions so telemetry never stops its caller; diagnostics()
 * turns the record into JSON, with absent values as null and texts passed through a lossy UTF-8
 * conversion. record_health_transition and record_exit_code change their counters or code first
 * and then record an event line, so lastEvent reflects them too.
 */
#include "tolvi_bridge/sidecar/telemetry.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/time.hpp"
#include "platform/unique_fd.hpp"
#include "tolvi_bridge/sidecar/config_dir.hpp"
#include "tolvi_bridge/sidecar/port.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

namespace {

// Texts reach the record from paths and arguments; keeping them valid UTF-8 here means the
// JSON value can always be written out later.
framework::Json text_json(const std::string& text) { return platform::utf8_lossy(text); }

// Overload resolution prefers this non-template for optional strings, so text fields get the UTF-8
// repair; other optionals are written as they are.
framework::Json optional_json(const std::optional<std::string>& value) {
    return value ? text_json(*value) : framework::Json(nullptr);
}

template <typename T>
framework::Json optional_json(const std::optional<T>& value) {
    return value ? framework::Json(*value) : framework::Json(nullptr);
}

// A lock that cannot be taken skips the update; the caller's other work goes on.
template <typename F>
void update_diagnostics(F&& update) {
    // The update runs inside the lock, so an exception thrown by the update itself is dropped here
    // too, leaving any fields it had already changed.
    try {
        DIAGNOSTICS().with(std::forward<F>(update));
    } catch (const std::exception&) {
    }
}

}  // namespace

platform::Locked<SidecarDiagnostics>& DIAGNOSTICS() {
    // The port is read once, when the record is first built, and keeps that value unless a writer
    // changes it.
    static platform::Locked<SidecarDiagnostics> record = [] {
        SidecarDiagnostics initial;
        initial.port = sidecar_port();
        return platform::Locked<SidecarDiagnostics>(std::move(initial));
    }();
    return record;
}

std::string telemetry_timestamp() { return platform::time::local_timestamp_ms(); }

void record_sidecar_event(std::string_view kind, std::string_view message) {
    std::string line =
        "[" + telemetry_timestamp() + "] [" + std::string(kind) + "] " + std::string(message);
    // With no log path the line is only kept in the record and echoed; an append failure is
    // ignored.
    if (auto path = runtime_log_path()) (void)platform::file::append(*path, line + "\n");
    update_diagnostics([&](SidecarDiagnostics& d) {
        d.lastEvent = line;
        // lastError holds the bare message, without timestamp or kind; other kinds leave it as it
        // was.
        if (kind == "fatal" || kind == "spawn_error") d.lastError = std::string(message);
    });
    supervisor_log().info("[runtime-telemetry] {}", line);
}

void record_health_transition(bool healthy, std::string_view reason) {
    update_diagnostics([&](SidecarDiagnostics& d) {
        if (healthy) {
            // The counters rise on every call, not only on a change of state; deciding what counts
            // as a transition is left to the caller.
            ++d.healthyTransitions;
            d.lastHealth = "ok";
        } else {
            ++d.unhealthyTransitions;
            d.lastHealth = "degraded";
        }
    });
    if (healthy) {
        record_sidecar_event("health", "sidecar healthy");
    } else {
        // Example: reason "timeout" gives the message "sidecar unhealthy — timeout".
        record_sidecar_event("health", "sidecar unhealthy — " + std::string(reason));
    }
}

void record_exit_code(std::int32_t code) {
    update_diagnostics([&](SidecarDiagnostics& d) { d.lastExitCode = code; });
    // Example: code -1 is logged as "sidecar exited with code -1".
    record_sidecar_event("exit", "sidecar exited with code " + std::to_string(code));
}

framework::Json diagnostics() {
    try {
        return DIAGNOSTICS().with([](const SidecarDiagnostics& d) {
            framework::Json out = framework::Json::object();
            out["exe"] = optional_json(d.exe);
            framework::Json args = framework::Json::array();
            for (const auto& arg : d.args) args.push_back(text_json(arg));
            out["args"] = std::move(args);
            out["cwd"] = optional_json(d.cwd);
            // The port and the counters are plain numbers and are always present in the output.
            out["port"] = d.port;
            out["configDir"] = optional_json(d.configDir);
            out["runtime"] = optional_json(d.runtime);
            out["tokenLength"] = optional_json(d.tokenLength);
            out["logPath"] = optional_json(d.logPath);
            out["pid"] = optional_json(d.pid);
            out["spawnAttempts"] = d.spawnAttempts;
            out["lastEvent"] = optional_json(d.lastEvent);
            out["lastError"] = optional_json(d.lastError);
            out["lastExitCode"] = optional_json(d.lastExitCode);
            out["healthyTransitions"] = d.healthyTransitions;
            out["unhealthyTransitions"] = d.unhealthyTransitions;
            out["lastHealth"] = optional_json(d.lastHealth);
            return out;
        });
    } catch (const std::exception&) {
        // A failure of the lock or of building the object gives an empty object rather than a
        // partial one.
        return framework::Json::object();
    }
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
