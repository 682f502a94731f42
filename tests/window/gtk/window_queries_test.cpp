// The window group's queries follow the window as the window system moves it about.
#include <gtest/gtest.h>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Answers every "query" event with what the page's API says about its window.
constexpr const char* kQueryPage = R"js(
const A = window.__ORVANTA__;
const win = A.window.getCurrent();
await A.event.listen("query", async () => {
  const value = {
    innerSize: await win.innerSize(),
    outerSize: await win.outerSize(),
    innerPosition: await win.innerPosition(),
    outerPosition: await win.outerPosition(),
    visible: await win.isVisible(),
    monitors: await A.window.availableMonitors(),
  };
  await A.invoke("report", { name: "state", value });
});
await A.invoke("report", { name: "listening" });
)js";

// Grants exactly the six window queries the page calls. Each "query" event then produces one
// "state" report, so query() pairs one emit with one report.
TEST(WindowQueries, FollowTheWindowWhenItIsResizedMovedHiddenAndShown) {
    Options options;
    options.files = {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/query.js\"></script>"
         "</head><body></body></html>"},
        {"/query.js", kQueryPage},
    };
    options.grants = {"plugin:window|inner_size",     "plugin:window|outer_size",
                      "plugin:window|inner_position", "plugin:window|outer_position",
                      "plugin:window|is_visible",     "plugin:window|available_monitors"};
    WindowApp app(std::move(options));
    // Waiting for "listening" makes sure the listener is registered before the first emit, so that
    // emit is not lost.
    ASSERT_TRUE(app.report("listening"));
    GtkWindow* window = WindowApp::window();
    // Sizes and positions are only checked after the window is mapped.
    ASSERT_TRUE(WindowApp::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));

    // Gives a null Json when no "state" report arrives within report's time-out.
    const auto query = [&]() -> Json {
        app.handle().emit("query", nullptr);
        auto state = app.report("state");
        return state ? *state : Json();
    };
    // Waits until the window system reports the window where GTK was told to put it.
    const auto settle = [&](int x, int y, int width, int height) {
        return WindowApp::pump_until([&] {
            int wx = 0, wy = 0, ww = 0, wh = 0;
            gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &wx, &wy);
            gtk_window_get_size(window, &ww, &wh);
            return wx == x && wy == y && ww == width && wh == height;
        });
    };
    const auto sized = [](int w, int h) { return Json{{"width", w}, {"height", h}}; };
    const auto at = [](int x, int y) { return Json{{"x", x}, {"y", y}}; };

    // Centred on the 1920 × 1080 screen.
    auto state = query();
    EXPECT_EQ(state.value("innerSize", Json()), sized(1280, 800));
    // The centred position is (1920 − 1280) / 2 = 320 and (1080 − 800) / 2 = 140.
    EXPECT_EQ(state.value("innerPosition", Json()), at(320, 140));
    EXPECT_EQ(state.value("visible", Json()), true);
    ASSERT_EQ(state.value("monitors", Json()).size(), 1u);
    const Json& monitor = state["monitors"][0];
    EXPECT_EQ(monitor.at("size"), sized(1920, 1080));
    EXPECT_EQ(monitor.at("position"), at(0, 0));
    EXPECT_EQ(monitor.at("scaleFactor"), 1.0);

    // Resize and move are only requests to the window system, so settle pumps the loop until GDK
    // reports both.
    gtk_window_resize(window, 1000, 700);
    gtk_window_move(window, 100, 60);
    ASSERT_TRUE(settle(100, 60, 1000, 700)) << "the window did not move or resize";
    state = query();
    EXPECT_EQ(state.value("innerSize", Json()), sized(1000, 700));
    // The test expects the outer size and position to equal the inner ones, so no frame is counted
    // around the window here.
    EXPECT_EQ(state.value("outerSize", Json()), sized(1000, 700));
    EXPECT_EQ(state.value("innerPosition", Json()), at(100, 60));
    EXPECT_EQ(state.value("outerPosition", Json()), at(100, 60));

    // No pumping happens here; the report inside query() runs the loop before the page answers.
    gtk_widget_hide(GTK_WIDGET(window));
    state = query();
    EXPECT_EQ(state.value("visible", Json()), false);

    gtk_widget_show(GTK_WIDGET(window));
    state = query();
    EXPECT_EQ(state.value("visible", Json()), true);
    // The size set before hiding is expected to survive the hide and show.
    EXPECT_EQ(state.value("innerSize", Json()), sized(1000, 700));
}

}  // namespace
}  // namespace orvanta_window_test
