/*
 * Handles the two update commands the pages invoke and logs every step to update-runtime.log in
 * the config directory and to the host log. check_for_update asks the configured updater for a
 * release and answers with a fixed-order JSON summary; install_update repeats the check, downloads
 * with progress events, installs and restarts the app. Both record a start event and one event per
 * outcome, and return the updater's error text unchanged on failure. After a successful install,
 * install_update emits "restarting", requests the restart and blocks its task instead of
 * returning.
 */
#include "update.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "framework/updater.hpp"
#include "lib.hpp"
#include "platform/file.hpp"
#include "platform/time.hpp"
#include "platform/unique_fd.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::update {
namespace {

using framework::AppHandle;
using framework::Invoke;
using framework::InvokeResult;
using framework::Json;
using framework::OrderedJson;

constexpr const char* kLogFile = "update-runtime.log";

// When no update is offered only currentVersion is filled; available stays false and the rest come
// out null.
struct UpdateCheckResult {
    bool available = false;
    std::string currentVersion;
    std::optional<std::string> latestVersion{};
    std::optional<std::string> releaseNotes{};
    std::optional<std::string> minimumSupportedVersion{};
    std::optional<std::string> channel{};

    // OrderedJson keeps the keys in the listed order, and each empty optional is written as null
    // rather than left out.
    OrderedJson to_json() const {
        const auto value = [](const std::optional<std::string>& text) {
            return text ? OrderedJson(*text) : OrderedJson(nullptr);
        };
        return OrderedJson{{"available", available},
                           {"currentVersion", currentVersion},
                           {"latestVersion", value(latestVersion)},
                           {"releaseNotes", value(releaseNotes)},
                           {"minimumSupportedVersion", value(minimumSupportedVersion)},
                           {"channel", value(channel)}};
    }
};

// The endpoint the updater is configured with; the configuration is compiled in, so this is a
// constant of the program.
std::string update_endpoint(const AppHandle& app) {
    const auto& plugins = app.config().plugins;
    const auto config = plugins.find("updater");
    // Any missing or wrongly typed part gives an empty string, which only ends up in log lines;
    // only the first endpoint is reported.
    if (config == plugins.end() || !config->second.is_object()) return {};
    const auto endpoints = config->second.find("endpoints");
    if (endpoints == config->second.end() || !endpoints->is_array() || endpoints->empty() ||
        !endpoints->front().is_string())
        return {};
    return endpoints->front().get<std::string>();
}

// A non-object manifest, a missing key or a non-string value all give nullopt.
std::optional<std::string> manifest_string(const Json& manifest, const char* key) {
    if (!manifest.is_object()) return std::nullopt;
    const auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pages learn of the restart from "update://status"; the call itself has nothing left to
// say. Returning would answer it and dropping it would reject it, so the task keeps it open
// until the restart replaces the process.
[[noreturn]] void wait_for_restart() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

Json progress_payload(std::uint64_t received, std::optional<std::uint64_t> total) {
    Json percent = nullptr;
    // Percent uses integer division, rounded down: 512 of 2048 bytes gives 25; a total of 0 gives
    // 0 and no total gives null.
    if (total) percent = *total == 0 ? 0 : received * 100 / *total;
    return Json{{"percent", percent},
                {"received", received},
                {"total", total ? Json(*total) : Json(nullptr)}};
}

}  // namespace

void record_update_event(std::string_view event, std::string_view details) {
    // Example line: "[<timestamp>] [update] [check_start] current=... endpoint=...", with the
    // event in the second brackets.
    const std::string line = fmt::format("[{}] [update] [{}] {}",
                                         platform::time::local_timestamp_ms(), event, details);
    // One write per line keeps lines of overlapping commands whole.
    if (const auto dir = tolvi_config_dir())
        (void)platform::file::append(*dir / kLogFile, line + "\n");
    // The line is echoed to the host log even when no config directory exists.
    host_log().info("[update-telemetry] {}", line);
}

InvokeResult check_for_update(const AppHandle& app, const Invoke&) {
    const std::string current = app.package_info().version.to_string();
    record_update_event("check_start",
                        fmt::format("current={} endpoint={} platform={} arch={}", current,
                                    update_endpoint(app), framework::updater::target_os(),
                                    framework::updater::target_arch()));
    auto updater = framework::updater::updater_for(app);
    if (!updater) {
        record_update_event("check_failed", "updater init error: " + updater.error());
        return std::unexpected(updater.error());
    }
    // The result is an optional release inside an expected: the outer check is for a request
    // error, the inner one for no update offered.
    auto release = updater->check();
    if (!release) {
        record_update_event("check_failed", "manifest request error: " + release.error());
        return std::unexpected(release.error());
    }
    UpdateCheckResult result{.currentVersion = current};
    if (!*release) {
        record_update_event("check", fmt::format("no update (current {})", current));
        return result.to_json();
    }
    const auto& offered = **release;
    record_update_event("check",
                        fmt::format("update available: {} -> {}", current, offered.version));
    result.available = true;
    result.latestVersion = offered.version;
    result.releaseNotes = offered.notes;
    // These two keys are read from the raw manifest; when absent or not strings they come out
    // null.
    result.minimumSupportedVersion = manifest_string(offered.raw_json, "minimumSupportedVersion");
    result.channel = manifest_string(offered.raw_json, "channel");
    return result.to_json();
}

InvokeResult install_update(const AppHandle& app, const Invoke&) {
    record_update_event("install_start",
                        fmt::format("endpoint={} platform={} arch={}", update_endpoint(app),
                                    framework::updater::target_os(),
                                    framework::updater::target_arch()));
    auto updater = framework::updater::updater_for(app);
    if (!updater) {
        record_update_event("install_failed", "updater init error: " + updater.error());
        return std::unexpected(updater.error());
    }
    // The release is checked again rather than reusing an earlier check, so install does not
    // depend on a prior check_for_update call.
    auto release = updater->check();
    if (!release) {
        record_update_event("install_failed", "manifest request error: " + release.error());
        return std::unexpected(release.error());
    }
    if (!*release) {
        record_update_event("check", "install requested but no update available");
        // No update answers plain false, not an error, and is logged under the "check" kind.
        return OrderedJson(false);
    }
    const auto& offered = **release;
    record_update_event("install", "downloading " + offered.version);

    // received sums every chunk length; announced keeps the last total reported, 0 when the size
    // is unknown.
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> announced{0};
    auto downloaded = updater->download(
        offered,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            // fetch_add returns the old value, so adding length gives the new sum: chunks of 100
            // and 50 emit 100, then 150.
            const std::uint64_t sum = received.fetch_add(length) + length;
            announced.store(total.value_or(0));
            app.emit("update://progress", progress_payload(sum, total));
        },
        [&] {
            // Both numbers come from the counters, so a download without a known size logs
            // expected=0.
            record_update_event("download_complete", fmt::format("bytes={} expected={}",
                                                                 received.load(),
                                                                 announced.load()));
            app.emit("update://status", "downloaded");
        });
    // A download error is carried into the same failure branch as an install error, so both are
    // logged as verification/install errors.
    auto installed = downloaded
                         ? updater->install(std::move(*downloaded))
                         : std::expected<void, std::string>(std::unexpected(downloaded.error()));
    if (!installed) {
        record_update_event("install_failed", "verification/install error: " + installed.error());
        return std::unexpected(installed.error());
    }
    record_update_event("verified_install", "signature verified and installed " + offered.version);
    record_update_event("restart_requested", "restarting into " + offered.version);
    app.emit("update://status", "restarting");
    // wait_for_restart then keeps the call unanswered; control never reaches the end of the
    // function.
    app.restart();
    wait_for_restart();
}

}  // namespace tolvi_desktop_lib::update
