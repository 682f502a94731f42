/*
 * Carries out the GTK backend's desktop services: file and message dialogs, per-window menu bars
 * with keyboard accelerators, popup menus, tray indicators and notifications. It holds no windows
 * itself; each call looks a window up by label through hooks_ and fails, or reports no result,
 * when the label is unknown. Each menu item carries a heap Activation record whose activation is
 * replayed on the main queue, guarded by alive_ so jobs still queued after the desktop goes do
 * nothing. Running dialogs stay in running_ until finish() lets them go from the loop, and the
 * notification client is created on first use.
 */
#include "gtk/gtk_desktop.hpp"

#include <algorithm>
#include <cctype>

#include "gtk/dbus_notifications.hpp"
#include "gtk/gtk_tray.hpp"
#include "gtk/main_thread.hpp"

namespace framework::gtk {
namespace {

// Maps a standard menu role to the WebKit editing command that carries it out, or null for roles
// that are not editing commands, which perform() then tries as window actions.
const char* editing_command(std::string_view standard) {
    if (standard == "Copy") return WEBKIT_EDITING_COMMAND_COPY;
    if (standard == "Cut") return WEBKIT_EDITING_COMMAND_CUT;
    if (standard == "Paste") return WEBKIT_EDITING_COMMAND_PASTE;
    if (standard == "SelectAll") return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    if (standard == "Undo") return WEBKIT_EDITING_COMMAND_UNDO;
    if (standard == "Redo") return WEBKIT_EDITING_COMMAND_REDO;
    return nullptr;
}

// Each byte is cast to unsigned char before std::tolower, since passing a negative char value is
// undefined.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// Splits text on '+', ignoring case: every token before the last must name a modifier, and the
// last names the key, from the table, as a single letter or digit, or as F1 to F24. For example
// "Ctrl+Shift+F5" gives GDK_CONTROL_MASK|GDK_SHIFT_MASK with GDK_KEY_F5, while "Ctrl+Foo+A" gives
// nothing because Foo is no modifier. Letters come out lowercase, so "Ctrl+A" binds the a key.
std::optional<std::pair<guint, GdkModifierType>> parse_accelerator(std::string_view text) {
    guint modifiers = 0;
    guint key = 0;
    std::size_t start = 0;
    // The <= lets a trailing '+' leave an empty last token, which names no key, so "Ctrl+" and an
    // empty string both yield nothing.
    while (start <= text.size()) {
        std::size_t end = text.find('+', start);
        // "Ctrl++" binds the plus key itself.
        if (end == start && end + 1 == text.size()) end = std::string_view::npos;
        const std::string token = lower(text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start));
        const bool last = end == std::string_view::npos;
        if (!last) {
            if (token == "cmdorctrl" || token == "commandorcontrol" || token == "ctrl" ||
                token == "control") {
                modifiers |= GDK_CONTROL_MASK;
            } else if (token == "shift") {
                modifiers |= GDK_SHIFT_MASK;
            } else if (token == "alt" || token == "option") {
                modifiers |= GDK_MOD1_MASK;
            } else if (token == "super" || token == "cmd" || token == "command" ||
                       token == "meta") {
                modifiers |= GDK_SUPER_MASK;
            } else {
                return std::nullopt;
            }
            start = end + 1;
            continue;
        }
        // Named keys, compared with the lowered last token, mapped to GDK keysym names.
        static const std::pair<std::string_view, const char*> names[] = {
            {"enter", "Return"},
            {"return", "Return"},
            {"escape", "Escape"},
            {"esc", "Escape"},
            {"space", "space"},
            {"tab", "Tab"},
            {"backspace", "BackSpace"},
            {"delete", "Delete"},
            {"insert", "Insert"},
            {"up", "Up"},
            {"down", "Down"},
            {"left", "Left"},
            {"right", "Right"},
            {"home", "Home"},
            {"end", "End"},
            {"pageup", "Page_Up"},
            {"pagedown", "Page_Down"},
            {"plus", "plus"},
            {"+", "plus"},
            {"minus", "minus"},
            {"-", "minus"},
            {"=", "equal"},
            {",", "comma"},
            {".", "period"},
        };
        for (const auto& [name, keysym] : names) {
            if (token == name) key = gdk_keyval_from_name(keysym);
        }
        // Only when no named key matched: a lone letter or digit becomes the keyval of that
        // character.
        if (key == 0 && token.size() == 1 && std::isalnum(static_cast<unsigned char>(token[0])))
            key = gdk_unicode_to_keyval(static_cast<guint32>(token[0]));
        // Two or three characters starting with f are read as a function key; atoi gives 0 for a
        // non-digit such as "fn", which the range check then rejects.
        if (key == 0 && token.size() >= 2 && token.size() <= 3 && token[0] == 'f') {
            const int n = std::atoi(token.c_str() + 1);
            if (n >= 1 && n <= 24) key = GDK_KEY_F1 + static_cast<guint>(n - 1);
        }
        // The last token ends the parse whether or not it named a key.
        break;
    }
    // gdk_keyval_from_name returns GDK_KEY_VoidSymbol for a name it does not know, so that is
    // treated as no key too.
    if (key == 0 || key == GDK_KEY_VoidSymbol) return std::nullopt;
    return std::pair{key, static_cast<GdkModifierType>(modifiers)};
}

// Data for one menu item's activate handler, freed by the handler's destroy notify. It holds a
// standard role or a resource id plus the window label, and a weak alive flag so an activation
// arriving after the desktop is gone does nothing.
struct GtkDesktop::Activation {
    GtkDesktop* desktop;
    std::weak_ptr<const bool> alive;
    ResourceId rid;
    std::string standard;
    std::string window;
};

GtkDesktop::GtkDesktop(Hooks hooks) : hooks_(std::move(hooks)) {}

// Resetting alive_ first makes every activation job still queued find the flag expired and leave
// the desktop alone.
GtkDesktop::~GtkDesktop() {
    alive_.reset();
    // Dialogs first: their answers may still reach pages through their resolvers.
    running_.clear();
    if (popup_) gtk_widget_destroy(popup_.get());
    for (auto& [label, bar] : bars_) {
        // Each Bar keeps its own reference to its window, so this removal never reaches a freed
        // window.
        if (bar.window) gtk_window_remove_accel_group(bar.window.get(), bar.accel.get());
        if (bar.menubar) gtk_widget_destroy(bar.menubar.get());
    }
    bars_.clear();
    // Trays and the notification client go last, after all menus.
    trays_.clear();
    notifications_.reset();
}

// Called when a dialog ends; a record that is not in running_, such as one already finished, is
// ignored.
void GtkDesktop::finish(Running* running) {
    const auto it =
        std::ranges::find_if(running_, [&](const auto& r) { return r.get() == running; });
    if (it == running_.end()) return;
    // Let go from the loop, not from inside the dialog's own signal.
    std::shared_ptr<Running> done(std::move(*it));
    running_.erase(it);
    // The job's copy of done keeps the record alive until the queued job has run and been
    // destroyed.
    post_to_main([done] {});
}

void GtkDesktop::show_file_dialog(std::string_view window, FileDialog dialog, FileDialogDone done) {
    const auto parts = hooks_.window(window);
    // Without a window of that label the callback gets no result at once and no dialog opens.
    if (!parts) return done(std::nullopt);
    // The running record stays in running_ until finish() takes it out.
    running_.push_back(run_file_dialog(*this, parts->window, dialog, std::move(done)));
}

void GtkDesktop::show_message_dialog(std::string_view window, MessageDialog dialog,
                                     MessageDialogDone done) {
    const auto parts = hooks_.window(window);
    if (!parts) return done(std::nullopt);
    running_.push_back(run_message_dialog(*this, parts->window, dialog, std::move(done)));
}

void GtkDesktop::set_menu_handler(MenuActivated handler) { menu_handler_ = std::move(handler); }

// Runs inside the item's activate signal; the real work is queued so the role or the menu handler
// runs after the signal has returned.
void GtkDesktop::on_activate(GtkMenuItem*, gpointer data) {
    // A copy: the item, and this record with it, may be gone when the job runs.
    const Activation activation = *static_cast<Activation*>(data);
    post_to_main([activation] {
        if (activation.alive.expired()) return;
        GtkDesktop* desktop = activation.desktop;
        // A standard role wins; only items without one reach menu_handler_, with their resource
        // id.
        if (!activation.standard.empty())
            return desktop->perform(activation.standard, activation.window);
        if (desktop->menu_handler_) desktop->menu_handler_(activation.rid, activation.window);
    });
}

// Quit needs no window; every other role first looks its window up by label and does nothing when
// it is gone. Roles not listed here are ignored.
void GtkDesktop::perform(const std::string& standard, const std::string& window) {
    if (standard == "Quit") {
        if (hooks_.quit) hooks_.quit();
        return;
    }
    const auto parts = hooks_.window(window);
    if (!parts) return;
    if (const auto command = editing_command(standard)) {
        webkit_web_view_execute_editing_command(parts->view, command);
    } else if (standard == "CloseWindow") {
        gtk_window_close(parts->window);
    } else if (standard == "Minimize") {
        gtk_window_iconify(parts->window);
    } else if (standard == "Maximize") {
        // Maximize and Fullscreen toggle, reading the window's current state first.
        if (gtk_window_is_maximized(parts->window)) {
            gtk_window_unmaximize(parts->window);
        } else {
            gtk_window_maximize(parts->window);
        }
    } else if (standard == "Fullscreen") {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(parts->window));
        // With no realized GdkWindow the state cannot be read, so the window is made fullscreen.
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
            gtk_window_unfullscreen(parts->window);
        } else {
            gtk_window_fullscreen(parts->window);
        }
    }
}

