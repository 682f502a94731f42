#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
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
};

}  // namespace framework::headless
