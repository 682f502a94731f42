// What the window system says about the backend's windows, web views and monitors. GTK speaks
// in application pixels; answers are in physical pixels, scaled by the widget's or monitor's
// own factor.
#include <cstdlib>
#include <string>

#include "gtk/gtk_backend.hpp"

namespace framework::gtk {
namespace {

// Widens to 64 bits before multiplying, so a large application-pixel size times the scale cannot
// overflow int; 1280×720 at scale 2 becomes 2560×1440.
PhysicalSize scaled_size(int width, int height, int scale) {
    return {std::int64_t{width} * scale, std::int64_t{height} * scale};
}

// Negative coordinates, such as those of a monitor left of the origin, stay negative after
// scaling; (-800, 0) at scale 2 becomes (-1600, 0).
PhysicalPosition scaled_position(int x, int y, int scale) {
    return {std::int64_t{x} * scale, std::int64_t{y} * scale};
}

// Null counts as light, which covers an unset GTK_THEME. Only the suffix is checked, so
// "Adwaita:dark" and "Adwaita-dark" are dark but a name with "dark" in the middle is not.
bool names_dark(const char* theme) {
    if (!theme) return false;
    const std::string_view name(theme);
    return name.ends_with(":dark") || name.ends_with("-dark") || name.ends_with("-Dark");
}

// The window follows the desktop's theme: the toolkit's dark preference or a dark theme.
Theme desktop_theme() {
    gboolean prefer_dark = FALSE;
    gchar* theme_name = nullptr;
    // g_object_get hands back a newly allocated copy of the theme name, which the next line gives
    // to owned so it is released on return.
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &theme_name, nullptr);
    GCharPtr owned(theme_name);
    // Any one of the three signs is enough for dark; the environment's GTK_THEME is checked as
    // well as the settings' theme name.
    const bool dark =
        prefer_dark || names_dark(owned.get()) || names_dark(std::getenv("GTK_THEME"));
    return dark ? Theme::Dark : Theme::Light;
}

}  // namespace

// Linear scan that returns the first window whose label matches, or null when none does; every
// label-taking method below goes through it.
GtkBackend::Window* GtkBackend::find(std::string_view label) const {
    for (const auto& w : windows_) {
        if (w->config.label == label) return w.get();
    }
    return nullptr;
}

std::vector<std::string> GtkBackend::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->config.label);
    return labels;
}

std::optional<WindowState> GtkBackend::window(std::string_view label) const {
    const Window* w = find(label);
    if (!w) return std::nullopt;
    GtkWindow* window = w->window.get();
    GtkWidget* widget = GTK_WIDGET(window);
    // The widget's integer scale factor; every size and position in the answer is multiplied by
    // it.
    const int scale = gtk_widget_get_scale_factor(widget);

    WindowState state;
    state.label = w->config.label;
    const char* title = gtk_window_get_title(window);
    state.title = title ? title : "";
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    state.inner_size = scaled_size(width, height, scale);
    GdkWindow* native = gtk_widget_get_window(widget);
    // Origin, frame extents and window state need a realized native window, so only then are inner
    // and outer geometry told apart.
    if (native && gtk_widget_get_realized(widget)) {
        int x = 0, y = 0;
        // The origin is the client area's top-left in root coordinates, while the frame extents
        // also take in the decorations.
        gdk_window_get_origin(native, &x, &y);
        state.inner_position = scaled_position(x, y, scale);
        GdkRectangle frame{};
        gdk_window_get_frame_extents(native, &frame);
        state.outer_position = scaled_position(frame.x, frame.y, scale);
        state.outer_size = scaled_size(frame.width, frame.height, scale);
        const GdkWindowState flags = gdk_window_get_state(native);
        state.minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0;
        state.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    } else {
        // Not on screen yet: where GTK will put it.
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        // Without a native window no frame is known, so the outer position and size are taken to
        // equal the inner ones.
        state.inner_position = state.outer_position = scaled_position(x, y, scale);
        state.outer_size = state.inner_size;
    }
    state.scale_factor = scale;
    state.focused = gtk_window_is_active(window);
    state.visible = gtk_widget_get_visible(widget);
    state.maximized = gtk_window_is_maximized(window);
    state.resizable = gtk_window_get_resizable(window);
    state.closable = gtk_window_get_deletable(window);
    state.decorated = gtk_window_get_decorated(window);
    // The widget's sensitivity is reported as whether the window is enabled.
    state.enabled = gtk_widget_get_sensitive(widget);
    // GTK has no such settings of its own; the window keeps what it was created with.
    state.maximizable = state.resizable && w->config.maximizable;
    state.minimizable = w->config.minimizable;
    state.always_on_top = w->config.always_on_top;
    state.theme = desktop_theme();
    return state;
}