// Builds one GTK item per entry and appends it to shell, recursing into submenus with the same
// accel group and window label. Every leaf that is not a separator gets its own Activation record
// bound to its activate signal.
void GtkDesktop::fill_menu(GtkMenuShell* shell, const MenuTree& menu, GtkAccelGroup* accel,
                           const std::string& window) {
    for (const auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuEntry::Kind::Check:
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                // Before the handler is connected: setting the state activates the item.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                break;
            case MenuEntry::Kind::Item:
            case MenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                break;
        }
        if (!entry.icon.empty() && entry.kind != MenuEntry::Kind::Separator) {
            // An icon before the text, in the item's own box.
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            // The extra reference keeps the label alive while it is out of the item, since
            // removing it drops the item's only reference.
            g_object_ref(label);
            gtk_container_remove(GTK_CONTAINER(item), label);
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GtkWidget* image =
                entry.icon.front() == '/'
                    ? gtk_image_new_from_file(entry.icon.c_str())
                    : gtk_image_new_from_icon_name(entry.icon.c_str(), GTK_ICON_SIZE_MENU);
            gtk_box_pack_start(GTK_BOX(box), image, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
            g_object_unref(label);
            gtk_container_add(GTK_CONTAINER(item), box);
        }
        // Applies to every kind, separators and submenus included.
        gtk_widget_set_sensitive(item, entry.enabled);
        if (entry.kind == MenuEntry::Kind::Submenu) {
            GtkWidget* sub = gtk_menu_new();
            // Submenus share the bar's accel group so their shortcuts are bound too; popup menus
            // pass none.
            if (accel) gtk_menu_set_accel_group(GTK_MENU(sub), accel);
            fill_menu(GTK_MENU_SHELL(sub), entry.children, accel, window);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (entry.kind != MenuEntry::Kind::Separator) {
            // Freed by the destroy notify when the handler is disconnected or the item finalized,
            // so each record lives exactly as long as its connection.
            auto* activation = new Activation{this, alive_, entry.rid, entry.standard, window};
            g_signal_connect_data(
                item, "activate", G_CALLBACK(on_activate), activation,
                [](gpointer data, GClosure*) { delete static_cast<Activation*>(data); },
                GConnectFlags(0));
            // Shortcuts are only bound when an accel group exists, so popup items get none; a
            // string that does not parse is logged and the item left without one.
            if (accel && !entry.accelerator.empty()) {
                if (const auto parsed = parse_accelerator(entry.accelerator)) {
                    gtk_widget_add_accelerator(item, "activate", accel, parsed->first,
                                               parsed->second, GTK_ACCEL_VISIBLE);
                } else {
                    g_warning("menu accelerator %s is not understood; the item has none",
                              entry.accelerator.c_str());
                }
            }
        }
        gtk_menu_shell_append(shell, item);
    }
}

// Replaces any bar already on the window: its accel group is removed and its widget destroyed
// before the new one is built, and a null menu only removes. The new bar is packed into the
// window's content box above the web view and recorded in bars_ by label.
std::expected<void, std::string> GtkDesktop::set_window_menu(std::string_view window,
                                                             const std::optional<MenuTree>& menu) {
    const auto parts = hooks_.window(window);
    if (!parts) return std::unexpected("window " + std::string(window) + " not found");
    if (const auto it = bars_.find(window); it != bars_.end()) {
        gtk_window_remove_accel_group(it->second.window.get(), it->second.accel.get());
        gtk_widget_destroy(it->second.menubar.get());
        bars_.erase(it);
    }
    if (!menu) return {};
    Bar bar;
    bar.window = GObjectRef<GtkWindow>::share(parts->window);
    bar.accel = GObjectRef<GtkAccelGroup>::adopt(gtk_accel_group_new());
    gtk_window_add_accel_group(parts->window, bar.accel.get());
    // share() adds a normal reference to the still floating widget; packing it into the box then
    // sinks the floating one, so the bar's reference is its own.
    bar.menubar = GObjectRef<GtkWidget>::share(gtk_menu_bar_new());
    fill_menu(GTK_MENU_SHELL(bar.menubar.get()), *menu, bar.accel.get(), std::string(window));
    gtk_box_pack_start(parts->content, bar.menubar.get(), FALSE, FALSE, 0);
    // Position 0 puts the bar above the web view in the vertical box.
    gtk_box_reorder_child(parts->content, bar.menubar.get(), 0);
    gtk_widget_show_all(bar.menubar.get());
    bars_.emplace(std::string(window), std::move(bar));
    return {};
}

// Only forgets the bar; unlike set_window_menu it neither removes the accel group nor destroys the
// bar's widget.
void GtkDesktop::window_gone(std::string_view label) {
    if (const auto it = bars_.find(label); it != bars_.end()) bars_.erase(it);
}

// Needs the view realized, since the menu is placed against its GdkWindow. Only one popup exists
// at a time; an earlier one is destroyed first. Without a point the menu opens at the pointer's
// position over the view, or at 0,0 when no pointer is found.
std::expected<void, std::string> GtkDesktop::popup_menu(std::string_view window,
                                                        const MenuTree& menu,
                                                        std::optional<Point> at) {
    const auto parts = hooks_.window(window);
    if (!parts) return std::unexpected("window " + std::string(window) + " not found");
    GtkWidget* view = GTK_WIDGET(parts->view);
    GdkWindow* surface = gtk_widget_get_window(view);
    if (!surface) return std::unexpected("window " + std::string(window) + " is not shown");
    if (popup_) gtk_widget_destroy(popup_.get());
    popup_ = GObjectRef<GtkWidget>::share(gtk_menu_new());
    GtkMenu* popup = GTK_MENU(popup_.get());
    fill_menu(GTK_MENU_SHELL(popup), menu, nullptr, std::string(window));
    gtk_menu_attach_to_widget(popup, view, nullptr);
    gtk_widget_show_all(popup_.get());
    GdkRectangle rect{0, 0, 1, 1};
    if (at) {
        // Coordinates are truncated to whole pixels and taken in the view's surface space.
        rect.x = static_cast<int>(at->x);
        rect.y = static_cast<int>(at->y);
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(view));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (pointer) gdk_window_get_device_position(surface, pointer, &rect.x, &rect.y, nullptr);
    }
    // Both gravities north-west put the menu's top-left corner at the point.
    gtk_menu_popup_at_rect(popup, surface, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           nullptr);
    return {};
}

