#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// Pixels of the screen, whatever the monitor's scale.
struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct PhysicalPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct MonitorInfo {
    std::optional<std::string> name;
    PhysicalPosition position;
    PhysicalSize size;
    // What windows may cover: the monitor without panels and docks.
    PhysicalPosition work_position;
    PhysicalSize work_size;
    double scale_factor = 1.0;
    bool primary = false;
};

enum class Theme { Light, Dark };

// A window as the window system sees it now.
struct WindowState {
    std::string label;
    std::string title;
    // The content area, and the window with its frame.
    PhysicalPosition inner_position;
    PhysicalPosition outer_position;
    PhysicalSize inner_size;
    PhysicalSize outer_size;
    double scale_factor = 1.0;
    bool focused = false;
    bool visible = false;
    bool maximized = false;
    bool minimized = false;
    bool fullscreen = false;
    bool resizable = true;
    bool closable = true;
    bool decorated = true;
    bool enabled = true;
    bool maximizable = true;
    bool minimizable = true;
    bool always_on_top = false;
    std::optional<Theme> theme;
};

struct WebviewState {
    std::string label;
    std::string window_label;
    // Relative to its window's content area.
    PhysicalPosition position;
    PhysicalSize size;
};

// The live windows, web views and monitors of a backend. Main thread only.
class WindowSystem {
  public:
    virtual ~WindowSystem() = default;

    virtual std::vector<std::string> window_labels() const = 0;
    // None when no window has that label.
    virtual std::optional<WindowState> window(std::string_view label) const = 0;
    virtual std::vector<MonitorInfo> monitors() const = 0;
    // None when the pointer is on no screen of this display.
    virtual std::optional<PhysicalPosition> cursor_position() const = 0;
    virtual std::vector<WebviewState> webviews() const = 0;

    // Maximises the window, or restores it when it is maximised; false when there is no such
    // window.
    virtual bool toggle_maximize(std::string_view label) = 0;
    // Opens or closes the web view's development tools where they are enabled, and does nothing
    // where they are not; false when there is no such web view.
    virtual bool toggle_devtools(std::string_view webview_label) = 0;
};

}  // namespace framework
