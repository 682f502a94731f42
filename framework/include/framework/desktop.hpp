#pragma once

// What the desktop around the windows offers pages: native dialogs, menus, tray icons and
// notifications. Backend-neutral; each backend implements it with its toolkit. Everything here is
// called, and calls back, on the main thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/resources.hpp"

namespace framework {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct FileDialog {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    std::string title;
    // A folder to start in, or a file to preselect (for Save: the proposed name).
    std::optional<std::filesystem::path> default_path;
    std::vector<FileFilter> filters;
    bool directory = false;  // Open: choose folders instead of files
    bool multiple = false;   // Open: allow several
};

// The chosen paths; none when the user cancelled or the window went away.
using FileDialogDone = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::Info;
    // Left to right; at least one.
    std::vector<std::string> buttons;
};

// The index of the button pressed; none when the dialog went away without one.
using MessageDialogDone = std::function<void(std::optional<std::size_t>)>;

// A menu as the toolkit shows it: a snapshot of the page's menu resources.
struct MenuEntry {
    enum class Kind { Item, Check, Submenu, Separator };
    Kind kind = Kind::Item;
    ResourceId rid = 0;  // the item reported when it is activated
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;  // "CmdOrCtrl+Shift+N" style; empty for none
    std::string icon;         // an icon name or an image file; empty for none
    // The toolkit's own action instead of an activation report: "Copy", "Cut", "Paste",
    // "SelectAll", "Undo", "Redo", "CloseWindow", "Minimize", "Maximize", "Fullscreen", "Quit".
    std::string standard;
    std::vector<MenuEntry> children;  // Submenu
};
using MenuTree = std::vector<MenuEntry>;

// An activated item; `window` is the window whose menu it was, empty for a tray menu.
using MenuActivated = std::function<void(ResourceId item, std::string_view window)>;

struct Point {
    double x = 0;
    double y = 0;
};

struct Pixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width × height × 4 bytes
};

struct TrayIconState {
    std::string id;
    std::string icon;  // an icon name of the desktop's theme or an image file
    std::optional<Pixels> pixels;  // instead of `icon`
    // Where the toolkit may write the pixels as a file, when it needs one; empty for its own.
    std::filesystem::path temp_dir;
    std::string tooltip;
    std::string title;
    bool visible = true;
    bool menu_on_left_click = true;
    std::optional<MenuTree> menu;
};

struct NotificationRequest {
    std::string title;
    std::string body;
    std::string icon;
};

// What the notification service tells about the notifications it shows, by its own ids.
struct NotificationEvents {
    std::function<void(std::uint32_t id, std::uint32_t reason)> closed;
    std::function<void(std::uint32_t id, std::string action)> action;
};

using NotificationSent = std::function<void(std::expected<std::uint32_t, std::string>)>;

class Desktop {
public:
    virtual ~Desktop() = default;

    // Dialogs are modal to the window and answer once, when the user has chosen; the loop keeps
    // running meanwhile. A window that goes away answers its dialog as cancelled.
    virtual void show_file_dialog(std::string_view window, FileDialog dialog,
                                  FileDialogDone done) = 0;
    virtual void show_message_dialog(std::string_view window, MessageDialog dialog,
                                     MessageDialogDone done) = 0;

    // Called for every activated item of every menu shown through this interface.
    virtual void set_menu_handler(MenuActivated handler) = 0;
    // Shows the menu as the window's menu bar, or takes the bar away.
    virtual std::expected<void, std::string> set_window_menu(std::string_view window,
                                                             const std::optional<MenuTree>& menu) = 0;
    // Opens the menu as a context menu of the window, at `at` (logical pixels in the window) or
    // at the pointer.
    virtual std::expected<void, std::string> popup_menu(std::string_view window,
                                                        const MenuTree& menu,
                                                        std::optional<Point> at) = 0;
    // The windows that exist now.
    virtual std::vector<std::string> window_labels() const = 0;

    // Creates the tray icon under `key`, or brings an existing one up to date.
    virtual std::expected<void, std::string> show_tray(ResourceId key,
                                                       const TrayIconState& state) = 0;
    virtual void remove_tray(ResourceId key) = 0;

    // Hands the notification to the desktop's notification service; `sent` gets the service's
    // id or why it could not be shown. Never waits without bound.
    virtual void send_notification(const NotificationRequest& request, NotificationSent sent) = 0;
    virtual void close_notification(std::uint32_t id) = 0;
    virtual void set_notification_events(NotificationEvents events) = 0;
};

}  // namespace framework
