// The window as the configuration describes it, and how the application ends.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// A minimal page with no script, so nothing ever reports; tests only look at the window.
Options blank_page() {
    Options options;
    options.files = {{"/index.html", "<!doctype html><title>blank</title>"}};
    return options;
}

// pump_until's 60 s default bounds the wait. The result can be null, or the last window found even
// if it never got mapped.
GtkWindow* mapped_window() {
    GtkWindow* window = nullptr;
    WindowApp::pump_until([&] {
        window = WindowApp::window();
        return window && gtk_widget_get_mapped(GTK_WIDGET(window));
    });
    return window;
}

TEST(Window, OpensCentredAtItsConfiguredSizeWithItsTitle) {
    WindowApp app(blank_page());
    GtkWindow* window = mapped_window();
    ASSERT_NE(window, nullptr) << "no window was shown";

    EXPECT_STREQ(gtk_window_get_title(window), "Orvanta");
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 800);

    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    int x = 0, y = 0;
    gdk_window_get_origin(native, &x, &y);
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(), native),
                             &area);
    ASSERT_GE(area.width, width) << "the test screen is too small to show centring";
    ASSERT_GE(area.height, height) << "the test screen is too small to show centring";
    // The centres are compared within 1 px to allow for the rounding of odd halves. For example,
    // on a 1920-wide work area at x 0, x = 320 gives 320 + 640 = 960 = 0 + 960.
    EXPECT_NEAR(x + width / 2, area.x + area.width / 2, 1);
    EXPECT_NEAR(y + height / 2, area.y + area.height / 2, 1);
}

TEST(Window, CannotBeMadeSmallerThanItsMinimumAndHasNoMaximum) {
    WindowApp app(blank_page());
    GtkWindow* window = mapped_window();
    ASSERT_NE(window, nullptr);
    // The size the window system last reported; a report still on its way from the mapping
    // carries the old size and is not taken for the answer to a resize.
    using Size = std::pair<int, int>;
    Size reported{0, 0};
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // returning FALSE lets other handlers still see the event.
    constexpr auto on_configure = +[](GtkWidget*, GdkEventConfigure* event, gpointer size) {
        *static_cast<Size*>(size) = {event->width, event->height};
        return gboolean(FALSE);
    };
    const gulong handler =
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &reported);

    struct Step {
        int width, height;
        int expected_width, expected_height;
    };
    // Each step ends at another size than the one before, so each is answered by a report.
    const Step steps[] = {
        {400, 300, 900, 600},
        {1000, 500, 1000, 600},
        {600, 700, 900, 700},
        {2600, 1700, 2600, 1700},
    };
    // 400 × 300 is clamped to the 900 × 600 minimum, and 1000 × 500 has only its height clamped.
    // 2600 × 1700, larger than the screen, is kept, which shows there is no maximum.
    for (const auto& step : steps) {
        SCOPED_TRACE(testing::Message() << step.width << " x " << step.height);
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        const Size before{width, height};
        gtk_window_resize(window, step.width, step.height);
        // Checking reported.first excludes the initial {0, 0} before any configure event has
        // arrived.
        ASSERT_TRUE(WindowApp::pump_until([&] { return reported != before && reported.first; }))
            << "the window did not change its size";
        gtk_window_get_size(window, &width, &height);
        EXPECT_EQ(width, step.expected_width);
        EXPECT_EQ(height, step.expected_height);
    }
    // The handler must be disconnected before `reported`, a local, goes out of scope.
    g_signal_handler_disconnect(window, handler);
}

// One way the application ends: trigger ends it, and window_events lists the window events
// expected, in order.
struct Ending {
    const char* name;
    std::function<void()> trigger;
    std::vector<std::string> window_events;
};

TEST(Window, TheLoopEndsWithStatusZeroAndTheExitEventRuns) {
    const Ending endings[] = {
        {"the user closes the last window",
         [] { gtk_window_close(WindowApp::window()); },
         {"close-requested", "destroyed"}},
        {"SIGTERM", [] { std::raise(SIGTERM); }, {}},
        {"SIGINT", [] { std::raise(SIGINT); }, {}},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        WindowApp app(blank_page());
        ASSERT_NE(mapped_window(), nullptr);
        std::vector<std::string> window_events;
        int exits = 0;
        // The trigger is handed to run_on_main before run() starts, so it takes effect from inside
        // the loop.
        app.handle().run_on_main(ending.trigger);
        // Ends a loop that would not end by itself, so the failure shows as a status.
        const guint watchdog = g_timeout_add_seconds_full(
            G_PRIORITY_DEFAULT, 60,
            +[](gpointer handle) -> gboolean {
                static_cast<framework::AppHandle*>(handle)->exit(99);
                // The source keeps firing every 60 s, so exit(99) is asked again if the first
                // request does not end the loop.
                return G_SOURCE_CONTINUE;
            },
            new framework::AppHandle(app.handle()),
            +[](gpointer handle) { delete static_cast<framework::AppHandle*>(handle); });
        const int status =
            app.app().run([&](const framework::AppHandle&, const framework::RunEvent& event) {
                if (event.kind == framework::RunEventKind::WindowEvent) {
                    window_events.push_back(event.detail);
                }
                if (event.kind == framework::RunEventKind::Exit) ++exits;
            });
        // Removing the source once run() returns also frees the heap copy of the handle.
        g_source_remove(watchdog);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(exits, 1);
        // Signals end the loop with no window events, while closing the last window gives
        // "close-requested" then "destroyed".
        EXPECT_EQ(window_events, ending.window_events);
    }
}

}  // namespace
}  // namespace orvanta_window_test
