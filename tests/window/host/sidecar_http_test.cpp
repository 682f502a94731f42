// The page reaches the sidecar over HTTP in the real window: the entry page's own boot, the
// page's requests with and without the token, what else on the loopback host a page may reach,
// and a page of another origin, which the sidecar grants nothing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/context.hpp"
#include "config/embedded_assets.hpp"
#include "dispatcher.hpp"
#include "framework/backend.hpp"
#include "lib.hpp"
#include "loopback_servers.hpp"
#include "platform/process.hpp"
#include "support/scratch.hpp"
#include "window/gtk/window_app.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"

namespace {

using framework::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every call made from a page script reports what came back: the status and the body, or the
// error the page saw (the web engine withholds an answer the server granted the page no access to).
constexpr const char* kAttempt = R"js(
window.__attempt = async (url, init) => {
  try {
    const r = await fetch(url, init);
    return { status: r.status, body: await r.text() };
  } catch (e) {
    return { error: String(e) };
  }
};
window.__blocked = [];
document.addEventListener("securitypolicyviolation", (e) => window.__blocked.push(e.blockedURI));
)js";

// Waits until the entry page shows the sidecar connected and both agent lists, then makes the
// page's own requests to the sidecar and reports.
constexpr const char* kBootRoad = R"js(
(function () {
  const text = (id) => {
    const el = document.querySelector('[data-testid="' + id + '"]');
    return el ? el.textContent.trim() : null;
  };
  async function requests() {
    const status = await window.__ORVANTA__.invoke("get_sidecar_status");
    const token = await window.__ORVANTA__.invoke("get_sidecar_token");
    const base = "http://localhost:" + status.port;
    const auth = { Authorization: "Bearer " + token };
    const workflow = { title: "From the page", successCriteria: "seen", horizon: "week",
                       priority: 2 };
    return {
      withToken: await window.__attempt(base + "/api/health", { headers: auth }),
      withoutToken: await window.__attempt(base + "/api/health"),
      post: await window.__attempt(base + "/api/v1/workflows", {
        method: "POST",
        headers: Object.assign({ "Content-Type": "application/json" }, auth),
        body: JSON.stringify(workflow),
      }),
      listed: await window.__attempt(base + "/api/v1/workflows", { headers: auth }),
      byAddress: await window.__attempt("http://127.0.0.1:" + status.port + "/api/health",
                                        { headers: auth }),
    };
  }
  const started = Date.now();
  const look = async () => {
    const seen = {
      state: text("connection-state"),
      detail: text("connection-detail"),
      direct: text("agents-direct"),
      proxy: text("agents-proxy"),
    };
    const ready = seen.state === "connected" && /Planner/.test(seen.direct || "") &&
                  /Planner/.test(seen.proxy || "");
    if (ready || seen.state === "failed" || Date.now() - started > 90000) {
      if (ready) seen.requests = await requests();
      seen.blocked = window.__blocked;
      window.__ORVANTA__.invoke("test_report", { seen: seen });
    } else {
      setTimeout(look, 100);
    }
  };
  document.addEventListener("DOMContentLoaded", look);
})();
)js";

WebKitWebView* main_view() { return orvanta_window_test::WindowApp::view(); }
void close_windows() { orvanta_window_test::WindowApp::close_windows(); }

// Saves what the window shows as a PNG, then closes the windows.
void snapshot_then_close(const fs::path& png) {
    WebKitWebView* view = main_view();
    if (!view) return close_windows();
    auto* target = new std::string(png.string());
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> path(static_cast<std::string*>(data));
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (surface) {
                cairo_surface_write_to_png(surface, path->c_str());
                cairo_surface_destroy(surface);
            }
            close_windows();
        },
        target);
}

struct PageRun {
    int code = -1;
    std::optional<Json> seen;
};

