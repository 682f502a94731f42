/*
 * Sends desktop notifications through the session bus's notification service and reports their
 * closed and action signals. The connection is made lazily by the first with_bus call; jobs queued
 * while it is pending run together once it succeeds or fails, and a failure is kept so later jobs
 * fail at once. The async callbacks hold State only weakly, so one arriving after the owner is
 * gone does nothing. One cancellable covers the connection attempt and every call.
 */
#include "gtk/dbus_notifications.hpp"

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "gtk/glib_handles.hpp"

namespace framework::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Bound on each method call; past it GIO reports a timed-out error that send turns into its own
// message.
constexpr gint kCallTimeoutMs = 5000;
// After this the connection attempt is cancelled and reported as the bus not answering.
constexpr guint kConnectTimeoutMs = 5000;

std::string unavailable(std::string_view cause) {
    return "Notification service unavailable: " + std::string(cause);
}

std::string error_text(GError* error) {
    if (!error) return "unknown error";
    // Strips the remote error name so only the service's message remains.
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

// The session bus's address as the session gives it. GLib would otherwise try to start a bus
// of its own through the X display, leaving a daemon behind.
std::optional<std::string> session_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    // Without the variable, falls back to the socket named "bus" in the user's runtime directory,
    // its path escaped for a D-Bus address.
    if (const char* runtime = g_get_user_runtime_dir(); runtime && *runtime) {
        const std::filesystem::path socket = std::filesystem::path(runtime) / "bus";
        std::error_code ec;
        if (std::filesystem::is_socket(socket, ec)) {
            GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
            return "unix:path=" + std::string(escaped.get());
        }
    }
    return std::nullopt;
}

}  // namespace

struct DbusNotifications::State : std::enable_shared_from_this<State> {
    std::string app_name;
    NotificationEvents events;
    GObjectRef<GDBusConnection> bus;
    GObjectRef<GCancellable> cancel = GObjectRef<GCancellable>::adopt(g_cancellable_new());
    std::optional<std::string> failure;  // why the bus could not be reached
    bool connecting = false;
    std::vector<std::function<void()>> waiting;  // for the connection
    // Zero means not subscribed; the destructor unsubscribes only non-zero ids.
    guint closed_subscription = 0;
    guint action_subscription = 0;
    SourceId connect_timeout;

    ~State() {
        if (bus) {
            if (closed_subscription)
                g_dbus_connection_signal_unsubscribe(bus.get(), closed_subscription);
            if (action_subscription)
                g_dbus_connection_signal_unsubscribe(bus.get(), action_subscription);
        }
    }

