/*
 * Builds a real application on the GTK backend whose pages come from an in-memory map, and lets
 * tests drive the GLib main loop themselves. The WindowApp constructor installs a command handler
 * that stores every "report" call in reports_ under its name and passes any other command to the
 * test's own handler. report() then pumps the loop with pump_until until an entry of that name
 * exists, and takes the oldest one. window_context puts together the single "main" window, the
 * content policy, the event-group grants plus the test's grants, the page scripts and the memory
 * assets. The static helpers find the window and its web view by walking the toolkit's top-level
 * windows, so they need no handle on the app.
 */
#include "window/gtk/window_app.hpp"

#include <gtest/gtest.h>

#include "support/app_version.hpp"

namespace orvanta_window_test {

// Keys are looked up exactly as given, with their leading slash ("/index.html"). The bytes are
// copied out, and an unknown key gives nullopt rather than an empty vector.
std::optional<std::vector<std::uint8_t>> MemoryAssets::get(std::string_view key) const {
    const auto it = files_.find(key);
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
}

// The spans point into files_, so they are valid only while this provider lives and its map is
// unchanged.
std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> MemoryAssets::entries()
    const {
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> out;
    for (const auto& [key, bytes] : files_) {
        out.emplace_back(
            key, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    return out;
}

MemoryAssets::Files module_page(std::string script, bool with_bridge) {
    // With with_bridge set, the line is put first so the caller's script can use `bridge`
    // directly.
    if (with_bridge) script = "const bridge = window.__ORVANTA__;\n" + script;
    return {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/main.js\"></script>"
         "</head><body></body></html>"},
        {"/main.js", std::move(script)},
    };
}

// Gives an empty list for null or for a widget that is not a container. g_list_free frees only the
// list, not the widgets it names.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    if (!container || !GTK_IS_CONTAINER(container)) return out;
    GList* children = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* item = children; item; item = item->next) out.push_back(GTK_WIDGET(item->data));
    g_list_free(children);
    return out;
}

std::vector<GtkWindow*> toplevel_windows() {
    std::vector<GtkWindow*> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item; item = item->next) out.push_back(GTK_WINDOW(item->data));
    g_list_free(toplevels);
    return out;
}

MemoryAssets::Files case_runner_page() {
    return {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/cases.js\"></script>"
         "</head><body></body></html>"},
        {"/cases.js", R"js(
const bridge = window.__ORVANTA__;
const outcomes = [];
for (const c of await bridge.invoke("cases")) {
  try {
    const value = await bridge.invoke(c.command, c.args);
    outcomes.push({ ok: true, value, type: typeof value });
  } catch (value) {
    outcomes.push({ ok: false, value, type: typeof value });
  }
}
await bridge.invoke("report", {
  name: "outcomes",
  value: { outcomes, pwned: window.pwned === undefined ? null : String(window.pwned) },
});
)js"},
    };
}

// Returns false for anything but "cases", so the handler that wraps it can go on to its own
// commands.
framework::CommandHandler serve_cases(Json cases) {
    return [cases = std::move(cases)](const framework::AppHandle&, framework::Invoke& invoke) {
        if (invoke.command != "cases") return false;
        invoke.resolver.resolve(cases);
        return true;
    };
}

framework::WindowConfig main_window() {
    framework::WindowConfig window;
    window.label = "main";
    window.url = "index.html";
    window.title = "Orvanta";
    window.width = 1280;
    window.height = 800;
    window.min_width = 900;
    window.min_height = 600;
    window.center = true;
    return window;
}

framework::AppContext window_context(const Options& options) {
    framework::AppContext context;
    context.config.product_name = "Orvanta";
    context.config.version = orvanta_test::kAppVersion;
    context.config.identifier = "com.orvanta.desktop";
    context.config.windows.push_back(main_window());
    context.config.security.csp = options.csp;
    context.package_info.name = "Orvanta";
    context.package_info.version = *framework::SemVer::parse(orvanta_test::kAppVersion);
    std::vector<framework::CapabilityGrant> grants;
    // Every window gets the four event commands for "main", so pages can listen and emit without
    // each test granting them; options.grants adds more on top.
    for (const char* command : {"emit", "emit_to", "listen", "unlisten"}) {
        grants.push_back({std::string("plugin:event|") + command, {"main"}, {}, true});
    }
    for (const auto& command : options.grants) grants.push_back({command, {"main"}, {}, true});
    context.authority = std::make_shared<framework::Authority>(std::move(grants));
    context.page_scripts = options.page_scripts;
    context.config.plugins = options.plugin_settings;
    context.assets = std::make_shared<MemoryAssets>(options.files);
    return context;
}