// The real application with `script` in its pages; runs until the page reports (then the
// window is closed, after a snapshot when `png` is given) or a watchdog ends it.
PageRun run_host(const std::string& script, const std::optional<fs::path>& png = std::nullopt) {
    std::mutex mutex;
    PageRun run;
    auto builder = tolvi_desktop_lib::make_builder();
    builder.invoke_handler([&](const framework::AppHandle& app, framework::Invoke& invoke) {
        if (invoke.command == "test_report") {
            {
                std::lock_guard lock(mutex);
                run.seen = invoke.args.at("seen");
            }
            invoke.resolver.resolve(nullptr);
            app.run_on_main([png] { png ? snapshot_then_close(*png) : close_windows(); });
            return true;
        }
        return tolvi_desktop_lib::invoke_dispatcher(app, invoke);
    });
    auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    context.page_scripts.push_back(kAttempt);
    context.page_scripts.push_back(script);
    auto app = builder.build(std::move(context), framework::make_default_backend());
    EXPECT_TRUE(app.has_value()) << app.error();
    if (!app) return run;

    std::atomic<bool> done{false};
    std::thread watchdog([&, handle = app->handle()] {
        for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(100ms);
        if (!done) handle.exit(3);
    });
    run.code = app->run([](const framework::AppHandle& handle, const framework::RunEvent& e) {
        tolvi_desktop_lib::handle_run_event(handle, e);
    });
    done = true;
    watchdog.join();
    return run;
}

// A configuration directory and a sidecar port of the test's own.
struct HostEnvironment {
    orvanta_test::TempDir dir{"orvanta-sidecar-http"};
    std::uint16_t port = orvanta_test::free_loopback_port();
    orvanta_test::ScopedEnv config{"TOLVI_CONFIG_DIR", dir.path().string()};
    orvanta_test::ScopedEnv sidecar_port{"TOLVI_SIDECAR_PORT", std::to_string(port)};
};

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string field(const Json& object, const char* key) {
    return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

TEST(SidecarOverHttp, EntryPageConnectsAndThePageReadsTheSidecarsAnswers) {
    HostEnvironment env;
    // Runtime discovery finds the stand-in of the build through the working directory.
    fs::current_path(ORVANTA_BUILD_DIR);
    const fs::path png = fs::path(ORVANTA_BUILD_DIR) / "entry-page-connected.png";
    fs::remove(png);

    const PageRun run = run_host(kBootRoad, png);
    EXPECT_EQ(run.code, 0) << "the window did not close by itself";
    ASSERT_TRUE(run.seen.has_value()) << "the page never reported";
    const Json& seen = *run.seen;
    ASSERT_EQ(field(seen, "state"), "connected") << seen.dump(2);
    EXPECT_NE(field(seen, "detail").find("http://localhost:" + std::to_string(env.port)),
              std::string::npos)
        << seen.dump(2);
    // Both roads show the stand-in's two agents.
    for (const char* list : {"direct", "proxy"}) {
        EXPECT_NE(field(seen, list).find("Planner (idle)"), std::string::npos) << seen.dump(2);
        EXPECT_NE(field(seen, list).find("Worker (idle)"), std::string::npos) << seen.dump(2);
    }

    const Json& requests = seen.at("requests");
    const Json with_token = requests.at("withToken");
    EXPECT_EQ(with_token.value("status", 0), 200) << with_token.dump();
    EXPECT_EQ(Json::parse(field(with_token, "body"), nullptr, false).value("status", ""), "ok")
        << with_token.dump();

    // The refusal reaches the page as an answer it can read, not as a network error.
    const Json without_token = requests.at("withoutToken");
    EXPECT_EQ(without_token.value("status", 0), 401) << without_token.dump();
    EXPECT_EQ(field(without_token, "body"), R"({"error":"unauthorized"})");

    const Json post = requests.at("post");
    EXPECT_EQ(post.value("status", 0), 201) << post.dump();
    const Json started = Json::parse(field(post, "body"), nullptr, false);
    ASSERT_TRUE(started.is_object()) << post.dump();
    EXPECT_TRUE(started["workflowId"].is_string()) << post.dump();
    const Json listed = Json::parse(field(requests.at("listed"), "body"), nullptr, false);
    ASSERT_TRUE(listed.is_array() && listed.size() == 1) << requests.at("listed").dump();
    EXPECT_EQ(listed[0]["workflowId"], started["workflowId"]);

    // The sidecar listens on 127.0.0.1 and would grant the page, but only the host by its name
    // is in the page's policy.
    EXPECT_NE(field(requests.at("byAddress"), "error").find("TypeError"), std::string::npos)
        << requests.at("byAddress").dump();
    EXPECT_NE(seen.at("blocked").dump().find("127.0.0.1"), std::string::npos) << seen.dump(2);

    // What the user saw at that moment, kept beside the build for a look.
    EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << png;
}

// Tries, from the application's own page, every loopback-adjacent address a page might aim at;
// each server grants any origin, so only the page's own rules can stop a request.
constexpr const char* kReach = R"js(
(function () {
  const ports = __PORTS__;
  const socket = (url) => new Promise((resolve) => {
    let ws;
    try {
      ws = new WebSocket(url);
    } catch (e) {
      resolve("thrown " + e.name);
      return;
    }
    const timer = setTimeout(() => resolve("no answer"), 5000);
    ws.onopen = () => { clearTimeout(timer); ws.close(); resolve("open"); };
    ws.onerror = () => { clearTimeout(timer); resolve("error"); };
  });
  const run = async () => {
    const seen = {
      localhost: await window.__attempt("http://localhost:" + ports.http + "/x"),
      loopbackAddress: await window.__attempt("http://127.0.0.1:" + ports.http + "/x"),
      otherLoopback: await window.__attempt("http://127.0.0.2:" + ports.other + "/x"),
      ipv6Loopback: await window.__attempt("http://[::1]:" + ports.http + "/x"),
      file: await window.__attempt("file:///etc/hostname"),
      socketLocalhost: await socket("ws://localhost:" + ports.ws + "/"),
      socketOtherLoopback: await socket("ws://127.0.0.2:" + ports.otherWs + "/"),
    };
    seen.blocked = window.__blocked;
    window.__ORVANTA__.invoke("test_report", { seen: seen });
  };
  document.addEventListener("DOMContentLoaded", run);
})();
)js";