// Each monitor is scaled by its own factor, not the window's. Without a default display the list
// is empty, and a null primary monitor leaves every entry non-primary.
std::vector<MonitorInfo> GtkBackend::monitors() const {
    std::vector<MonitorInfo> list;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return list;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle geometry{}, work{};
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        MonitorInfo info;
        // A monitor with no model keeps an empty name.
        if (const char* model = gdk_monitor_get_model(monitor)) info.name = model;
        info.position = scaled_position(geometry.x, geometry.y, scale);
        info.size = scaled_size(geometry.width, geometry.height, scale);
        // The work area is the part of the monitor GDK reports as usable for windows, in general
        // smaller than the geometry.
        info.work_position = scaled_position(work.x, work.y, scale);
        info.work_size = scaled_size(work.width, work.height, scale);
        info.scale_factor = scale;
        info.primary = monitor == primary;
        list.push_back(std::move(info));
    }
    return list;
}

// Nothing is returned when there is no display, seat or pointer, or when GDK reports no screen for
// the pointer. The scale comes from the monitor under the point, or 1 if none: (100, 50) on a
// scale-2 monitor gives (200, 100).
std::optional<PhysicalPosition> GtkBackend::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    if (!screen) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    return scaled_position(x, y, monitor ? gdk_monitor_get_scale_factor(monitor) : 1);
}

// One entry per window: each window holds one web view, which is reported under the window's own
// label.
std::vector<WebviewState> GtkBackend::webviews() const {
    std::vector<WebviewState> list;
    for (const auto& w : windows_) {
        GtkWidget* view = GTK_WIDGET(w->view.get());
        const int scale = gtk_widget_get_scale_factor(view);
        int x = 0, y = 0;
        // Translation fails, for instance before the widgets are realized, and the offset then
        // falls back to (0, 0).
        if (!gtk_widget_translate_coordinates(view, GTK_WIDGET(w->window.get()), 0, 0, &x, &y))
            x = y = 0;
        list.push_back(WebviewState{
            .label = w->config.label,
            .window_label = w->config.label,
            .position = scaled_position(x, y, scale),
            .size = scaled_size(gtk_widget_get_allocated_width(view),
                                gtk_widget_get_allocated_height(view), scale),
        });
    }
    return list;
}

// False only for an unknown label; a window that may not be maximised still answers true and is
// left unchanged.
bool GtkBackend::toggle_maximize(std::string_view label) {
    Window* w = find(label);
    if (!w) return false;
    GtkWindow* window = w->window.get();
    // A window that cannot be resized cannot be maximised either.
    if (!gtk_window_get_resizable(window) || !w->config.maximizable) return true;
    if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
    } else {
        gtk_window_maximize(window);
    }
    return true;
}

// The open state is kept in devtools_open and flipped on each call rather than read back from the
// inspector. False only for an unknown label.
bool GtkBackend::toggle_devtools(std::string_view webview_label) {
    Window* w = find(webview_label);
    if (!w) return false;
    // Without development tools in the configuration the inspector stays closed.
    if (!w->config.devtools) return true;
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view.get());
    if (w->devtools_open) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
    w->devtools_open = !w->devtools_open;
    return true;
}

}  // namespace framework::gtk
