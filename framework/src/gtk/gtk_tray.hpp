/*
 * Declares the tray icon wrapper that GtkDesktop keeps per tray key. Construction gives it an id,
 * and each `update` applies a full TrayIconState.
 */
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <string>

#include "framework/desktop.hpp"
#include "gtk/glib_handles.hpp"

// Declared here so users of this header need not include the indicator library.
typedef struct _AppIndicator AppIndicator;

namespace framework::gtk {

class GtkDesktop;

// One StatusNotifierItem: the icon a panel shows, with its menu exported over the session bus.
class TrayIndicator {
  public:
    TrayIndicator(GtkDesktop& desktop, const std::string& id);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    std::expected<void, std::string> update(const TrayIconState& state);

  private:
    static void on_connection(AppIndicator*, gboolean connected, gpointer self);
    static gboolean on_check(gpointer self);
    std::expected<std::string, std::string> write_pixels(const TrayIconState& state);

    GtkDesktop& desktop_;
    std::string id_;
    GObjectRef<GObject> indicator_;
    GObjectRef<GtkWidget> menu_;
    std::filesystem::path icon_file_;
    // Counts the PNGs written, so each picture gets a fresh file name.
    unsigned icon_serial_ = 0;
    SignalConnection connection_;
    SourceId check_;
    // Set once the missing-host warning has been logged.
    bool warned_ = false;
};

}  // namespace framework::gtk
