#pragma once

// A real application on the GTK backend for window tests: pages come from memory, the test
// drives the main loop itself and pages report what they saw through the "report" command.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"

namespace orvanta_window_test {

using framework::Json;
using namespace std::chrono_literals;

// Pages as plain bytes under their keys ("/index.html").
class MemoryAssets final : public framework::AssetProvider {
  public:
    using Files = std::map<std::string, std::string, std::less<>>;
    explicit MemoryAssets(Files files) : files_(std::move(files)) {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
    std::vector<framework::CspHash> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries()
        const override;

  private:
    Files files_;
};

// A page that asks the native side for a list of calls ("cases": [{command, args}]), makes
// them one after the other and reports their outcomes as "outcomes": [{ok, value, type}],
// together with whether any answer ran as code ("pwned").
MemoryAssets::Files case_runner_page();

// A page that runs `script` as its module "/main.js"; `with_bridge` puts the bridge in `bridge`
// first.
MemoryAssets::Files module_page(std::string script, bool with_bridge = true);

// Answers "cases" with the calls given.
framework::CommandHandler serve_cases(Json cases);

// The one window the host configures: "main", 1280 × 800, at least 900 × 600, centred.
framework::WindowConfig main_window();

struct Options {
    MemoryAssets::Files files;
    // Sent on HTML answers; none sends no policy.
    std::optional<std::string> csp = "default-src 'self'";
    std::vector<std::string> page_scripts;
    // Test commands beyond "report".
    framework::CommandHandler commands;
    framework::SetupHook setup;
    // Commands granted to the main window beyond the event group's.
    std::vector<std::string> grants;
    std::vector<std::unique_ptr<framework::Plugin>> plugins;
    // The configuration's plugin map.
    std::map<std::string, Json> plugin_settings;
};

// A context with the window above, the event grants for it and the given pages.
framework::AppContext window_context(const Options& options);

// The children of a container widget, in order.
std::vector<GtkWidget*> children_of(GtkWidget* container);

// Every top-level window, in the toolkit's order.
std::vector<GtkWindow*> toplevel_windows();

class WindowApp {
  public:
    explicit WindowApp(Options options);

    framework::App& app() { return *app_; }
    framework::AppHandle handle() const { return app_->handle(); }

    // Runs the main loop until `done` holds or the time-out passes; false on the time-out.
    static bool pump_until(const std::function<bool()>& done,
                           std::chrono::milliseconds timeout = 60s);
    // Waits for the page's report of that name (the first not yet taken).
    std::optional<Json> report(const std::string& name, std::chrono::milliseconds timeout = 60s);
    bool has_report(const std::string& name) const;

    // The application's window and its web view, found the way a user would see them.
    static GtkWindow* window();
    static WebKitWebView* view();
    // The web view a window holds, if any.
    static WebKitWebView* view_of(GtkWindow* window);
    // Asks every top-level window to close, as its close button would.
    static void close_windows();

  private:
    std::map<std::string, std::vector<Json>> reports_;
    std::optional<framework::App> app_;
};

}  // namespace orvanta_window_test
