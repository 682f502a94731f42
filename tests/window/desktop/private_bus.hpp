#pragma once

// A session bus of the test's own (a dbus-daemon that activates nothing), and small services on
// it written with GDBus: a notification service and a status-notifier watcher that write down
// what clients ask of them.

#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace orvanta_window_test {

class PrivateBus {
  public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path dir_;
    std::optional<platform::Child> daemon_;
    std::string address_;
};

class FakeServices {
  public:
    struct Notified {
        std::uint32_t id = 0;
        std::string app;
        std::string title;
        std::string body;
    };
    enum class Kind { Notifications, Watcher };

    FakeServices(const std::string& address, Kind kind);
    ~FakeServices();
    FakeServices(const FakeServices&) = delete;
    FakeServices& operator=(const FakeServices&) = delete;

    bool ready() const { return ready_; }
    std::vector<Notified> notified() const;
    std::vector<std::uint32_t> closed_by_client() const;
    std::vector<std::string> registered_items() const;
    // The service closes a notification by itself and says so.
    void close_by_service(std::uint32_t id, std::uint32_t reason);

  private:
    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                        gpointer self);
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* name, GError**, gpointer self);
    void run(std::string address);

    Kind kind_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool ready_ = false;
    std::vector<Notified> notified_;
    std::vector<std::uint32_t> closed_;
    std::vector<std::string> items_;
    std::uint32_t next_id_ = 100;
};

}  // namespace orvanta_window_test
