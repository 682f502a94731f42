/*
 * Starts a private D-Bus daemon for a test and runs small GDBus services on it that record what
 * clients ask. PrivateBus writes a config into a fresh temporary folder, spawns dbus-daemon with
 * it and reads the bus address from the daemon's output; FakeServices connects to that address.
 * FakeServices owns a GLib main context run on its own thread; the constructor blocks until that
 * thread has connected, registered its object and requested its name. Method and property
 * callbacks run on that thread and store their records under mutex_, which the accessors read from
 * the test thread. close_by_service hands its signal to the service thread the same way.
 */
#include "window/desktop/private_bus.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace orvanta_window_test {
namespace {

// The policy lets any connection send to any destination, eavesdrop and own any name, so both fake
// services can claim their well-known names on this bus.
constexpr const char* kConfig = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// The Notify arguments declared here are the same sequence that on_call unpacks with its format
// string; the two must change together.
constexpr const char* kNotificationsXml = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Only RegisterStatusNotifierItem changes state; the three properties are answered by on_property.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

}  // namespace

// On any failure the constructor records a test failure and returns early, leaving address_ empty
// and, if the spawn failed, daemon_ unset, so the destructor and address() still behave.
PrivateBus::PrivateBus() {
    char pattern[] = "/tmp/orvanta-bus-XXXXXX";
    // mkdtemp replaces the trailing X's of pattern in place, so pattern holds the created folder's
    // path afterwards.
    if (!::mkdtemp(pattern)) {
        ADD_FAILURE() << "no folder for the bus";
        return;
    }
    dir_ = pattern;
    std::ofstream(dir_ / "bus.conf") << kConfig;
    platform::SpawnOptions options;
    options.program = "dbus-daemon";
    // --print-address=1 makes the daemon write its address to descriptor 1, which is the pipe read
    // below; --nofork keeps it as the spawned child so the destructor can kill and wait for it.
    options.args = {"--config-file=" + (dir_ / "bus.conf").string(), "--nofork",
                    "--print-address=1"};
    options.stdout_ = platform::Stdio::pipe();
    options.stderr_ = platform::Stdio::null();
    auto child = platform::spawn(options);
    if (!child) {
        ADD_FAILURE() << "dbus-daemon did not start: " << child.error();
        return;
    }
    daemon_.emplace(std::move(*child));
    // The daemon prints its address as one line once it listens.
    const int fd = daemon_->stdout_pipe().get();
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads until a newline arrives or 10 seconds pass; each poll waits at most 100 ms so the
    // deadline is checked at least that often.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A read of 0 means the daemon closed its output, usually because it exited, so no address
        // will come.
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    // Only the text before the first newline is kept; a partial line with no newline leaves
    // address_ empty.
    if (const auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
    if (address_.empty()) ADD_FAILURE() << "dbus-daemon printed no address";
}

PrivateBus::~PrivateBus() {
    // Skips the kill when the child was already collected.
    if (daemon_ && !daemon_->collected()) {
        (void)daemon_->kill();
        (void)daemon_->wait();
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing inside a destructor.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

// The constructor waits up to 10 seconds for run to set started_; if that times out it returns
// anyway, and ready() stays false.
FakeServices::FakeServices(const std::string& address, Kind kind) : kind_(kind) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    // The predicate form guards against wakeups that come before run has set started_.
    changed_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
}

FakeServices::~FakeServices() {
    // The quit is queued on the service thread's context rather than called here, so the loop
    // stops from its own thread; the join that follows then waits for run's cleanup.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void FakeServices::run(std::string address) {
    // Pushing context_ as thread default before connecting ties the connection's and object's
    // callbacks to this context, so on_call and on_property run on this thread.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    // Stays 0 when there is no connection, so the cleanup after the loop knows no object was
    // registered.
    guint object = 0;
    if (connection_) {
        const bool notifications = kind_ == Kind::Notifications;
        GDBusNodeInfo* node =
            g_dbus_node_info_new_for_xml(notifications ? kNotificationsXml : kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
        object = g_dbus_connection_register_object(
            connection_,
            notifications ? "/org/freedesktop/Notifications" : "/StatusNotifierWatcher",
            node->interfaces[0], &vtable, this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        // Owned before anyone is told the service is there.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName",
            g_variant_new(
                "(su)",
                notifications ? "org.freedesktop.Notifications" : "org.kde.StatusNotifierWatcher",
                4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        // ready_ is set only when the reply arrives and its code is 1; a failed or timed-out call,
        // 5000 ms at most, leaves it false.
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
            ready_ = result == 1;
        }
    }
    // Errors from either the connection or the name request are dropped here; the test sees them
    // only through ready().
    if (error) g_error_free(error);
    {
        // started_ is written under the mutex and then signalled, matching the predicate wait in
        // the constructor.
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    changed_.notify_all();
    // Blocks until the destructor's queued quit runs; the object is unregistered and the
    // connection closed on this same thread afterwards.
    g_main_loop_run(loop_);
    if (connection_) {
        if (object) g_dbus_connection_unregister_object(connection_, object);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
}

void FakeServices::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                           gpointer data) {
    auto* self = static_cast<FakeServices*>(data);
    // The lock covers every record below, which the accessors copy under the same mutex.
    std::lock_guard lock(self->mutex_);
    const std::string name = method;
    if (name == "Notify") {
        const gchar* app = nullptr;
        const gchar* title = nullptr;
        const gchar* body = nullptr;
        // The &s forms borrow strings from parameters; they are copied into std::string when
        // pushed into notified_. Null pointers skip the arguments not kept.
        g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, nullptr, &title, &body,
                      nullptr, nullptr, nullptr);
        // Ids count up from next_id_'s start of 100, so the first notification gets 101, the next
        // 102.
        const std::uint32_t id = ++self->next_id_;
        self->notified_.push_back({id, app, title, body});
        g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        self->closed_.push_back(id);
        // The id is recorded in closed_ and then a NotificationClosed signal with a fixed reason
        // is broadcast, with no destination, as a reply to the client's own close.
        g_dbus_connection_emit_signal(self->connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "NotificationClosed",
                                      g_variant_new("(uu)", id, 3u), nullptr);
        g_dbus_method_invocation_return_value(call, nullptr);
    } else if (name == "GetCapabilities") {
        const gchar* caps[] = {"body", nullptr};
        g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (name == "RegisterStatusNotifierItem") {
        const gchar* item = nullptr;
        g_variant_get(parameters, "(&s)", &item);
        self->items_.push_back(item);
        g_dbus_method_invocation_return_value(call, nullptr);
    } else {
        // Any other method, such as RegisterStatusNotifierHost, gets an empty reply and is not
        // recorded.
        g_dbus_method_invocation_return_value(call, nullptr);
    }
    // Wakes any thread waiting on changed_ after each call, whether it recorded something or not.
    self->changed_.notify_all();
}

GVariant* FakeServices::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* name, GError**, gpointer data) {
    auto* self = static_cast<FakeServices*>(data);
    const std::string property = name;
    // These two answers are constants, so they are returned before taking the lock.
    if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (property == "ProtocolVersion") return g_variant_new_int32(0);
    // Every other property name gets the list of registered items, an empty array when none have
    // registered.
    std::lock_guard lock(self->mutex_);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (const auto& item : self->items_) g_variant_builder_add(&items, "s", item.c_str());
    return g_variant_builder_end(&items);
}

std::vector<FakeServices::Notified> FakeServices::notified() const {
    std::lock_guard lock(mutex_);
    return notified_;
}

std::vector<std::uint32_t> FakeServices::closed_by_client() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::vector<std::string> FakeServices::registered_items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

// The signal is emitted on the service thread; the Closing copy carries the arguments there and
// the destroy callback deletes it after the source has run.
void FakeServices::close_by_service(std::uint32_t id, std::uint32_t reason) {
    struct Closing {
        GDBusConnection* connection;
        std::uint32_t id;
        std::uint32_t reason;
    };
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Closing*>(data);
            g_dbus_connection_emit_signal(c->connection, nullptr, "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications", "NotificationClosed",
                                          g_variant_new("(uu)", c->id, c->reason), nullptr);
            return G_SOURCE_REMOVE;
        },
        new Closing{connection_, id, reason},
        [](gpointer data) { delete static_cast<Closing*>(data); });
}

}  // namespace orvanta_window_test
