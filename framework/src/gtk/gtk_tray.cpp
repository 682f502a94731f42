/*
 * Wraps one app-indicator object per tray icon. The constructor creates it with a stock icon and
 * starts a repeating timer. `update` sets the icon (a theme name, or a PNG written from raw
 * pixels), the title, a freshly built menu and the visibility. The destructor undoes all of it.
 * `warned_` is shared by the timer and the connection handler, so the "no host" warning is logged
 * at most once for each indicator.
 */
#include "gtk/gtk_tray.hpp"

#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>

#include <cctype>

#include "gtk/gtk_desktop.hpp"
#include "platform/logging.hpp"

namespace framework::gtk {
namespace {

namespace fs = std::filesystem;

const auto& log() {
    static const auto logger = platform::logging::logger("framework::gtk");
    return logger;
}

// The id becomes part of a bus object path, which admits only these characters.
std::string bus_safe(std::string_view id) {
    std::string out;
    for (char c : id) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return out.empty() ? "tray" : out;
}

constexpr const char* kDefaultIcon = "application-x-executable";
// How long a panel may take to take up a new icon before the lack of one is logged.
constexpr guint kHostWaitMs = 2000;

AppIndicator* as_indicator(const GObjectRef<GObject>& object) {
    return APP_INDICATOR(object.get());
}

}  // namespace

TrayIndicator::TrayIndicator(GtkDesktop& desktop, const std::string& id)
    : desktop_(desktop), id_(bus_safe(id)) {
    indicator_ = GObjectRef<GObject>::adopt(G_OBJECT(
        app_indicator_new(id_.c_str(), kDefaultIcon, APP_INDICATOR_CATEGORY_APPLICATION_STATUS)));
    connection_ = SignalConnection(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                                   G_CALLBACK(on_connection), this);
    // Repeats every kHostWaitMs until the destructor removes it, because on_check always returns
    // G_SOURCE_CONTINUE.
    check_ = SourceId(g_timeout_add(kHostWaitMs, on_check, this));
}

gboolean TrayIndicator::on_check(gpointer data) {
    auto* self = static_cast<TrayIndicator*>(data);
    gboolean connected = FALSE;
    g_object_get(self->indicator_.get(), "connected", &connected, nullptr);
    // Either this timer or on_connection may set warned_ first; whichever does, the other stays
    // silent. A later connection logs info but never resets the flag.
    if (!connected && !self->warned_) {
        self->warned_ = true;
        log()->warn("no status-notifier host shows tray icon {}; it stays created", self->id_);
    }
    // Kept until the icon goes; it only ever speaks once.
    return G_SOURCE_CONTINUE;
}

// The timer and signal go first, so no callback reaches a half-destroyed object. The indicator is
// set passive before its reference is dropped, and only then are the menu and the last PNG
// removed, with errors ignored.
TrayIndicator::~TrayIndicator() {
    check_.remove();
    connection_.disconnect();
    if (indicator_)
        app_indicator_set_status(as_indicator(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    indicator_.reset();
    if (menu_) gtk_widget_destroy(menu_.get());
    std::error_code ec;
    if (!icon_file_.empty()) fs::remove(icon_file_, ec);
}

void TrayIndicator::on_connection(AppIndicator*, gboolean connected, gpointer data) {
    auto* self = static_cast<TrayIndicator*>(data);
    if (connected) {
        log()->info("tray icon {} is shown by the panel", self->id_);
    } else if (!self->warned_) {
        self->warned_ = true;
        log()->warn("no status-notifier host shows tray icon {}; it stays created", self->id_);
    }
}

// The status-notifier protocol names icons by file; pixels become a PNG of our own, in a
// folder only this user can enter. A new name per picture makes panels load it afresh.
std::expected<std::string, std::string> TrayIndicator::write_pixels(const TrayIconState& state) {
    const Pixels& pixels = *state.pixels;
    fs::path dir = state.temp_dir;
    // Without a caller-given folder it uses the user's runtime dir, and only that self-chosen
    // folder is narrowed to mode 0700; a caller's temp_dir keeps its permissions.
    if (dir.empty()) dir = fs::path(g_get_user_runtime_dir()) / "orvanta-tray";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("cannot create the tray icon folder " + dir.string());
    if (state.temp_dir.empty()) ::chmod(dir.c_str(), 0700);
    // The pixels are read as tightly packed RGBA with a stride of width*4, so a 32x32 icon has a
    // stride of 128 and 4096 bytes. The local GBytes reference is dropped once the pixbuf holds
    // its own.
    GBytes* bytes = g_bytes_new(pixels.rgba.data(), pixels.rgba.size());
    auto pixbuf = GObjectRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(pixels.width),
        static_cast<int>(pixels.height), static_cast<int>(pixels.width * 4)));
    g_bytes_unref(bytes);
    // Names such as "<id>-4242-3.png": the process id keeps processes that share the folder apart,
    // and the serial changes with every picture.
    const fs::path file = dir / (id_ + "-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(++icon_serial_) + ".png");
    GError* raw = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw, nullptr)) {
        GErrorPtr error(raw);
        return std::unexpected("cannot write the tray icon: " +
                               std::string(error ? error->message : "unknown error"));
    }
    // The previous file is deleted only after the new one saved, so a failed save leaves the old
    // icon in place.
    if (!icon_file_.empty()) fs::remove(icon_file_, ec);
    icon_file_ = file;
    return file.string();
}

std::expected<void, std::string> TrayIndicator::update(const TrayIconState& state) {
    AppIndicator* indicator = as_indicator(indicator_);
    // Pixels win over a theme name; with neither, the stock icon is used.
    std::string icon = state.icon.empty() ? kDefaultIcon : state.icon;
    if (state.pixels) {
        auto written = write_pixels(state);
        if (!written) return std::unexpected(written.error());
        icon = *written;
    }
    // The icon is reset only when it changes, and a null current icon compares as "". The title
    // doubles as the icon's accessible description.
    if (icon != (app_indicator_get_icon(indicator) ? app_indicator_get_icon(indicator) : ""))
        app_indicator_set_icon_full(indicator, icon.c_str(), state.title.c_str());
    app_indicator_set_title(indicator, state.title.c_str());

    // A panel opens an indicator's menu on click, so there always is one, if empty.
    GtkWidget* menu = gtk_menu_new();
    if (state.menu) desktop_.fill_menu(GTK_MENU_SHELL(menu), *state.menu, nullptr, "");
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    // The new menu is installed before the old one is destroyed, so the indicator never refers to
    // a destroyed menu.
    if (menu_) gtk_widget_destroy(menu_.get());
    menu_ = GObjectRef<GtkWidget>::share(menu);

    // Passive is how an icon is hidden while the indicator itself stays alive.
    app_indicator_set_status(
        indicator, state.visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
    return {};
}

}  // namespace framework::gtk