    // Runs `job` once the bus is there or known to be out of reach.
    void with_bus(std::function<void()> job) {
        // With the bus or a known failure the job runs now, inside this call.
        if (bus || failure) return job();
        waiting.push_back(std::move(job));
        // A call while connecting only queues its job, so one attempt serves every waiter.
        if (connecting) return;
        const auto address = session_address();
        if (!address) {
            // With no address the queued jobs, this one included, run at once and see the failure.
            connected({}, "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
            return;
        }
        connecting = true;
        // A heap weak reference for the callback, which frees it; the state may be gone by the
        // time it runs.
        auto* weak = new std::weak_ptr<State>(weak_from_this());
        g_dbus_connection_new_for_address(
            address->c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel.get(), on_connected, weak);
        connect_timeout = SourceId(g_timeout_add(
            kConnectTimeoutMs,
            [](gpointer data) -> gboolean {
                g_cancellable_cancel(static_cast<GCancellable*>(data));
                return G_SOURCE_CONTINUE;
            },
            cancel.get()));
    }

    static void on_connected(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
        GError* raw = nullptr;
        auto connection = GObjectRef<GDBusConnection>::adopt(
            g_dbus_connection_new_for_address_finish(result, &raw));
        GErrorPtr error(raw);
        const auto self = weak->lock();
        if (!self) return;
        // The timer is not needed once an answer has come.
        self->connect_timeout.remove();
        if (!connection) {
            // A cancellation comes from the connect timer or the destructor and is reported as no
            // answer.
            const bool timed_out =
                error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
            self->connected({},
                            timed_out ? "the session bus did not answer" : error_text(error.get()));
            return;
        }
        self->connected(std::move(connection), {});
    }

    void connected(GObjectRef<GDBusConnection> connection, std::string why) {
        connecting = false;
        if (connection) {
            bus = std::move(connection);
            // A closing bus connection then does not end the process.
            g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
            closed_subscription = g_dbus_connection_signal_subscribe(
                bus.get(), kService, kInterface, "NotificationClosed", kPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
            action_subscription = g_dbus_connection_signal_subscribe(
                bus.get(), kService, kInterface, "ActionInvoked", kPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        } else {
            failure = std::move(why);
        }
        // Jobs are moved out first, so the queue is empty while they run and any with_bus call
        // they make finds the bus or failure already set.
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& job : jobs) job();
    }

    // The subscriptions go before this state does, so `data` is alive here.
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer data) {
        auto* self = static_cast<State*>(data);
        // The argument shape is checked before unpacking, so a signal with other arguments is
        // ignored.
        if (g_strcmp0(signal, "NotificationClosed") == 0 &&
            g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (self->events.closed) self->events.closed(id, reason);
        } else if (g_strcmp0(signal, "ActionInvoked") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            // "&s" borrows the string from parameters, valid only during this callback.
            g_variant_get(parameters, "(u&s)", &id, &action);
            if (self->events.action) self->events.action(id, action ? action : "");
        }
    }
};

DbusNotifications::DbusNotifications(std::string app_name) : state_(std::make_shared<State>()) {
    state_->app_name = std::move(app_name);
}

DbusNotifications::~DbusNotifications() {
    // Cancels the connect attempt and any call in flight.
    g_cancellable_cancel(state_->cancel.get());
    // Waiting senders learn that nothing will come.
    if (!state_->bus && !state_->failure) state_->connected({}, "the application is ending");
}

void DbusNotifications::send(const NotificationRequest& request, NotificationSent sent) {
    // request is captured by copy, since the job may run after send returns.
    state_->with_bus([weak = std::weak_ptr<State>(state_), request, sent = std::move(sent)] {
        const auto self = weak.lock();
        if (!self) return sent(std::unexpected(unavailable("the application is ending")));
        // No bus here means the connection failed, so failure holds the reason.
        if (!self->bus) return sent(std::unexpected(unavailable(*self->failure)));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // Arguments of Notify: replaces id 0 asks for a new notification, no actions, empty hints,
        // and -1 leaves the expiry to the server.
        GVariant* parameters = g_variant_new(
            "(susss@as@a{sv}i)", self->app_name.c_str(), guint32{0}, request.icon.c_str(),
            request.title.c_str(), request.body.c_str(), g_variant_new_strv(nullptr, 0),
            g_variant_builder_end(&hints), gint32{-1});
        // A heap copy for the reply callback, freed there by the unique_ptr whatever the outcome.
        auto* pending = new NotificationSent(sent);
        g_dbus_connection_call(
            self->bus.get(), kService, kPath, kInterface, "Notify", parameters,
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, self->cancel.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<NotificationSent> done(static_cast<NotificationSent*>(data));
                GError* raw = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
                GErrorPtr error(raw);
                if (!reply) {
                    // A call cancelled by the destructor also ends here, with GIO's message.
                    const bool timed_out =
                        error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
                    return (*done)(std::unexpected(
                        unavailable(timed_out ? "the notification service did not answer in time"
                                              : error_text(error.get()))));
                }
                guint32 id = 0;
                // The reply carries the id the service chose, which close and the signal events
                // use.
                g_variant_get(reply, "(u)", &id);
                g_variant_unref(reply);
                (*done)(id);
            },
            pending);
    });
}

void DbusNotifications::close(std::uint32_t id) {
    state_->with_bus([weak = std::weak_ptr<State>(state_), id] {
        const auto self = weak.lock();
        // Without a bus the close is skipped, and its reply is never read.
        if (!self || !self->bus) return;
        g_dbus_connection_call(self->bus.get(), kService, kPath, kInterface, "CloseNotification",
                               g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kCallTimeoutMs, self->cancel.get(), nullptr, nullptr);
    });
}

void DbusNotifications::set_events(NotificationEvents events) {
    state_->events = std::move(events);
    // Connects now, so the closed signal is heard for every notification sent later.
    state_->with_bus([] {});
}

}  // namespace framework::gtk
