#pragma once

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/desktop.hpp"

namespace framework::gtk {

// A client of the desktop's notification service (org.freedesktop.Notifications) on the session
// bus, with a connection of its own. Every wait is bounded: connecting and each call give up
// after a few seconds, and a bus without the service answers at once.
class DbusNotifications {
  public:
    explicit DbusNotifications(std::string app_name);
    ~DbusNotifications();
    DbusNotifications(const DbusNotifications&) = delete;
    DbusNotifications& operator=(const DbusNotifications&) = delete;

    void send(const NotificationRequest& request, NotificationSent sent);
    void close(std::uint32_t id);
    void set_events(NotificationEvents events);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace framework::gtk