WindowApp::WindowApp(Options options) {
    framework::Builder builder;
    // Captures this, so reports_ fills up from the main loop each time a page calls "report".
    builder.invoke_handler([this, commands = options.commands](const framework::AppHandle& app,
                                                               framework::Invoke& invoke) {
        if (invoke.command == "report") {
            const auto name = framework::arg<std::string>(invoke, "name");
            if (!name) return invoke.resolver.reject(name.error()), true;
            const auto value = framework::optional_arg<Json>(invoke, "value");
            // A report with no value, or with a null one, is stored as JSON null, so a bare signal
            // such as "listening" still counts for has_report.
            reports_[*name].push_back(value && *value ? **value : Json(nullptr));
            invoke.resolver.resolve(nullptr);
            return true;
        }
        // With no test handler set, every command other than "report" is left unhandled.
        return commands && commands(app, invoke);
    });
    if (options.setup) builder.setup(options.setup);
    for (auto& plugin : options.plugins) builder.plugin(std::move(plugin));
    auto built = builder.build(window_context(options), framework::make_default_backend());
    // On a failed build the failure is recorded against the test and app_ stays empty.
    if (!built) {
        ADD_FAILURE() << "the application was not built: " << built.error();
        return;
    }
    app_.emplace(std::move(*built));
}

// done is checked before the first iteration, so a condition that already holds returns true
// without running the loop.
bool WindowApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the blocking iteration now and then, so the deadline is noticed on a quiet loop.
    const guint tick = g_timeout_add(
        50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool met = done();
    while (!met && std::chrono::steady_clock::now() < deadline) {
        // Each iteration may block until some source fires. The 50 ms tick means the deadline is
        // overshot by at most about one tick.
        g_main_context_iteration(nullptr, TRUE);
        met = done();
    }
    // The tick is removed so it does not keep waking later loops.
    g_source_remove(tick);
    return met;
}

// Takes the oldest entry, so reports of the same name are consumed in order. For example, two
// "state" reports come back one per call.
std::optional<Json> WindowApp::report(const std::string& name, std::chrono::milliseconds timeout) {
    if (!pump_until([&] { return has_report(name); }, timeout)) return std::nullopt;
    auto& list = reports_[name];
    Json value = list.front();
    list.erase(list.begin());
    return value;
}

bool WindowApp::has_report(const std::string& name) const {
    const auto it = reports_.find(name);
    return it != reports_.end() && !it->second.empty();
}

// The web view inside a window: its child, or a child of the box that also holds a menu bar.
WebKitWebView* WindowApp::view_of(GtkWindow* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && WEBKIT_IS_WEB_VIEW(child)) return WEBKIT_WEB_VIEW(child);
    if (!child || !GTK_IS_BOX(child)) return nullptr;
    WebKitWebView* found = nullptr;
    for (GtkWidget* each : children_of(child)) {
        if (WEBKIT_IS_WEB_VIEW(each)) found = WEBKIT_WEB_VIEW(each);
    }
    return found;
}

// Top-level windows without a web view are skipped; if several hold one, the last in the toolkit's
// list is returned.
GtkWindow* WindowApp::window() {
    GtkWindow* found = nullptr;
    for (GtkWindow* candidate : toplevel_windows()) {
        if (view_of(candidate)) found = candidate;
    }
    return found;
}

// These are close requests, not destruction; the windows only go away as the loop runs.
void WindowApp::close_windows() {
    for (GtkWindow* window : toplevel_windows()) gtk_window_close(window);
}

WebKitWebView* WindowApp::view() {
    GtkWindow* w = window();
    return w ? view_of(w) : nullptr;
}

}  // namespace orvanta_window_test
