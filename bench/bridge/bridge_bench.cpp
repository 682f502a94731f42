// Measures, inside the page, the average time of one sequential round trip page → native →
// page: once through the framework (invoke of a command answered at once) and once through a
// bare WebKitGTK script-message handler that answers the same way the framework does
// (webkit_web_view_call_async_javascript_function). The ratio is the framework's overhead.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"

namespace {

using framework::Json;

constexpr int kCalls = 2000;
constexpr int kWarmUp = 200;
constexpr int kRounds = 3;

// Runs `call` kCalls times after a warm-up and hands the average in milliseconds to `done`.
std::string timing_loop(const std::string& call, const std::string& done) {
    return "const call = " + call + ";\n" + "for (let i = 0; i < " + std::to_string(kWarmUp) +
           "; i++) await call();\n" + "const start = performance.now();\n" +
           "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await call();\n" +
           "const average = (performance.now() - start) / " + std::to_string(kCalls) + ";\n" +
           done + "(average);\n";
}

class Pages final : public framework::AssetProvider {
  public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        const std::string* text = key == "/index.html" ? &index_
                                  : key == "/bench.js" ? &script_
                                                       : nullptr;
        if (!text) return std::nullopt;
        return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    std::vector<framework::CspHash> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries()
        const override {
        return {};
    }

  private:
    std::string index_ =
        "<!doctype html><html><head><script type=\"module\" src=\"/bench.js\"></script>"
        "</head><body></body></html>";
    std::string script_ = timing_loop("() => window.__ORVANTA__.invoke(\"noop\")",
                                      "((ms) => window.__ORVANTA__.invoke(\"report\", { ms }))");
};

std::optional<double> framework_round_trip() {
    framework::AppContext context;
    context.config.product_name = "bridge bench";
    framework::WindowConfig window;
    window.title = "bridge bench";
    context.config.windows.push_back(window);
    context.config.security.csp = "default-src 'self'";
    context.package_info.version = *framework::SemVer::parse("1.0.0");
    context.authority = std::make_shared<framework::Authority>();
    context.assets = std::make_shared<Pages>();

    std::optional<double> average;
    framework::Builder builder;
    builder.invoke_handler([&](const framework::AppHandle& app, framework::Invoke& invoke) {
        if (invoke.command == "noop") {
            invoke.resolver.resolve(nullptr);
            return true;
        }
        if (invoke.command == "report") {
            average = invoke.args.value("ms", 0.0);
            invoke.resolver.resolve(nullptr);
            app.exit(0);
            return true;
        }
        return false;
    });
    auto app = builder.build(std::move(context), framework::make_default_backend());
    if (!app) {
        std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
        return std::nullopt;
    }
    app->run();
    return average;
}

// The same trip with nothing but WebKitGTK: one handler, one fixed answer function.
struct Bare {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    WebKitWebView* view = nullptr;
    std::optional<double> average;

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
        auto& self = *static_cast<Bare*>(data);
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        const Json message = Json::parse(text, nullptr, false);
        g_free(text);
        if (message.contains("ms")) {
            self.average = message["ms"].get<double>();
            g_main_loop_quit(self.loop);
            return;
        }
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(message.value("id", 0u)));
        g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string("null"));
        webkit_web_view_call_async_javascript_function(self.view, "window.__answer(id, data);", -1,
                                                       g_variant_builder_end(&args), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }
};

std::optional<double> bare_round_trip() {
    Bare bare;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(Bare::on_message), &bare);
    webkit_user_content_manager_register_script_message_handler(manager, "bare");
    bare.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    gtk_widget_show_all(window);

    const std::string script =
        "const pending = new Map();\n"
        "let last = 0;\n"
        "const post = (m) => window.webkit.messageHandlers.bare.postMessage(JSON.stringify(m));\n"
        "window.__answer = (id, data) => { const r = pending.get(id); pending.delete(id); "
        "r(JSON.parse(data)); };\n" +
        timing_loop(
            "() => new Promise((resolve) => { const id = ++last; pending.set(id, resolve); "
            "post({ id, name: \"noop\", args: {} }); })",
            "((ms) => post({ ms }))");
    const std::string html = "<!doctype html><script type=\"module\">" + script + "</script>";
    webkit_web_view_load_html(bare.view, html.c_str(), "bench://bare/");
    g_main_loop_run(bare.loop);

    gtk_widget_destroy(window);
    g_object_unref(manager);
    g_main_loop_unref(bare.loop);
    return bare.average;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    std::vector<double> through_framework, bare;
    for (int round = 0; round < kRounds; ++round) {
        const auto f = framework_round_trip();
        if (!f) return 1;
        // The framework's backend has initialised GTK by now.
        const auto b = bare_round_trip();
        if (!b) return 1;
        through_framework.push_back(*f);
        bare.push_back(*b);
        std::printf("round %d: framework %.4f ms, bare WebKitGTK %.4f ms\n", round + 1, *f, *b);
    }
    const double f = median(through_framework), b = median(bare);
    std::printf("invoke round trip, average of %d sequential calls (median of %d rounds):\n",
                kCalls, kRounds);
    std::printf("  framework        %.4f ms\n  bare WebKitGTK   %.4f ms\n  ratio            %.2f\n",
                f, b, f / b);
    return 0;
}
