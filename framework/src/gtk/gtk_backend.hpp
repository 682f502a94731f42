/*
 * Declares the GTK backend, where one GMainLoop drives everything and each configured window
 * becomes a Window record owning its GtkWindow, a vertical content box, one web view, a page
 * bridge and its signal connections. Records live in windows_ until the window's destroy signal
 * erases them, and the loop is asked to quit when the last one goes. post() and quit() may be
 * called from other threads: quit() keeps its code under quit_mutex_ and stops the loop through
 * the main queue, and run() returns that code. The backend is its own WindowSystem, and desktop_
 * reaches the windows back only through hooks keyed by label.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/backend.hpp"
#include "gtk/glib_handles.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/page_bridge.hpp"

namespace framework::gtk {

// GTK 3 windows, each with one WebKitGTK web view showing the application's origin.
// Everything but post() and quit() runs on the main thread.
class GtkBackend final : public Backend, private WindowSystem {
  public:
    GtkBackend();
    ~GtkBackend() override;
    GtkBackend(const GtkBackend&) = delete;
    GtkBackend& operator=(const GtkBackend&) = delete;

    std::expected<void, std::string> init(BackendHost& host) override;
    int run() override;
    void post(std::function<void()> job) override;
    void quit(int code) override;
    void emit(std::optional<std::string_view> window, std::string_view event,
              const Json& payload) override;
    WindowSystem& window_system() override { return *this; }
    Desktop& desktop() override;

  private:
    // The window system's view, read from GTK and WebKit (window_system.cpp).
    std::vector<std::string> window_labels() const override;
    std::optional<WindowState> window(std::string_view label) const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<PhysicalPosition> cursor_position() const override;
    std::vector<WebviewState> webviews() const override;
    bool toggle_maximize(std::string_view label) override;
    bool toggle_devtools(std::string_view webview_label) override;

    // Held through unique_ptr in windows_, so its address stays fixed; that address is the data
    // pointer every signal handler of the window receives.
    struct Window {
        GtkBackend* backend = nullptr;
        WindowConfig config;
        GObjectRef<GtkWindow> window;
        GObjectRef<GtkBox> content;
        GObjectRef<WebKitWebView> view;
        std::shared_ptr<PageBridge> bridge;
        // Cleared before the widget is destroyed in the backend's destructor, so tearing down
        // never calls back into the backend.
        std::vector<SignalConnection> signals;
        bool devtools_open = false;
    };
    Window* find(std::string_view label) const;

    void open_window(const WindowConfig& config);
    void window_destroyed(Window* window);

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer window);
    static void on_destroy(GtkWidget*, gpointer window);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static gboolean on_stop_signal(gpointer backend);

    // Set by init(); every callback that reaches host_ relies on init() having run.
    BackendHost* host_ = nullptr;
    GObjectRef<WebKitWebContext> web_context_;
    std::vector<std::unique_ptr<Window>> windows_;
    std::unique_ptr<GtkDesktop> desktop_;
    struct LoopUnref {
        void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
    };
    // Created in the constructor, so quit() and run() already work before init().
    std::unique_ptr<GMainLoop, LoopUnref> loop_;
    SourceId sigint_;
    SourceId sigterm_;
    // Jobs still queued when the backend goes are dropped instead of run against it.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);

    // Guards quit_code_, which holds the first code passed to quit(); later calls keep it and only
    // repeat the request to stop the loop.
    std::mutex quit_mutex_;
    std::optional<int> quit_code_;
};

}  // namespace framework::gtk