std::vector<std::string> GtkDesktop::window_labels() const { return hooks_.labels(); }

// Creates the indicator on the first call for a key and updates it on every call; its id comes
// from the first state only.
std::expected<void, std::string> GtkDesktop::show_tray(ResourceId key, const TrayIconState& state) {
    auto& tray = trays_[key];
    if (!tray) tray = std::make_unique<TrayIndicator>(*this, state.id);
    return tray->update(state);
}

// Removing a key that has no tray changes nothing.
void GtkDesktop::remove_tray(ResourceId key) { trays_.erase(key); }

void GtkDesktop::send_notification(const NotificationRequest& request, NotificationSent sent) {
    // The client is made on first use, with the application name as it is at that moment.
    if (!notifications_) notifications_ = std::make_unique<DbusNotifications>(hooks_.app_name);
    notifications_->send(request, std::move(sent));
}

void GtkDesktop::close_notification(std::uint32_t id) {
    // Before any send or event setup there is no client, and the close is dropped.
    if (notifications_) notifications_->close(id);
}

void GtkDesktop::set_notification_events(NotificationEvents events) {
    if (!notifications_) notifications_ = std::make_unique<DbusNotifications>(hooks_.app_name);
    notifications_->set_events(std::move(events));
}

}  // namespace framework::gtk
