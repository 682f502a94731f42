// Notifications and tray icons against services on a private session bus.
#include <gtest/gtest.h>

#include "framework/plugins.hpp"
#include "platform/logging.hpp"
#include "support/scratch.hpp"
#include "testing/log_capture.hpp"
#include "window/desktop/private_bus.hpp"
#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Builds the Options for a one-page app that runs the given module script with the listed grants
// and the notification plugin loaded; the tray tests use it too, passing their own grants.
Options page(const std::string& script, std::vector<std::string> grants) {
    Options options;
    options.files = module_page(script);
    options.grants = std::move(grants);
    options.plugins.push_back(framework::plugins::notification());
    return options;
}

// Builds the grant for each notification command the page calls, in the form
// "plugin:notification|" plus the command name.
std::vector<std::string> notification_grants() {
    std::vector<std::string> grants;
    for (const char* c : {"notify", "get_active", "remove_active"})
        grants.push_back(std::string("plugin:notification|") + c);
    return grants;
}

TEST(Notifications, ReachTheServiceAreClosedByIdAndFollowItsClosedSignal) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Points the app at the private bus for this test's scope; the fake notification service is
    // started on the same address so the app can reach it.
    orvanta_test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeServices service(bus.address(), FakeServices::Kind::Notifications);
    ASSERT_TRUE(service.ready());
    WindowApp app(page(R"js(
const n = (c, a) => bridge.invoke("plugin:notification|" + c, a);
let closedBy;
const closed = new Promise((resolve) => { closedBy = resolve; });
await bridge.event.listen("notification:closed", (m) => closedBy(m.payload));
const first = await n("notify", { options: { title: "Build finished", body: "All green" } });
const second = await n("notify", { options: { title: "Mine", body: "kept", id: 7 } });
await bridge.invoke("report", { name: "sent", value: { first, second, active: await n("get_active") } });
const event = await closed;
const afterSignal = await n("get_active");
await n("remove_active", { notifications: [7] });
await bridge.invoke("report", { name: "after", value: { event, afterSignal, afterClose: await n("get_active") } });
)js",
                       notification_grants()));
    // The page sends this report only after both notify calls and the first get_active have
    // returned, so the service has recorded both notifications by now.
    const auto sent = app.report("sent");
    ASSERT_TRUE(sent);
    // The fake service records each Notify it receives in arrival order, so index 0 is the page's
    // first notify and index 1 is the one it gave id 7.
    const auto notified = service.notified();
    ASSERT_EQ(notified.size(), 2u);
    EXPECT_EQ(notified[0].app, "Orvanta");
    EXPECT_EQ(notified[0].title, "Build finished");
    EXPECT_EQ(notified[0].body, "All green");
    EXPECT_EQ(notified[1].title, "Mine");
    // A notification sent without an id answers with the id the service assigned, while one sent
    // with id 7 answers with 7 itself.
    EXPECT_EQ(sent->at("first"), notified[0].id);
    EXPECT_EQ(sent->at("second"), 7);
    const Json first = {{"id", notified[0].id}, {"title", "Build finished"}, {"body", "All green"}};
    const Json mine = {{"id", 7}, {"title", "Mine"}, {"body", "kept"}};
    // Ordered by id; the service's ids are larger than the page's own.
    EXPECT_EQ(sent->at("active"), Json::array({mine, first}));

    // Emits the service's closed signal for the first notification with reason 2; the page's
    // listener resolves `closed` with that id and reason, and the page then queries again and
    // removes id 7.
    service.close_by_service(notified[0].id, 2);
    const auto after = app.report("after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->at("event"), Json({{"id", notified[0].id}, {"reason", 2}}));
    // After the signal only the page's own notification (id 7) remains active; after remove_active
    // the list is empty.
    EXPECT_EQ(after->at("afterSignal"), Json::array({mine}));
    EXPECT_EQ(after->at("afterClose"), Json::array());
    // The close is sent without waiting for the service's reply; give the service its turn.
    WindowApp::pump_until([&] { return !service.closed_by_client().empty(); }, 20s);
    // The client asks the service to close the notification under the id the service assigned to
    // it, not under the page's id 7.
    EXPECT_EQ(service.closed_by_client(), std::vector<std::uint32_t>{notified[1].id});
}

