/*
 * Turns a WindowConfig into a GTK top-level in two steps. `make_window` applies the settings that
 * can be set on an unmapped window. `present_window`, called once content is added, applies the
 * map-time states and then shows or only realises the window. Logical sizes are rounded to whole
 * pixels throughout. `set_default_icon` stands apart and affects the windows created after it.
 */
#include "gtk/native_window.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace framework::gtk {
namespace {

// Rounds half away from zero: 799.5 becomes 800 and 799.4 becomes 799.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// The window manager and GTK's own size negotiation both honour geometry hints, so the limits
// hold for the user's resizing and for gtk_window_resize alike.
void apply_size_limits(GtkWindow* window, const WindowConfig& config) {
    // A fixed-size window pins both minimum and maximum to its configured size, for example
    // exactly 800x600. A resizable one gets a minimum where 0 stands for an unset side.
    GdkGeometry geometry{};
    int hints = 0;
    if (!config.resizable) {
        geometry.min_width = geometry.max_width = pixels(config.width);
        geometry.min_height = geometry.max_height = pixels(config.height);
        hints = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else {
        if (config.min_width || config.min_height) {
            geometry.min_width = pixels(config.min_width.value_or(0));
            geometry.min_height = pixels(config.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        // No maximum unless one is configured: an unset hint would still cap the window.
        if (config.max_width || config.max_height) {
            // Only max_width 1200 configured gives a maximum of 1200 x G_MAXSHORT, leaving the
            // height effectively free.
            geometry.max_width = config.max_width ? pixels(*config.max_width) : G_MAXSHORT;
            geometry.max_height = config.max_height ? pixels(*config.max_height) : G_MAXSHORT;
            hints |= GDK_HINT_MAX_SIZE;
        }
    }
    // With nothing configured no hints are set, and GTK's own sizing is left alone.
    if (hints != 0) {
        gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                      static_cast<GdkWindowHints>(hints));
    }
}

void make_transparent(GtkWindow* window) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
    // An RGBA visual exists only when the screen can composite. App-paintable is set either way,
    // so GTK does not fill the background.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(GTK_WIDGET(window), visual);
    }
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
}

}  // namespace

GObjectRef<GtkWindow> make_window(const WindowConfig& config) {
    // GTK keeps its own reference to every top-level; this one is ours.
    auto window = GObjectRef<GtkWindow>::share(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
    GtkWindow* w = window.get();
    gtk_window_set_title(w, config.title.c_str());
    gtk_window_set_default_size(w, pixels(config.width), pixels(config.height));
    gtk_window_set_resizable(w, config.resizable);
    apply_size_limits(w, config);
    // Centering wins over an explicit position, and a position needs both x and y; x alone is
    // ignored.
    if (config.center) {
        gtk_window_set_position(w, GTK_WIN_POS_CENTER);
    } else if (config.x && config.y) {
        gtk_window_move(w, pixels(*config.x), pixels(*config.y));
    }
    gtk_window_set_decorated(w, config.decorations);
    gtk_window_set_deletable(w, config.closable);
    gtk_window_set_keep_above(w, config.always_on_top);
    // Asking for both above and below yields only keep-above.
    gtk_window_set_keep_below(w, config.always_on_bottom && !config.always_on_top);
    gtk_window_set_skip_taskbar_hint(w, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(w, config.skip_taskbar);
    gtk_window_set_accept_focus(w, config.focusable);
    // Focus on map is asked for only when the window accepts focus at all.
    gtk_window_set_focus_on_map(w, config.focus && config.focusable);
    if (config.transparent) make_transparent(w);
    return window;
}

void present_window(GtkWindow* window, const WindowConfig& config) {
    // Requested before the window is shown, so they take effect when it is first mapped.
    if (config.maximized) gtk_window_maximize(window);
    if (config.fullscreen) gtk_window_fullscreen(window);
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (!config.visible) {
        // Realised but not mapped: the page loads and the window can be shown later.
        gtk_widget_realize(GTK_WIDGET(window));
        return;
    }
    gtk_widget_show_all(GTK_WIDGET(window));
    if (config.focus && config.focusable) gtk_window_present(window);
}

void set_default_icon(const Icon& icon) {
    // Computed in std::size_t, e.g. a 16x16 icon needs 1024 bytes; a zero side or any other byte
    // count makes the call do nothing.
    const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
    if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected) return;
    GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    auto pixbuf = GObjectRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
}

}  // namespace framework::gtk
