#include "gtk/gtk_backend.hpp"

#include <glib-unix.h>

#include <csignal>

#include "gtk/asset_scheme.hpp"
#include "gtk/main_thread.hpp"
#include "gtk/native_window.hpp"
#include "gtk/origin.hpp"
#include "platform/random.hpp"

namespace framework::gtk {
namespace {

// GTK can be initialised once per process; later backends share the outcome.
bool gtk_ready() {
    static const bool ready = gtk_init_check(nullptr, nullptr);
    return ready;
}

// One key for the process. It only has to be unguessable for frames of other origins, which
// never see the page script it is written into.
const std::string& bridge_key() {
    static const std::string key = platform::random::alphanumeric(32);
    return key;
}

const char* request_uri(WebKitPolicyDecision* decision) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

}  // namespace

GtkBackend::GtkBackend() : loop_(g_main_loop_new(nullptr, FALSE)) {}

GtkBackend::~GtkBackend() {
    alive_.reset();
    // Its dialogs and menus belong to the windows; they go first.
    desktop_.reset();
    for (auto& window : windows_) {
        // Nobody is told about a window the application itself tears down.
        window->signals.clear();
        window->bridge.reset();
        if (window->window) gtk_widget_destroy(GTK_WIDGET(window->window.get()));
    }
    windows_.clear();
}

std::expected<void, std::string> GtkBackend::init(BackendHost& host) {
    if (!gtk_ready()) {
        return std::unexpected(
            "cannot open a window: GTK could not be initialised (no display; is DISPLAY or "
            "WAYLAND_DISPLAY set?)");
    }
    host_ = &host;
    desktop_ = std::make_unique<GtkDesktop>(GtkDesktop::Hooks{
        .window = [this](std::string_view label) -> std::optional<WindowParts> {
            for (const auto& w : windows_) {
                if (w->config.label == label)
                    return WindowParts{w->window.get(), w->content.get(), w->view.get()};
            }
            return std::nullopt;
        },
        .labels =
            [this] {
                std::vector<std::string> labels;
                for (const auto& w : windows_) labels.push_back(w->config.label);
                return labels;
            },
        .quit = [this] { quit(0); },
        .app_name = host.context().config.product_name,
    });
    web_context_ = GObjectRef<WebKitWebContext>::adopt(webkit_web_context_new());
    // Before any web view of the context exists, or its first page would find no handler.
    register_asset_scheme(web_context_.get(), host.context());
    set_default_icon(host.context().default_window_icon);

    sigint_ = SourceId(g_unix_signal_add(SIGINT, on_stop_signal, this));
    sigterm_ = SourceId(g_unix_signal_add(SIGTERM, on_stop_signal, this));

    for (const auto& config : host.context().config.windows) {
        if (config.create) open_window(config);
    }
    return {};
}

void GtkBackend::open_window(const WindowConfig& config) {
    auto entry = std::make_unique<Window>();
    Window* w = entry.get();
    w->backend = this;
    w->config = config;
    w->bridge = PageBridge::create(*host_, config.label, bridge_key());

    auto settings = GObjectRef<WebKitSettings>::adopt(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), config.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    if (config.user_agent)
        webkit_settings_set_user_agent(settings.get(), config.user_agent->c_str());

    w->view = GObjectRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
        w->bridge->content_manager(), "settings", settings.get(), "is-ephemeral",
        static_cast<gboolean>(config.incognito), nullptr)));
    WebKitWebView* view = w->view.get();
    w->bridge->attach(view);
    if (config.transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    }

    w->window = make_window(config);
    // The view fills the window; a menu bar, when a page sets one, goes above it.
    w->content = GObjectRef<GtkBox>::share(GTK_BOX(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)));
    gtk_box_pack_end(w->content.get(), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window.get()), GTK_WIDGET(w->content.get()));
    if (!config.drag_drop) gtk_drag_dest_unset(GTK_WIDGET(view));

    w->signals.emplace_back(w->window.get(), "delete-event", G_CALLBACK(on_delete), w);
    w->signals.emplace_back(w->window.get(), "destroy", G_CALLBACK(on_destroy), w);
    w->signals.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), w);
    w->signals.emplace_back(view, "create", G_CALLBACK(on_create), w);

    webkit_web_view_load_uri(view, page_uri(config.url).c_str());
    present_window(w->window.get(), config);
    windows_.push_back(std::move(entry));
}

gboolean GtkBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->backend->host_->window_event(w->config.label, "close-requested");
    return w->config.closable ? FALSE : TRUE;
}

void GtkBackend::on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    w->backend->window_destroyed(w);
}

void GtkBackend::window_destroyed(Window* window) {
    const std::string label = window->config.label;
    // The emission holds its own reference to the widget, so letting ours go here is safe.
    std::erase_if(windows_, [&](const auto& entry) { return entry.get() == window; });
    if (desktop_) desktop_->window_gone(label);
    host_->window_event(label, "destroyed");
    if (windows_.empty()) quit(0);
}

gboolean GtkBackend::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            const char* uri = request_uri(decision);
            if (uri && navigation_allowed(uri)) return FALSE;
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // The application has one window per configured page; pages open none.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

GtkWidget* GtkBackend::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

gboolean GtkBackend::on_stop_signal(gpointer backend) {
    static_cast<GtkBackend*>(backend)->quit(0);
    return G_SOURCE_CONTINUE;
}

int GtkBackend::run() {
    {
        std::lock_guard lock(quit_mutex_);
        if (quit_code_) return *quit_code_;
    }
    g_main_loop_run(loop_.get());
    std::lock_guard lock(quit_mutex_);
    return quit_code_.value_or(0);
}

void GtkBackend::post(std::function<void()> job) {
    post_to_main([alive = std::weak_ptr<const bool>(alive_), job = std::move(job)] {
        if (!alive.expired()) job();
    });
}

void GtkBackend::quit(int code) {
    {
        std::lock_guard lock(quit_mutex_);
        if (!quit_code_) quit_code_ = code;
    }
    // Through the queue, so a quit asked for before the loop runs still ends it once it does.
    post([this] { g_main_loop_quit(loop_.get()); });
}

Desktop& GtkBackend::desktop() {
    if (!desktop_) {
        // Before init there are no windows; dialogs and menus are refused for want of one.
        desktop_ = std::make_unique<GtkDesktop>(GtkDesktop::Hooks{
            .window = [](std::string_view) -> std::optional<WindowParts> { return std::nullopt; },
            .labels = [] { return std::vector<std::string>{}; },
            .quit = [this] { quit(0); },
            .app_name = {},
        });
    }
    return *desktop_;
}

void GtkBackend::emit(std::optional<std::string_view> window, std::string_view event,
                      const Json& payload) {
    const std::string data = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
    for (const auto& w : windows_) {
        if (!window || *window == w->config.label) w->bridge->emit(event, data);
    }
}

}  // namespace framework::gtk
