#pragma once

// The framework on a machine without a display, for tests and benchmarks; it uses only the
// framework's public headers, as another backend would.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/assets.hpp"
#include "framework/backend.hpp"
#include "framework/config.hpp"

namespace framework::headless {

struct EmittedEvent {
    std::optional<std::string> window;  // none: every window
    std::string event;
    Json payload;
};

// The desktop of a machine without a display: dialogs answer as the test scripted them (as
// cancelled when it did not), menus, tray icons and notifications are recorded.
class HeadlessDesktop final : public Desktop {
public:
    struct ShownFileDialog {
        std::string window;
        FileDialog dialog;
    };
    struct ShownMessage {
        std::string window;
        MessageDialog dialog;
    };
    struct Popup {
        std::string window;
        MenuTree menu;
        std::optional<Point> at;
    };
    struct SentNotification {
        std::uint32_t id = 0;
        NotificationRequest request;
    };

    explicit HeadlessDesktop(std::function<std::vector<std::string>()> windows)
        : windows_(std::move(windows)) {}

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

    // The next file dialog answers with these paths (none: cancelled).
    void script_file_choice(std::optional<std::vector<std::filesystem::path>> paths);
    // The next message dialog answers with this button (none: dismissed).
    void script_message_choice(std::optional<std::size_t> button);
    // Activates a menu item as a user would.
    void activate(ResourceId item, std::string window);
    // The notification service closes a notification by itself (reason 1: expired).
    void expire_notification(std::uint32_t id, std::uint32_t reason = 1);

    std::vector<ShownFileDialog> file_dialogs() const;
    std::vector<ShownMessage> messages() const;
    std::map<std::string, MenuTree> window_menus() const;
    std::vector<Popup> popups() const;
    std::map<ResourceId, TrayIconState> trays() const;
    std::vector<SentNotification> notifications() const;
    // Those sent and not yet closed.
    std::vector<std::uint32_t> open_notifications() const;

private:
    std::function<std::vector<std::string>()> windows_;
    mutable std::mutex mutex_;
    std::deque<std::optional<std::vector<std::filesystem::path>>> file_choices_;
    std::deque<std::optional<std::size_t>> message_choices_;
    std::vector<ShownFileDialog> file_dialogs_;
    std::vector<ShownMessage> messages_;
    MenuActivated menu_handler_;
    std::map<std::string, MenuTree> window_menus_;
    std::vector<Popup> popups_;
    std::map<ResourceId, TrayIconState> trays_;
    std::vector<SentNotification> notifications_;
    std::vector<std::uint32_t> open_notifications_;
    NotificationEvents notification_events_;
    std::uint32_t next_notification_ = 0;
};

// A backend without a display: windows are records, the loop runs on the thread that calls
// run(), and tests call commands as a page of a given window and origin would.
class HeadlessBackend final : public Backend, private WindowSystem {
public:
    // The origin of the application's own pages.
    static constexpr const char* kLocalOrigin = "orvanta://localhost";

    std::expected<void, std::string> init(BackendHost& host) override;
    int run() override;
    void post(std::function<void()> job) override;
    void quit(int code) override;
    void emit(std::optional<std::string_view> window, std::string_view event,
              const Json& payload) override;
    std::optional<std::filesystem::path> resource_dir(const PackageInfo& package) const override;
    WindowSystem& window_system() override { return *this; }
    HeadlessDesktop& desktop() override { return desktop_; }

    // The one screen windows are placed on.
    static constexpr std::int64_t kScreenWidth = 1920;
    static constexpr std::int64_t kScreenHeight = 1080;

    // From any thread: call a command as the page `origin_uri` in window `window` would. The
    // call is delivered on the loop's thread when the loop runs, else on the calling thread.
    std::future<InvokeResult> invoke(std::string name, Json args = Json::object(),
                                     std::string window = "main",
                                     std::string origin_uri = "orvanta://localhost/index.html");
    // invoke() and wait for the answer; none when it does not come within the time-out.
    std::optional<InvokeResult> invoke_sync(std::string name, Json args = Json::object(),
                                            std::chrono::milliseconds timeout =
                                                std::chrono::seconds(60),
                                            std::string window = "main",
                                            std::string origin_uri =
                                                "orvanta://localhost/index.html");

    // The windows created from the configuration.
    std::vector<WindowConfig> windows() const;
    // Every event emitted so far.
    std::vector<EmittedEvent> events() const;
    // Waits until an event of that name has been emitted (counting from the first).
    std::optional<EmittedEvent> wait_for_event(std::string_view event,
                                               std::chrono::milliseconds timeout);
    // Closes a window as a user would; closing the last one ends the loop.
    void close_window(const std::string& label);
    // The answer the application's origin gives for a path.
    std::expected<AssetResponse, std::string> fetch(std::string_view path) const;

    void set_resource_dir(std::optional<std::filesystem::path> dir);

private:
    // Windows are where and how their configuration puts them, on one screen; the pointer rests
    // at its top-left corner.
    std::vector<std::string> window_labels() const override;
    std::optional<WindowState> window(std::string_view label) const override;
    std::vector<MonitorInfo> monitors() const override;
    std::optional<PhysicalPosition> cursor_position() const override;
    std::vector<WebviewState> webviews() const override;
    bool toggle_maximize(std::string_view label) override;
    bool toggle_devtools(std::string_view webview_label) override;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    BackendHost* host_ = nullptr;
    std::vector<WindowConfig> windows_;
    std::vector<EmittedEvent> events_;
    std::deque<std::function<void()>> jobs_;
    std::optional<int> quit_code_;
    bool running_ = false;
    std::optional<std::filesystem::path> resource_dir_;
    std::set<std::string> maximized_;
    HeadlessDesktop desktop_{[this] {
        std::vector<std::string> labels;
        for (const auto& window : windows()) labels.push_back(window.label);
        return labels;
    }};
};

}  // namespace framework::headless