TEST(Notifications, WithoutAServiceTheCallIsRefusedAtOnce) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // Each case gets an empty runtime directory in XDG_RUNTIME_DIR, so the app sees that directory
    // rather than the user's own.
    orvanta_test::TempDir runtime;
    struct Case {
        std::optional<std::string> address;
        const char* error;
    };
    // The first case has a reachable bus where nothing owns the notification name; the second has
    // no bus address at all, and the ScopedEnv is given nullopt for it.
    const Case cases[] = {
        {bus.address(),
         "Notification service unavailable: The name org.freedesktop.Notifications was not "
         "provided by any .service files"},
        {std::nullopt,
         "Notification service unavailable: no session bus (DBUS_SESSION_BUS_ADDRESS is not set)"},
    };
    for (const auto& c : cases) {
        // Labels any failure in this iteration with the expected error text, so a failure shows
        // which case it came from.
        SCOPED_TRACE(c.error);
        orvanta_test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
        orvanta_test::ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().string());
        WindowApp app(page(R"js(
try {
  await bridge.invoke("plugin:notification|notify", { options: { title: "Anyone?" } });
  await bridge.invoke("report", { name: "answer", value: { ok: true } });
} catch (error) {
  await bridge.invoke("report", { name: "answer", value: { ok: false, error } });
}
)js",
                           notification_grants()));
        const auto answer = app.report("answer");
        ASSERT_TRUE(answer);
        // The page catches the rejected invoke and reports the error unchanged, so the whole
        // answer must equal ok false plus the exact message.
        EXPECT_EQ(*answer, Json({{"ok", false}, {"error", c.error}}));
    }
}

TEST(Tray, NewRegistersAnItemWithTheStatusNotifierWatcher) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    orvanta_test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // A fake StatusNotifierWatcher on the private bus records each item that registers with it.
    FakeServices watcher(bus.address(), FakeServices::Kind::Watcher);
    ASSERT_TRUE(watcher.ready());
    // The page creates a menu first, takes the first element of its answer, and passes that to the
    // tray.
    WindowApp app(page(R"js(
const [menu] = await bridge.invoke("plugin:menu|new",
  { kind: "Menu", options: { items: [{ kind: "MenuItem", id: "show", text: "Show" }] } });
const tray = await bridge.invoke("plugin:tray|new",
  { options: { id: "orvanta-test", icon: "mail-unread", title: "Orvanta", tooltip: "Orvanta", menu } });
await bridge.invoke("report", { name: "tray", value: tray });
)js",
                       {"plugin:menu|new", "plugin:tray|new"}));
    const auto tray = app.report("tray");
    ASSERT_TRUE(tray);
    ASSERT_TRUE(tray->is_array());
    // The tray command answers with an array whose second element is the id the page gave.
    EXPECT_EQ(tray->at(1), "orvanta-test");
    // Registration with the watcher happens after the tray call has answered, so the loop is
    // pumped until the watcher has recorded an item or 20 seconds pass.
    ASSERT_TRUE(WindowApp::pump_until([&] { return !watcher.registered_items().empty(); }, 20s))
        << "the watcher was never told of the item";
    // The registered item name contains the tray id with its hyphen turned into an underscore
    // ("orvanta-test" becomes "orvanta_test").
    EXPECT_NE(watcher.registered_items().front().find("orvanta_test"), std::string::npos)
        << watcher.registered_items().front();
}

TEST(Tray, WithoutAWatcherTheIconIsStillCreatedAndTheLackLogged) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty());
    // No watcher is started on this bus, so nothing is there to show the icon.
    orvanta_test::ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
    // The capture sink is added before the app starts, so log lines written while the tray is
    // created are caught.
    auto sink = std::make_shared<platform::logging::CaptureSink>();
    platform::logging::add_sink(sink);
    WindowApp app(page(R"js(
const tray = await bridge.invoke("plugin:tray|new", { options: { id: "lonely" } });
await bridge.invoke("report", { name: "tray", value: tray });
)js",
                       {"plugin:tray|new"}));
    const auto tray = app.report("tray");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->at(1), "lonely");
    // The missing host is logged after the tray call has answered, so the loop is pumped until a
    // matching log line appears.
    EXPECT_TRUE(WindowApp::pump_until(
        [&] { return !sink->matching("no status-notifier host shows tray icon lonely").empty(); },
        20s));
    platform::logging::remove_sink(sink);
}

}  // namespace
}  // namespace orvanta_window_test