TEST(SidecarOverHttp, PagesReachTheLoopbackHostByNameAndNothingElse) {
    HostEnvironment env;
    // The page needs no sidecar here; the host's start-up task must not launch one.
    tolvi_desktop_lib::tolvi_bridge::sidecar::SIDECAR_RUNNING.store(true);
    loopback_test::OpenServer http("127.0.0.1");
    loopback_test::OpenServer other("127.0.0.2");
    loopback_test::WebSocketServer ws("127.0.0.1");
    loopback_test::WebSocketServer other_ws("127.0.0.2");

    std::string script = kReach;
    const Json ports = {{"http", http.port()},
                        {"other", other.port()},
                        {"ws", ws.port()},
                        {"otherWs", other_ws.port()}};
    script.replace(script.find("__PORTS__"), 9, ports.dump());

    const PageRun run = run_host(script);
    EXPECT_EQ(run.code, 0);
    ASSERT_TRUE(run.seen.has_value()) << "the page never reported";
    const Json& seen = *run.seen;

    EXPECT_EQ(seen["localhost"].value("status", 0), 200) << seen.dump(2);
    EXPECT_EQ(field(seen["localhost"], "body"), R"({"open":true})") << seen.dump(2);
    EXPECT_EQ(field(seen, "socketLocalhost"), "open") << seen.dump(2);
    EXPECT_EQ(ws.handshakes(), 1);

    for (const char* refused : {"loopbackAddress", "otherLoopback", "ipv6Loopback", "file"}) {
        EXPECT_NE(field(seen[refused], "error").find("TypeError"), std::string::npos)
            << refused << ": " << seen.dump(2);
    }
    EXPECT_NE(field(seen, "socketOtherLoopback"), "open") << seen.dump(2);
    EXPECT_EQ(other_ws.handshakes(), 0);
    // The policy stopped them before they left the page: the servers saw only the one request
    // that named the host, and the page was told of each refusal.
    EXPECT_EQ(http.hosts(), std::vector<std::string>{"localhost:" + std::to_string(http.port())});
    EXPECT_TRUE(other.hosts().empty());
    const std::string blocked = seen["blocked"].dump();
    for (const std::string part : {"127.0.0.1", "127.0.0.2", "[::1]", "file"}) {
        EXPECT_NE(blocked.find(part), std::string::npos) << part << " in " << blocked;
    }
}

