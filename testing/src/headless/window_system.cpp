/*
 * Answers the framework's window queries from the WindowConfig records. Every window sits on one
 * fixed 1920 by 1080 screen, with logical sizes and positions rounded to whole pixels and no
 * scaling. The only state kept beyond the configuration is the set of labels flipped by
 * toggle_maximize.
 */
#include <cmath>

#include "testing/headless.hpp"

namespace framework::headless {
namespace {

// std::llround rounds halves away from zero: 799.5 becomes 800.
std::int64_t pixels(double logical) { return std::llround(logical); }

MonitorInfo screen() {
    MonitorInfo info;
    info.name = "headless";
    info.size = {HeadlessBackend::kScreenWidth, HeadlessBackend::kScreenHeight};
    info.work_size = info.size;
    info.primary = true;
    return info;
}

PhysicalPosition placed(const WindowConfig& w) {
    // Both coordinates are needed; a window with only x or only y is placed as if it had neither.
    if (w.x && w.y) return {pixels(*w.x), pixels(*w.y)};
    if (!w.center) return {};
    // An 800 by 600 window centers at ((1920 - 800) / 2, (1080 - 600) / 2) = (560, 240).
    return {(HeadlessBackend::kScreenWidth - pixels(w.width)) / 2,
            (HeadlessBackend::kScreenHeight - pixels(w.height)) / 2};
}

}  // namespace

std::vector<std::string> HeadlessBackend::window_labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w.label);
    return labels;
}

std::optional<WindowState> HeadlessBackend::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
        if (w.label != label) continue;
        WindowState state;
        state.label = w.label;
        state.title = w.title;
        state.inner_position = state.outer_position = placed(w);
        state.inner_size = state.outer_size = {pixels(w.width), pixels(w.height)};
        state.visible = w.visible;
        state.focused = w.visible && w.focus && w.focusable;
        // The toggle flips the configured flag: a window configured maximized and toggled once
        // reports not maximized.
        state.maximized = w.maximized != maximized_.contains(w.label);
        state.fullscreen = w.fullscreen;
        state.resizable = w.resizable;
        state.closable = w.closable;
        state.decorated = w.decorations;
        // A window counts as maximizable only when it is also resizable, matching the check in
        // toggle_maximize.
        state.maximizable = w.resizable && w.maximizable;
        state.minimizable = w.minimizable;
        state.always_on_top = w.always_on_top;
        state.theme = Theme::Light;
        return state;
    }
    return std::nullopt;
}

std::vector<MonitorInfo> HeadlessBackend::monitors() const { return {screen()}; }

std::optional<PhysicalPosition> HeadlessBackend::cursor_position() const {
    return PhysicalPosition{};
}

std::vector<WebviewState> HeadlessBackend::webviews() const {
    std::lock_guard lock(mutex_);
    std::vector<WebviewState> list;
    for (const auto& w : windows_) {
        // One webview per window, labelled like it, at the default position and with the window's
        // size.
        list.push_back({w.label, w.label, {}, {pixels(w.width), pixels(w.height)}});
    }
    return list;
}

bool HeadlessBackend::toggle_maximize(std::string_view label) {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
        if (w.label != label) continue;
        // A window that cannot maximize still counts as found, but its state does not change.
        if (!w.resizable || !w.maximizable) return true;
        const std::string key(label);
        if (!maximized_.erase(key)) maximized_.insert(key);
        return true;
    }
    return false;
}

bool HeadlessBackend::toggle_devtools(std::string_view webview_label) {
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_) {
        // Only the label's existence is checked; no devtools state is kept.
        if (w.label == webview_label) return true;
    }
    return false;
}

}  // namespace framework::headless
