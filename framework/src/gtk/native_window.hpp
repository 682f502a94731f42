#pragma once

#include <gtk/gtk.h>

#include "framework/config.hpp"
#include "gtk/glib_handles.hpp"

namespace framework::gtk {

// A top-level window with every setting of the configuration that GTK can express, still
// empty and not shown.
GObjectRef<GtkWindow> make_window(const WindowConfig& config);

// Shows the window (when the configuration wants it visible) and applies the settings that
// only take effect on a window that is about to be mapped.
void present_window(GtkWindow* window, const WindowConfig& config);

// Makes the icon the default of every window created afterwards; an icon whose pixel data does
// not match its size is ignored.
void set_default_icon(const Icon& icon);

}  // namespace framework::gtk