// A bare web view whose page has another origin asks the running stand-in, and an open server
// beside it; it reports what each answered.
struct ForeignPage {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::optional<Json> seen;

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
        auto& self = *static_cast<ForeignPage*>(data);
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        self.seen = Json::parse(text, nullptr, false);
        g_free(text);
        g_main_loop_quit(self.loop);
    }
};

constexpr const char* kTestToken = "sidecar-http-test-token-0123456789abcdef";

TEST(SidecarOverHttp, APageOfAnotherOriginGetsNoGrantFromTheSidecar) {
    orvanta_test::TempDir dir("orvanta-foreign-page");
    const std::uint16_t port = orvanta_test::free_loopback_port();
    platform::SpawnOptions options;
    options.program = ORVANTA_SIDECAR_BIN;
    options.env = {{"TOLVI_SIDECAR_PORT", std::to_string(port)},
                   {"TOLVI_SIDECAR_TOKEN", kTestToken},
                   {"TOLVI_SIDECAR_RUNTIME", "sea"}};
    platform::UniqueFd log(
        ::open((dir / "out.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    options.stdout_ = platform::Stdio::from_fd(log.get());
    auto child = platform::spawn(options);
    ASSERT_TRUE(child.has_value()) << child.error();
    orvanta_test::Reaper reaper{*child};
    {
        httplib::Client probe("127.0.0.1", port);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto res =
                probe.Get("/api/health", {{"Authorization", std::string("Bearer ") + kTestToken}});
            if (res && res->status == 200) break;
            std::this_thread::sleep_for(20ms);
        }
    }
    loopback_test::OpenServer open("127.0.0.1");

    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    ForeignPage page;
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::report",
                     G_CALLBACK(ForeignPage::on_message), &page);
    webkit_user_content_manager_register_script_message_handler(manager, "report");
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    const std::string sidecar = "http://localhost:" + std::to_string(port);
    const std::string html = std::string("<!doctype html><script>") + kAttempt +
                             "(async () => {\n"
                             "  const auth = { headers: { Authorization: 'Bearer " +
                             kTestToken +
                             "' } };\n"
                             "  const seen = {\n"
                             "    withToken: await window.__attempt('" +
                             sidecar +
                             "/api/health', auth),\n"
                             "    withoutToken: await window.__attempt('" +
                             sidecar +
                             "/api/health'),\n"
                             "    open: await window.__attempt('http://localhost:" +
                             std::to_string(open.port()) +
                             "/x', auth),\n"
                             "  };\n"
                             "  window.webkit.messageHandlers.report.postMessage("
                             "JSON.stringify(seen));\n"
                             "})();</script>";
    // Another page on the loopback host: the origin a local web page would have.
    const std::string foreign_origin =
        "http://localhost:" + std::to_string(orvanta_test::free_loopback_port()) + "/";
    webkit_web_view_load_html(view, html.c_str(), foreign_origin.c_str());
    const guint timeout = g_timeout_add_seconds(
        30,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        page.loop);
    g_main_loop_run(page.loop);
    g_source_remove(timeout);
    gtk_widget_destroy(window);
    g_object_unref(manager);
    g_main_loop_unref(page.loop);

    ASSERT_TRUE(page.seen.has_value() && page.seen->is_object()) << "the page never reported";
    const Json& seen = *page.seen;
    // The open server shows that the page could make a cross-origin request at all.
    EXPECT_EQ(seen["open"].value("status", 0), 200) << seen.dump(2);
    for (const char* request : {"withToken", "withoutToken"}) {
        EXPECT_NE(field(seen[request], "error").find("TypeError"), std::string::npos)
            << request << ": " << seen.dump(2);
    }
    // The sidecar refused the page's preflight, so the token was never sent: the only request
    // it answered with 200 is the test's own probe.
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (out = read_text(dir / "out.log"), out.find("GET /api/health 401") == std::string::npos &&
                                                 std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(out.find("OPTIONS /api/health 403"), std::string::npos) << out;
    EXPECT_NE(out.find("GET /api/health 401"), std::string::npos) << out;
    EXPECT_EQ(out.find("GET /api/health 200"), out.rfind("GET /api/health 200")) << out;
}

}  // namespace
