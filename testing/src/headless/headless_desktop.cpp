/*
 * Stands in for the desktop on a machine without a display. Every dialog, menu, popup, tray icon
 * and notification the framework asks for is recorded, and tests read copies through the getters.
 * Dialogs are answered at once from queues the test fills beforehand, one scripted answer per
 * dialog, in order. One mutex guards all records, and each callback (dialog done, notification
 * sent or closed, menu handler) runs after the lock is released, so a callback may call back into
 * the desktop.
 */
#include <algorithm>

#include "testing/headless.hpp"

namespace framework::headless {

void HeadlessDesktop::show_file_dialog(std::string_view window, FileDialog dialog,
                                       FileDialogDone done) {
    std::optional<std::vector<std::filesystem::path>> choice;
    {
        std::lock_guard lock(mutex_);
        // The dialog is recorded even when nothing was scripted; choice then stays empty and the
        // caller sees a cancelled dialog.
        file_dialogs_.push_back({std::string(window), std::move(dialog)});
        if (!file_choices_.empty()) {
            choice = std::move(file_choices_.front());
            file_choices_.pop_front();
        }
    }
    // The answer comes synchronously, on the thread that showed the dialog.
    done(std::move(choice));
}

void HeadlessDesktop::show_message_dialog(std::string_view window, MessageDialog dialog,
                                          MessageDialogDone done) {
    std::optional<std::size_t> choice;
    {
        std::lock_guard lock(mutex_);
        messages_.push_back({std::string(window), std::move(dialog)});
        if (!message_choices_.empty()) {
            choice = message_choices_.front();
            message_choices_.pop_front();
        }
    }
    done(choice);
}

void HeadlessDesktop::set_menu_handler(MenuActivated handler) {
    std::lock_guard lock(mutex_);
    menu_handler_ = std::move(handler);
}

std::expected<void, std::string> HeadlessDesktop::set_window_menu(
    std::string_view window, const std::optional<MenuTree>& menu) {
    // An unknown window is refused with an error naming it; known windows come from the function
    // given at construction.
    const auto labels = window_labels();
    if (std::ranges::find(labels, window) == labels.end())
        return std::unexpected("window " + std::string(window) + " not found");
    std::lock_guard lock(mutex_);
    if (menu) {
        // A new menu replaces any earlier one for the window; an empty optional removes it.
        window_menus_[std::string(window)] = *menu;
    } else {
        window_menus_.erase(std::string(window));
    }
    return {};
}

std::expected<void, std::string> HeadlessDesktop::popup_menu(std::string_view window,
                                                             const MenuTree& menu,
                                                             std::optional<Point> at) {
    const auto labels = window_labels();
    if (std::ranges::find(labels, window) == labels.end())
        return std::unexpected("window " + std::string(window) + " not found");
    std::lock_guard lock(mutex_);
    // Popups accumulate and are never cleared, so a test sees every popup in the order shown.
    popups_.push_back({std::string(window), menu, at});
    return {};
}

std::vector<std::string> HeadlessDesktop::window_labels() const { return windows_(); }

std::expected<void, std::string> HeadlessDesktop::show_tray(ResourceId key,
                                                            const TrayIconState& state) {
    std::lock_guard lock(mutex_);
    // Showing the same key again replaces its state.
    trays_[key] = state;
    return {};
}

void HeadlessDesktop::remove_tray(ResourceId key) {
    std::lock_guard lock(mutex_);
    trays_.erase(key);
}

void HeadlessDesktop::send_notification(const NotificationRequest& request, NotificationSent sent) {
    std::uint32_t id = 0;
    {
        std::lock_guard lock(mutex_);
        // Ids count up from 1: the first notification gets 1, the second 2. Each id stays open
        // until it is closed or expired.
        id = ++next_notification_;
        notifications_.push_back({id, request});
        open_notifications_.push_back(id);
    }
    sent(id);
}

// A close requested by the program is reported with reason 3, unlike the default reason 1 of
// expire_notification.
void HeadlessDesktop::close_notification(std::uint32_t id) { expire_notification(id, 3); }

void HeadlessDesktop::set_notification_events(NotificationEvents events) {
    std::lock_guard lock(mutex_);
    notification_events_ = std::move(events);
}

void HeadlessDesktop::script_file_choice(std::optional<std::vector<std::filesystem::path>> paths) {
    std::lock_guard lock(mutex_);
    file_choices_.push_back(std::move(paths));
}

void HeadlessDesktop::script_message_choice(std::optional<std::size_t> button) {
    std::lock_guard lock(mutex_);
    message_choices_.push_back(button);
}

void HeadlessDesktop::activate(ResourceId item, std::string window) {
    MenuActivated handler;
    {
        std::lock_guard lock(mutex_);
        handler = menu_handler_;
    }
    // The handler is copied under the lock and called without it; when no handler is set, the
    // activation is dropped.
    if (handler) handler(item, window);
}

void HeadlessDesktop::expire_notification(std::uint32_t id, std::uint32_t reason) {
    std::function<void(std::uint32_t, std::uint32_t)> closed;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::ranges::find(open_notifications_, id);
        // An id that is unknown or already closed does nothing, so a second close reports nothing.
        if (it == open_notifications_.end()) return;
        open_notifications_.erase(it);
        closed = notification_events_.closed;
    }
    if (closed) closed(id, reason);
}

// Each getter returns a copy taken under the lock, so tests can inspect it while other threads
// keep recording.
std::vector<HeadlessDesktop::ShownFileDialog> HeadlessDesktop::file_dialogs() const {
    std::lock_guard lock(mutex_);
    return file_dialogs_;
}

std::vector<HeadlessDesktop::ShownMessage> HeadlessDesktop::messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

std::map<std::string, MenuTree> HeadlessDesktop::window_menus() const {
    std::lock_guard lock(mutex_);
    return window_menus_;
}

std::vector<HeadlessDesktop::Popup> HeadlessDesktop::popups() const {
    std::lock_guard lock(mutex_);
    return popups_;
}

std::map<ResourceId, TrayIconState> HeadlessDesktop::trays() const {
    std::lock_guard lock(mutex_);
    return trays_;
}

std::vector<HeadlessDesktop::SentNotification> HeadlessDesktop::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<std::uint32_t> HeadlessDesktop::open_notifications() const {
    std::lock_guard lock(mutex_);
    return open_notifications_;
}

}  // namespace framework::headless
