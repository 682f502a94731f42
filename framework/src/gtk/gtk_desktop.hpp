#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/desktop.hpp"
#include "gtk/glib_handles.hpp"

namespace framework::gtk {

class DbusNotifications;
class TrayIndicator;

// What the desktop needs of one of the backend's windows.
struct WindowParts {
    GtkWindow* window = nullptr;
    GtkBox* content = nullptr;  // holds the menu bar, when there is one, above the view
    WebKitWebView* view = nullptr;
};

// Dialogs, menus and tray icons with GTK, notifications over the session bus.
class GtkDesktop final : public Desktop {
  public:
    struct Hooks {
        std::function<std::optional<WindowParts>(std::string_view label)> window;
        std::function<std::vector<std::string>()> labels;
        std::function<void()> quit;
        std::string app_name;
    };

    explicit GtkDesktop(Hooks hooks);
    ~GtkDesktop() override;
    GtkDesktop(const GtkDesktop&) = delete;
    GtkDesktop& operator=(const GtkDesktop&) = delete;

    void show_file_dialog(std::string_view window, FileDialog dialog, FileDialogDone done) override;
    void show_message_dialog(std::string_view window, MessageDialog dialog,
                             MessageDialogDone done) override;
    void set_menu_handler(MenuActivated handler) override;
    std::expected<void, std::string> set_window_menu(std::string_view window,
                                                     const std::optional<MenuTree>& menu) override;
    std::expected<void, std::string> popup_menu(std::string_view window, const MenuTree& menu,
                                                std::optional<Point> at) override;
    std::vector<std::string> window_labels() const override;
    std::expected<void, std::string> show_tray(ResourceId key, const TrayIconState& state) override;
    void remove_tray(ResourceId key) override;
    void send_notification(const NotificationRequest& request, NotificationSent sent) override;
    void close_notification(std::uint32_t id) override;
    void set_notification_events(NotificationEvents events) override;

    // A window's menu bar goes with it.
    void window_gone(std::string_view label);

    // One open dialog; it answers once and is then let go.
    struct Running {
        virtual ~Running() = default;
    };

    // Fills a menu shell with the entries; activations come back through the handler. The
    // window's view performs the standard editing actions; `window` is empty for a tray menu.
    void fill_menu(GtkMenuShell* shell, const MenuTree& menu, GtkAccelGroup* accel,
                   const std::string& window);
    void finish(Running* running);

  private:
    struct Bar {
        GObjectRef<GtkWidget> menubar;
        GObjectRef<GtkAccelGroup> accel;
        GObjectRef<GtkWindow> window;
    };
    struct Activation;
    static void on_activate(GtkMenuItem* item, gpointer activation);
    void perform(const std::string& standard, const std::string& window);

    Hooks hooks_;
    MenuActivated menu_handler_;
    std::map<std::string, Bar, std::less<>> bars_;
    GObjectRef<GtkWidget> popup_;
    std::list<std::unique_ptr<Running>> running_;
    std::map<ResourceId, std::unique_ptr<TrayIndicator>> trays_;
    std::unique_ptr<DbusNotifications> notifications_;
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

// The file and message dialogs, started on the main thread; `done` runs once.
std::unique_ptr<GtkDesktop::Running> run_file_dialog(GtkDesktop& desktop, GtkWindow* parent,
                                                     const FileDialog& dialog, FileDialogDone done);
std::unique_ptr<GtkDesktop::Running> run_message_dialog(GtkDesktop& desktop, GtkWindow* parent,
                                                        const MessageDialog& dialog,
                                                        MessageDialogDone done);

// "CmdOrCtrl+Shift+N" → the key and modifiers GTK binds; none for a text it cannot read.
std::optional<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text);

}  // namespace framework::gtk
