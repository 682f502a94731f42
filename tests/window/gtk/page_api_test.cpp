// The page-side API as a page meets it: frozen global objects whose functions reach their
// commands with the arguments those commands take.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "core_groups.hpp"
#include "framework/plugins.hpp"
#include "support/app_version.hpp"
#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Calls every function of the API groups this page knows; each case reports its outcome under
// its name. The page waits for "go", which comes once the window is on screen.
constexpr const char* kApiPage = R"js(
const A = window.__ORVANTA__;
const plain = (v) => (v instanceof Uint8Array ? Array.from(v) : v);
const png = [137,80,78,71,13,10,26,10,0,0,0,13,73,72,68,82,0,0,0,2,0,0,0,1,8,6,0,0,0,244,34,
  127,138,0,0,0,14,73,68,65,84,120,156,99,248,207,192,0,66,13,0,15,122,3,126,119,233,127,151,0,0,
  0,0,73,69,78,68,174,66,96,130];
const win = A.window.getCurrent();
const view = A.webview.getCurrent();
const cases = {
  "app.getVersion": () => A.app.getVersion(),
  "app.getName": () => A.app.getName(),
  "app.getIdentifier": () => A.app.getIdentifier(),
  "app.getFrameworkVersion": () => A.app.getFrameworkVersion(),
  "app.getBundleType": () => A.app.getBundleType(),
  "app.supportsMultipleWindows": () => A.app.supportsMultipleWindows(),
  "app.registerListener": () => A.app.registerListener("back"),
  "app.removeListener": () => A.app.removeListener("back"),
  "image": async () => {
    const made = await A.image.new(new Uint8Array([1, 2, 3, 4]), 1, 1);
    const decoded = await A.image.fromBytes(new Uint8Array(png));
    const out = {
      size: await made.size(), rgba: Array.from(await made.rgba()),
      decoded: await A.image.size(decoded.rid), pixels: Array.from(await A.image.rgba(decoded.rid)),
      frozen: Object.isFrozen(made), closed: await made.close(),
    };
    try { await made.size(); } catch (e) { out.afterClose = e; }
    return out;
  },
  "image.fromPath": () => A.image.fromPath("/nonexistent.png"),
  "resources.close": () => A.resources.close(4242),
  "path.join": () => A.path.join("a", "b", "../c"),
  "path.normalize": () => A.path.normalize("/a//b/."),
  "path.dirname": () => A.path.dirname("/a/b.txt"),
  "path.basename": () => A.path.basename("/a/b.txt", ".txt"),
  "path.extname": () => A.path.extname("/a/b.txt"),
  "path.isAbsolute": () => A.path.isAbsolute("/a"),
  "path.resolve": () => A.path.resolve("/x", "y"),
  "path.resolveDirectory": () => A.path.resolveDirectory(A.path.BaseDirectory.Home, "notes"),
  "path.tempDir": () => A.path.tempDir(),
  "path.appConfigDir": () => A.path.appConfigDir(),
  "webview.getAll": async () => (await A.webview.getAll()).map((w) => [w.label, w.windowLabel]),
  "webview.position": () => view.position(),
  "webview.size": () => view.size(),
  "webview.toggleDevtools": () => view.toggleDevtools(),
  "window.getAll": async () => (await A.window.getAll()).map((w) => w.label),
  "window.title": () => win.title(),
  "window.innerSize": () => win.innerSize(),
  "window.scaleFactor": () => win.scaleFactor(),
  "window.isVisible": () => win.isVisible(),
  "window.isResizable": () => win.isResizable(),
  "window.isClosable": () => win.isClosable(),
  "window.isDecorated": () => win.isDecorated(),
  "window.isEnabled": () => win.isEnabled(),
  "window.isMaximizable": () => win.isMaximizable(),
  "window.isMinimizable": () => win.isMinimizable(),
  "window.isMinimized": () => win.isMinimized(),
  "window.isFullscreen": () => win.isFullscreen(),
  "window.isAlwaysOnTop": () => win.isAlwaysOnTop(),
  "window.theme": async () => ["light", "dark"].includes(await win.theme()),
  "window.activityName": () => win.activityName(),
  "window.sceneIdentifier": () => win.sceneIdentifier(),
  "window.currentMonitor": async () => (await win.currentMonitor()).size,
  "window.primaryMonitor": async () => (await A.window.primaryMonitor()).size,
  "window.monitorFromPoint": async () => (await A.window.monitorFromPoint(10, 10)).size,
  "window.monitorFromPointOutside": () => A.window.monitorFromPoint(5000, 10),
  "window.cursorPosition": async () => Object.keys(await A.window.cursorPosition()),
  "fs.read": () => A.fs.read(77, 4),
  "fs.write": () => A.fs.write(77, "text"),
  "os.arch": () => A.os.arch(),
  "os.exeExtension": () => A.os.exeExtension(),
  "os.family": () => A.os.family(),
  "os.locale": () => A.os.locale(),
  "os.type": () => A.os.type(),
  "os.platform": () => A.os.platform(),
  "os.version": () => A.os.version(),
  "shell.open": () => A.shell.open("https://example.com/opened"),
  "shell.execute": () => A.shell.execute("ls", ["-l"]),
  "updater.check": () => A.updater.check(),
  "updater.download": () => A.updater.download(1),
  "updater.install": () => A.updater.install(1),
  "updater.downloadAndInstall": () => A.updater.downloadAndInstall(1),
  "dialog.open": () => A.dialog.open({ title: "Pick" }),
  "dialog.confirm": () => A.dialog.confirm("Sure?"),
  "notification.sendNotification": () => A.notification.sendNotification("Hi"),
  "notification.channels": () => A.notification.channels(),
  "menu.MenuItem": async () => {
    const item = await A.menu.MenuItem.new({ id: "open", text: "Open" });
    await item.setText("Open…");
    return [item.id, item.kind, await item.text()];
  },
  "tray.getById": () => A.tray.TrayIcon.getById("main-tray"),
  "tray.removeById": () => A.tray.TrayIcon.removeById("main-tray"),
};
await A.invoke("go");
const outcomes = {};
for (const [name, run] of Object.entries(cases)) {
  try {
    outcomes[name] = { ok: true, value: plain(await run()) };
  } catch (error) {
    outcomes[name] = { ok: false, value: String(error) };
  }
}
let replaced = true;
try { A.app.getVersion = () => "forged"; } catch (e) { replaced = false; }
let redefined = true;
try { window.__ORVANTA__ = {}; } catch (e) { redefined = false; }
const groups = Object.keys(A).filter((k) => typeof A[k] === "object");
await A.invoke("report", { name: "api", value: {
  outcomes,
  groups,
  frozen: Object.isFrozen(A) && groups.every((g) => Object.isFrozen(A[g])),
  baseDirectoryFrozen: Object.isFrozen(A.path.BaseDirectory),
  replaced: replaced && A.app.getVersion() instanceof Promise === false,
  redefined: window.__ORVANTA__ !== A,
}});

