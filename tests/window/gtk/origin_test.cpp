// Frames and addresses of other origins never get to the bridge.
#include <gtest/gtest.h>

#include <set>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Every navigation the web view asked about, and those the application let through. A refused
// one is in the first list only: the application's handler ends the decision, so handlers
// connected after it never hear of it.
struct Decisions {
    std::vector<std::string> asked;
    std::set<std::string> let_through;
    gulong hook = 0;
    gulong handler = 0;

    static std::string uri_of(WebKitPolicyDecision* decision) {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(navigation);
        return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    }
    static bool is_navigation(WebKitPolicyDecisionType type) {
        return type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
               type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    }

    explicit Decisions(WebKitWebView* view) {
        constexpr auto on_emission = +[](GSignalInvocationHint*, guint count, const GValue* params,
                                         gpointer self) -> gboolean {
            if (count < 3) return TRUE;
            const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&params[2]));
            if (is_navigation(type)) {
                static_cast<Decisions*>(self)->asked.push_back(
                    uri_of(WEBKIT_POLICY_DECISION(g_value_get_object(&params[1]))));
            }
            return TRUE;
        };
        constexpr auto on_decide = +[](WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer self) {
            if (is_navigation(type))
                static_cast<Decisions*>(self)->let_through.insert(uri_of(decision));
            return gboolean(FALSE);
        };
        hook = g_signal_add_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), 0,
                                          on_emission, this, nullptr);
        handler = g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide), this);
    }
    ~Decisions() {
        g_signal_remove_emission_hook(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW), hook);
        if (WebKitWebView* view = WindowApp::view()) g_signal_handler_disconnect(view, handler);
    }
    bool was_asked(std::string_view prefix) const {
        return std::ranges::any_of(asked,
                                   [&](const std::string& uri) { return uri.starts_with(prefix); });
    }
    bool let_through_any(std::string_view prefix) const {
        return std::ranges::any_of(let_through,
                                   [&](const std::string& uri) { return uri.starts_with(prefix); });
    }
};

// A click of the first button at (x, y), handed to the widget the way GTK hands it one from the
// window system, so the page sees a user's gesture. In-process, unlike a click through the
// display, it cannot land on another test's window lying above this one.
void click(GtkWidget* widget, double x, double y) {
    GdkWindow* window = gtk_widget_get_window(widget);
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    for (const GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        if (type == GDK_MOTION_NOTIFY) {
            event->motion.window = GDK_WINDOW(g_object_ref(window));
            event->motion.time = GDK_CURRENT_TIME;
            event->motion.x = x;
            event->motion.y = y;
        } else {
            event->button.window = GDK_WINDOW(g_object_ref(window));
            event->button.time = GDK_CURRENT_TIME;
            event->button.x = x;
            event->button.y = y;
            event->button.button = 1;
        }
        gdk_event_set_device(event, pointer);
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// What a frame of another origin tries: the page's bridge, a bridge of its own, and the
// message channel itself with forged calls.
constexpr const char* kFrameProbe = R"js(
const bridge = window.__ORVANTA__;
const frameSaw = new Promise((resolve) => addEventListener("message", (e) => resolve(JSON.parse(e.data))));
await bridge.event.listen("navigate", (message) => { location.href = message.payload; });
await bridge.invoke("probe");
const probe = `<script>
  const r = {};
  try { r.parent = typeof parent.__ORVANTA__; } catch (e) { r.parent = "unreachable"; }
  r.own = typeof window.__ORVANTA__;
  for (const key of [undefined, "__ORVANTA_BRIDGE_KEY__", ""]) {
    try {
      window.webkit.messageHandlers.orvanta.postMessage(JSON.stringify(
        { key, doc: "forged", kind: "invoke", id: 1, name: "probe", args: {} }));
    } catch (e) {}
  }
  parent.postMessage(JSON.stringify(r), "*");
<\/script>`;
const sandboxed = document.createElement("iframe");
sandboxed.sandbox = "allow-scripts";
sandboxed.srcdoc = probe;
document.body.append(sandboxed);
const saw = await frameSaw;
saw.probes = await bridge.invoke("probes");
await bridge.invoke("report", { name: "sandboxed", value: saw });
const data = document.createElement("iframe");
data.src = "data:text/html," + encodeURIComponent(probe);
document.body.append(data);
)js";

Options probe_page(int& probes) {
    Options options;
    // No policy: only the navigation rules stand between a frame and the page.
    options.csp = std::nullopt;
    options.files = {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/main.js\"></script></head>"
         // Web, mail and telephone links for a new window go to the shell instead; this one
         // reaches the web view's own decision.
         "<body><a href=\"orvanta://elsewhere.example.com/new-window\" target=\"_blank\" "
         "style=\"display:block;width:100vw;height:100vh\">out</a></body></html>"},
        {"/main.js", kFrameProbe},
    };
    options.commands = [&probes](const framework::AppHandle&, framework::Invoke& invoke) {
        if (invoke.command == "probe") return invoke.resolver.resolve(++probes), true;
        if (invoke.command == "probes") return invoke.resolver.resolve(probes), true;
        return false;
    };
    return options;
}

TEST(Origins, FramesOfOtherOriginsCannotReachTheBridge) {
    int probes = 0;
    WindowApp app(probe_page(probes));
    Decisions decisions(WindowApp::view());

    // A sandboxed frame runs with an origin of its own, inside the application's page.
    const auto sandboxed = app.report("sandboxed");
    ASSERT_TRUE(sandboxed);
    EXPECT_EQ(sandboxed->at("parent"), "unreachable");
    EXPECT_EQ(sandboxed->at("own"), "undefined");
    EXPECT_EQ(sandboxed->at("probes"), 1) << "a forged call from the frame was taken";

    // A frame with a data: address is not loaded at all.
    ASSERT_TRUE(WindowApp::pump_until([&] { return decisions.was_asked("data:"); }));
    EXPECT_FALSE(decisions.let_through_any("data:"));
    EXPECT_EQ(probes, 1);
}

TEST(Origins, TheWindowGoesToNoOtherOriginAndOpensNoWindow) {
    int probes = 0;
    WindowApp app(probe_page(probes));
    Decisions decisions(WindowApp::view());
    ASSERT_TRUE(app.report("sandboxed"));

    for (const char* target :
         {"https://example.com/elsewhere", "orvanta://localhost.example.com/index.html",
          "orvanta://user@localhost/index.html"}) {
        SCOPED_TRACE(target);
        app.handle().emit("navigate", target);
        ASSERT_TRUE(WindowApp::pump_until([&] { return decisions.was_asked(target); }));
        EXPECT_FALSE(decisions.let_through_any(target));
        EXPECT_STREQ(webkit_web_view_get_uri(WindowApp::view()), "orvanta://localhost/index.html");
    }

    // A user's click on a link that targets a new window.
    click(GTK_WIDGET(WindowApp::view()), 200, 200);
    ASSERT_TRUE(WindowApp::pump_until(
        [&] { return decisions.was_asked("orvanta://elsewhere.example.com/new-window"); }));
    EXPECT_FALSE(decisions.let_through_any("orvanta://elsewhere.example.com/new-window"));
    // Tooltips and other pop-ups of GTK's own are windows too; a page's window would hold a
    // web view.
    int with_pages = 0;
    for (GtkWindow* each : toplevel_windows()) with_pages += WindowApp::view_of(each) ? 1 : 0;
    EXPECT_EQ(with_pages, 1);
    EXPECT_STREQ(webkit_web_view_get_uri(WindowApp::view()), "orvanta://localhost/index.html");
}

}  // namespace
}  // namespace orvanta_window_test