// Links meant for a new window: outside addresses go to the default application.
document.body.innerHTML = `
  <a id="web" target="_blank" href="https://example.com/link">web</a>
  <a id="mail" target="_blank" href="mailto:someone@example.com">mail</a>
  <a id="tel" target="_blank" href="tel:0123456789"><span id="inner">tel</span></a>
  <a id="own" target="_blank" href="/other.html">own</a>
  <a id="file" target="_blank" href="file:///etc/passwd">file</a>
  <a id="same" href="https://example.com/same-window">same</a>`;
document.getElementById("same").addEventListener("click", (e) => e.preventDefault());
const defaults = {};
for (const id of ["web", "mail", "inner", "own", "file", "same"]) {
  const event = new MouseEvent("click", { bubbles: true, cancelable: true, button: 0 });
  document.getElementById(id).dispatchEvent(event);
  defaults[id] = event.defaultPrevented;
}
await A.invoke("report", { name: "links", value: defaults });
)js";

// Builds the ACL grants the page gets, each as "plugin:<group>|<command>"; for example the pair
// "os" with "os_type" gives "plugin:os|os_type". The names are the backend's command names, not
// the page's function names, so app.getVersion needs "version". A command left out is refused with
// "Command plugin:… not allowed by ACL", as the expectations of the test below show.
std::vector<std::string> api_grants() {
    std::vector<std::string> grants;
    // A case added to kApiPage whose command is not listed here must expect that refusal instead
    // of a value.
    const std::pair<const char*, std::vector<const char*>> groups[] = {
        {"app",
         {"version", "name", "identifier", "framework_version", "bundle_type",
          "supports_multiple_windows", "register_listener", "remove_listener"}},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
        {"resources", {"close"}},
        {"menu", {"new", "text", "set_text"}},
        {"path",
         {"join", "normalize", "dirname", "basename", "extname", "is_absolute", "resolve",
          "resolve_directory"}},
        {"webview",
         {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
        {"window",
         {"get_all_windows",
          "title",
          "inner_size",
          "scale_factor",
          "is_visible",
          "is_resizable",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_maximizable",
          "is_minimizable",
          "is_minimized",
          "is_fullscreen",
          "is_always_on_top",
          "theme",
          "activity_name",
          "scene_identifier",
          "current_monitor",
          "primary_monitor",
          "monitor_from_point",
          "cursor_position"}},
        {"fs", {"read", "write"}},
        {"os", {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}},
        {"shell", {"open", "execute"}},
    };
    // Grants come out in table order, group by group.
    for (const auto& [group, commands] : groups) {
        for (const char* command : commands)
            grants.push_back(std::string("plugin:") + group + "|" + command);
    }
    // The updater stays without grants, as in the application; so do the dialogs, notifications
    // and tray icons, which would reach this desktop's own services.
    return grants;
}

// The page parks on its "go" call, the test releases it once the window is mapped, and then the
// reports of all cases and of the link clicks are compared with the fixed answers below.
TEST(PageApi, IsFrozenAndEveryFunctionReachesItsCommand) {
    // The expected os.locale is "en-US", which follows from this locale; the third argument
    // overwrites any value the environment already holds.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    // Shared so that the test and the copy of the lambda held by the shell plugin fill and read
    // the same list.
    auto opened = std::make_shared<std::vector<std::string>>();
    // Keeps the resolver of the page's "go" call. Until it is resolved, the page's await holds
    // every case back, so window queries such as isVisible and innerSize only run once the window
    // is on screen.
    std::optional<framework::Resolver> go;

    Options options;
    // The page script is loaded as a module, which gives it top-level await and strict mode.
    options.files = {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/api.js\"></script>"
         "</head><body></body></html>"},
        {"/api.js", kApiPage},
    };
    // Updater, dialog, notification and tray commands get no grants, so their cases expect ACL
    // refusals.
    options.grants = api_grants();
    // With open enabled, shell.open succeeds. execute has no scope entry for ls, so it is refused,
    // as expected below.
    options.plugin_settings["shell"] = Json{{"open", true}};
    // The opener records each target instead of launching anything. Returning an empty expected
    // counts as success, which the page sees as null.
    options.plugins.push_back(framework::plugins::shell(
        [opened](const std::string& target) -> std::expected<void, std::string> {
            opened->push_back(target);
            return {};
        }));
    // The fs and os plugins are registered without settings; fs calls on the unknown resource 77
    // are refused as invalid.
    options.plugins.push_back(framework::plugins::fs());
    options.plugins.push_back(framework::plugins::os());
    // Claims only "go" and returns false for every other command, so those are left to be handled
    // elsewhere.
    options.commands = [&go](const framework::AppHandle&, framework::Invoke& invoke) {
        if (invoke.command != "go") return false;
        // The resolver is stored, not answered, which keeps the page waiting.
        go = invoke.resolver;
        return true;
    };
    WindowApp app(std::move(options));
    GtkWindow* window = nullptr;
    // All three conditions are needed. The window is read again on each pass because it may exist
    // before it is mapped, or before the page has made its call.
    ASSERT_TRUE(WindowApp::pump_until([&] {
        window = WindowApp::window();
        return go && window && gtk_widget_get_mapped(GTK_WIDGET(window));
    }));
    // Releases the page. It then runs every case in turn and reports "api", followed by "links".
    go->resolve(nullptr);
    const auto report = app.report("api");
    ASSERT_TRUE(report) << "the page did not report";

    // frozen covers the API object and each of its object-valued groups. replaced is false when
    // assigning to getVersion threw, which a module's strict mode makes it do on a frozen object,
    // or when the function still returns a promise. redefined is false when the global still holds
    // the same object.
    EXPECT_EQ(report->at("frozen"), true);
    EXPECT_EQ(report->at("baseDirectoryFrozen"), true);
    EXPECT_EQ(report->at("replaced"), false);
    EXPECT_EQ(report->at("redefined"), false);
    // Groups without granted commands, such as updater or tray, are still present on the page;
    // only their calls are refused.
    for (const char* group :
         {"event", "app", "image", "path", "resources", "webview", "window", "fs", "os", "shell",
          "updater", "dialog", "menu", "notification", "tray"}) {
        SCOPED_TRACE(group);
        EXPECT_NE(std::ranges::find(report->at("groups"), Json(group)), report->at("groups").end());
    }

    // os.version is expected to equal the kernel release that uname reports.
    utsname info{};
    ASSERT_EQ(::uname(&info), 0);
    // ok and refused build entries shaped like the page's outcomes, where a rejected call's value
    // is String(error). For example, not_allowed("dialog|message") gives "Command
    // plugin:dialog|message not allowed by ACL", which is what dialog.confirm meets.
    const auto ok = [](Json value) { return Json{{"ok", true}, {"value", std::move(value)}}; };
    const auto refused = [](std::string text) { return Json{{"ok", false}, {"value", text}}; };
    const auto not_allowed = [&](const char* command) {
        return refused(std::string("Command plugin:") + command + " not allowed by ACL");
    };
    // The webview fills the window from (0, 0), so webview.size and window.innerSize share this
    // value. The monitor queries all expect the screen's size.
    const Json size_1280 = {{"width", 1280}, {"height", 800}};
    const Json screen = {{"width", 1920}, {"height", 1080}};
    // One entry per case of kApiPage. In the image case, the 1×1 image made from four bytes is
    // resource 1, so after close its size call fails with "resource id 1 is invalid". The decoded
    // PNG is 2×1, and pixels holds its eight RGBA bytes. Other worked values: join("a", "b",
    // "../c") gives "a/c", basename with ".txt" gives "b", extname gives "txt" without a dot, and
    // the point (5000, 10) lies on no monitor, so the call yields null.
    const std::pair<const char*, Json> expected[] = {
        {"app.getVersion", ok(orvanta_test::kAppVersion)},
        {"app.getName", ok("Orvanta")},
        {"app.getIdentifier", ok("com.orvanta.desktop")},
        {"app.getFrameworkVersion", ok("1.0.0")},
        {"app.getBundleType", ok(nullptr)},
        {"app.supportsMultipleWindows", ok(true)},
        {"app.registerListener", ok(nullptr)},
        {"app.removeListener", ok(nullptr)},
        {"image", ok({{"size", {{"width", 1}, {"height", 1}}},
                      {"rgba", {1, 2, 3, 4}},
                      {"decoded", {{"width", 2}, {"height", 1}}},
                      {"pixels", {255, 0, 0, 255, 0, 0, 255, 128}},
                      {"frozen", true},
                      {"closed", nullptr},
                      {"afterClose", "resource id 1 is invalid"}})},
        {"image.fromPath",
         refused("Cannot read image /nonexistent.png: No such file or directory")},
        {"resources.close", refused("resource id 4242 is invalid")},
        {"path.join", ok("a/c")},
        {"path.normalize", ok("/a/b")},
        {"path.dirname", ok("/a")},
        {"path.basename", ok("b")},
        {"path.extname", ok("txt")},
        {"path.isAbsolute", ok(true)},
        {"path.resolve", ok("/x/y")},
        {"path.resolveDirectory", ok(std::string(g_get_home_dir()) + "/notes")},
        {"path.tempDir", ok(g_get_tmp_dir())},
        {"path.appConfigDir", ok(std::string(g_get_user_config_dir()) + "/com.orvanta.desktop")},
        {"webview.getAll", ok(Json::array({Json::array({"main", "main"})}))},
        {"webview.position", ok({{"x", 0}, {"y", 0}})},
        {"webview.size", ok(size_1280)},
        {"webview.toggleDevtools", ok(nullptr)},
        {"window.getAll", ok({"main"})},
        {"window.title", ok("Orvanta")},
        {"window.innerSize", ok(size_1280)},
        {"window.scaleFactor", ok(1.0)},
        {"window.isVisible", ok(true)},
        {"window.isResizable", ok(true)},
        {"window.isClosable", ok(true)},
        {"window.isDecorated", ok(true)},
        {"window.isEnabled", ok(true)},
        {"window.isMaximizable", ok(true)},
        {"window.isMinimizable", ok(true)},
        {"window.isMinimized", ok(false)},
        {"window.isFullscreen", ok(false)},
        {"window.isAlwaysOnTop", ok(false)},
        {"window.theme", ok(true)},
        {"window.activityName", refused("a window has an activity name only on Android")},
        {"window.sceneIdentifier", refused("a window has a scene identifier only on iOS")},
        {"window.currentMonitor", ok(screen)},
        {"window.primaryMonitor", ok(screen)},
        {"window.monitorFromPoint", ok(screen)},
        {"window.monitorFromPointOutside", ok(nullptr)},
        {"window.cursorPosition", ok({"x", "y"})},
        {"fs.read", refused("resource id 77 is invalid")},
        {"fs.write", refused("resource id 77 is invalid")},
        {"os.arch", ok("x86_64")},
        {"os.exeExtension", ok("")},
        {"os.family", ok("unix")},
        {"os.locale", ok("en-US")},
        {"os.type", ok("linux")},
        {"os.platform", ok("linux")},
        {"os.version", ok(info.release)},
        {"shell.open", ok(nullptr)},
        {"shell.execute", refused("program not allowed on the configured shell scope: ls")},
        {"updater.check", not_allowed("updater|check")},
        {"updater.download", not_allowed("updater|download")},
        {"updater.install", not_allowed("updater|install")},
        {"updater.downloadAndInstall", not_allowed("updater|download_and_install")},
        {"dialog.open", not_allowed("dialog|open")},
        {"dialog.confirm", not_allowed("dialog|message")},
        {"notification.sendNotification", not_allowed("notification|notify")},
        {"notification.channels", not_allowed("notification|list_channels")},
        {"menu.MenuItem", ok({"open", "MenuItem", "Open…"})},
        {"tray.getById", not_allowed("tray|get_by_id")},
        {"tray.removeById", not_allowed("tray|remove_by_id")},
    };
    // The size check makes a case added to the page without an entry here fail. value(name,
    // Json()) turns a missing outcome into null, so it compares unequal instead of throwing.
    const Json& outcomes = report->at("outcomes");
    EXPECT_EQ(outcomes.size(), std::size(expected));
    for (const auto& [name, answer] : expected) {
        SCOPED_TRACE(name);
        // Comparison is of whole JSON values, so both the ok flag and the exact text or value must
        // match.
        EXPECT_EQ(outcomes.value(name, Json()), answer);
    }

    // The links report holds, for each clicked element, whether the click's default action was
    // prevented.
    const auto links = app.report("links");
    ASSERT_TRUE(links) << "the page did not report its links";
    // Only the outside addresses were taken from the web view.
    EXPECT_EQ(*links, Json({{"web", true},
                            {"mail", true},
                            {"inner", true},
                            {"own", false},
                            {"file", false},
                            {"same", true}}));
    // The shell.open case runs first, during the API cases. The link targets follow in click
    // order. The file link and the same-window link are absent.
    EXPECT_EQ(*opened,
              (std::vector<std::string>{"https://example.com/opened", "https://example.com/link",
                                        "mailto:someone@example.com", "tel:0123456789"}));
}

}  // namespace
}  // namespace orvanta_window_test
