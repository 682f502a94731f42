// The page ↔ native round trips through the framework's bridge, side by side with a bare
// WebKitGTK window that does the same over one script-message handler and answers the way the
// framework does (webkit_web_view_call_async_javascript_function). Both windows run the same
// page script; each figure is printed with the ratio framework / bare. Needs a display: run it
// under xvfb-run.
#include <gtk/gtk.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/assets.hpp"
#include "framework/backend.hpp"

// Passed to posix_spawn, so the child gets this process's environment, including the display it
// needs.
extern char** environ;

namespace {

using framework::Json;

// Full scenario runs for each side; each figure keeps the least of them.
constexpr int kRounds = 5;
// Process launches for each side in the start-up measurement.
constexpr int kStartups = 5;

// One scenario after another, each giving milliseconds (or bytes for the heap); `call(name,
// args)` and `listen(name, handler)` are the window's own.
constexpr const char* kScenarios = R"js(
const sequential = async (count, name, args) => {
  for (let i = 0; i < Math.min(count, 20); i++) await call(name, args);
  const start = performance.now();
  for (let i = 0; i < count; i++) await call(name, args);
  return (performance.now() - start) / count;
};
const mb = 1024 * 1024;
const results = {};
results.trivial = await sequential(2000, "noop", {});
results.args1 = await sequential(20, "noop", { data: "x".repeat(mb) });
results.args8 = await sequential(4, "noop", { data: "x".repeat(8 * mb) });
results.answer1 = await sequential(20, "blob", { size: mb });
results.answer8 = await sequential(4, "blob", { size: 8 * mb });
let best = Infinity;
for (let r = 0; r < 3; r++) {
  const start = performance.now();
  await Promise.all(Array.from({ length: 1000 }, () => call("noop", {})));
  best = Math.min(best, performance.now() - start);
}
results.concurrent = best;
let ticks = 0;
let allTicks;
await listen("tick", () => { if (++ticks === 10000) allTicks(); });
{
  const start = performance.now();
  const arrived = new Promise((resolve) => { allTicks = resolve; });
  await call("fire", { count: 10000 });
  await arrived;
  results.events = performance.now() - start;
}
await call("measure", {});
for (let i = 0; i < 5000; i += 100) {
  await Promise.all(Array.from({ length: 100 }, () => call("status", {})));
}
for (let i = 0; i < 4; i++) await call("blob", { size: 8 * mb });
await call("measure", {});
await call("report", { results });
)js";

// What each native side answers. `answer` resolves or rejects with a JSON text.
constexpr const char* kFirstCall = "call(\"first\", {});\n";

// Bytes in allocated blocks as glibc's mallinfo2 counts them (uordblks). malloc_trim first hands
// free memory back to the system, so each sample is taken from a trimmed heap.
std::size_t heap_in_use() {
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// results is the page's report. heap gets one sample per "measure" call, and the scenario makes
// two of them.
struct Figures {
    Json results;
    std::vector<std::size_t> heap;
    // For example, samples of 10,000,000 and 10,050,040 bytes give 50,040 / 5,004 = 10.0 bytes per
    // call.
    double heap_per_call() const {
        if (heap.size() < 2) return 0;
        // 5,000 small answers and 4 of 8 MiB.
        return (static_cast<double>(heap[1]) - static_cast<double>(heap[0])) / 5004.0;
    }
};

// ---- through the framework ------------------------------------------------------------------

class Pages final : public framework::AssetProvider {
  public:
    // Serves two texts from memory: an index page that loads /bench.js as a module, and the given
    // script under that key.
    explicit Pages(std::string script) : script_(std::move(script)) {}
    // Any other key yields nullopt. The chosen text is copied into a new byte vector on every
    // request.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        const std::string* text = key == "/index.html" ? &index_
                                  : key == "/bench.js" ? &script_
                                                       : nullptr;
        if (!text) return std::nullopt;
        return std::vector<std::uint8_t>(text->begin(), text->end());
    }
    // Offers no hashes for any key, and entries() lists nothing, so get is the only way content is
    // served.
    std::vector<framework::CspHash> csp_hashes(std::string_view) const override { return {}; }
    std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>> entries()
        const override {
        return {};
    }

  private:
    std::string index_ =
        "<!doctype html><html><head><script type=\"module\" src=\"/bench.js\"></script>"
        "</head><body></body></html>";
    std::string script_;
};

// Maps the scenario's call and listen onto the framework's page API, so the same scenario text
// runs in both windows.
constexpr const char* kFrameworkShim =
    "const call = (name, args) => window.__ORVANTA__.invoke(name, args);\n"
    "const listen = (name, handler) => window.__ORVANTA__.event.listen(name, handler);\n";

// Runs the framework's window on `script` until a command handler ends it.
template <typename Handler>
bool run_framework(const std::string& script, Handler&& on_command) {
    // A minimal context: one window, a policy that allows only same-origin content, and version
    // 1.0.0.
    framework::AppContext context;
    context.config.product_name = "bridge bench";
    framework::WindowConfig window;
    window.title = "bridge bench";
    context.config.windows.push_back(window);
    context.config.security.csp = "default-src 'self'";
    context.package_info.version = *framework::SemVer::parse("1.0.0");
    // Only the event plugin's listen and unlisten are granted, for the label "main". The
    // scenario's listen needs them, while its own commands go to the invoke handler.
    context.authority = std::make_shared<framework::Authority>(
        std::vector<framework::CapabilityGrant>{{"plugin:event|listen", {"main"}, {}, true},
                                                {"plugin:event|unlisten", {"main"}, {}, true}});
    // The shim is put in front so that call and listen exist before the scenario's first line
    // runs.
    context.assets = std::make_shared<Pages>(kFrameworkShim + script);

    framework::Builder builder;
    // Forwards each command to the caller's handler. Its bool says whether the command was
    // handled.
    builder.invoke_handler([&](const framework::AppHandle& app, framework::Invoke& invoke) {
        return on_command(app, invoke);
    });
    auto app = builder.build(std::move(context), framework::make_default_backend());
    if (!app) {
        std::fprintf(stderr, "cannot build the application: %s\n", app.error().c_str());
        return false;
    }
    // Blocks until a handler calls app.exit. It returns true whether or not the page reported, so
    // callers check that themselves.
    app->run();
    return true;
}

// Runs the scenario in the framework's window. Returns nullopt when the app could not be built or
// the page never sent "report".
std::optional<Figures> framework_figures() {
    Figures figures;
    bool reported = false;
    const bool ran = run_framework(kScenarios, [&](const framework::AppHandle& app,
                                                   framework::Invoke& invoke) {
        const std::string& name = invoke.command;
        if (name == "noop") {
            invoke.resolver.resolve(nullptr);
        } else if (name == "status") {
            invoke.resolver.resolve({{"healthy", true}, {"port", 7411}, {"running", true}});
        } else if (name == "blob") {
            // Answers with `size` 'x' characters. For example, size 1,048,576 gives a 1 MiB
            // string, which is JSON-encoded on its way to the page.
            invoke.resolver.resolve(std::string(invoke.args.value("size", std::size_t{0}), 'x'));
        } else if (name == "fire") {
            // All count events are emitted before the call resolves. The page's timer waits for
            // both its own call and the 10,000th tick.
            for (int i = 0; i < invoke.args.value("count", 0); ++i) app.emit("tick", i);
            invoke.resolver.resolve(nullptr);
        } else if (name == "measure") {
            // The heap is sampled inside the native handler, between two of the page's requests.
            figures.heap.push_back(heap_in_use());
            invoke.resolver.resolve(nullptr);
        } else if (name == "report") {
            figures.results = invoke.args.value("results", Json());
            reported = true;
            invoke.resolver.resolve(nullptr);
            // The last call is resolved before exit, so the page gets its answer. exit then ends
            // run().
            app.exit(0);
        } else {
            // Returning false leaves any unknown command to the framework.
            return false;
        }
        return true;
    });
    if (!ran || !reported) return std::nullopt;
    return figures;
}

// ---- bare WebKitGTK -------------------------------------------------------------------------

constexpr const char* kBareShim =
    "const pending = new Map();\n"
    "const handlers = new Map();\n"
    "let last = 0;\n"
    "const post = (m) => window.webkit.messageHandlers.bare.postMessage(JSON.stringify(m));\n"
    "window.__answer = (id, data) => { const r = pending.get(id); pending.delete(id); "
    "r(JSON.parse(data)); };\n"
    "window.__event = (name, data) => { const h = handlers.get(name); "
    "if (h) h({ event: name, payload: JSON.parse(data) }); };\n"
    "const call = (name, args) => new Promise((resolve) => { const id = ++last; "
    "pending.set(id, resolve); post({ id, name, args }); });\n"
    "const listen = async (name, handler) => { handlers.set(name, handler); };\n";

// State of one bare run. The static message callback reaches it through the signal's user-data
// pointer.
struct Bare {
    // The loop is created with the struct and unreffed by run_bare, so each Bare drives exactly
    // one run.
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    WebKitWebView* view = nullptr;
    Figures figures;
    bool reported = false;
    // Ends the loop at the first call instead of answering it.
    bool startup = false;

    // Ends the floating builder value and sinks it, so this function holds a reference. It passes
    // the value as the function's argument dictionary, then drops the reference. There is no
    // callback, so nothing waits for the script.
    void call_page(const char* body, GVariantBuilder* args) {
        GVariant* variant = g_variant_ref_sink(g_variant_builder_end(args));
        webkit_web_view_call_async_javascript_function(view, body, -1, variant, nullptr, nullptr,
                                                       nullptr, nullptr, nullptr);
        g_variant_unref(variant);
    }

    // Calls window.__answer with id and JSON text as named arguments. The shim parses data and
    // resolves the pending promise for that id.
    void answer(std::uint32_t id, const std::string& data) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "id", g_variant_new_uint32(id));
        g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(data.c_str()));
        call_page("window.__answer(id, data);", &args);
    }

    // Same path for events: the shim hands {event, payload} to the handler that listen stored
    // under that name.
    void event(const char* name, const std::string& data) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name));
        g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(data.c_str()));
        call_page("window.__event(name, data);", &args);
    }

    // Each postMessage from the shim arrives here as a JSON string of the form {id, name, args}.
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
        auto& self = *static_cast<Bare*>(data);
        char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        Json message = Json::parse(text, nullptr, false);
        g_free(text);
        const auto id = message.value("id", 0u);
        const auto name = message.value("name", std::string());
        const Json& args = message["args"];
        // In start-up mode the first message of any kind ends the run, after printing the line the
        // parent process reads.
        if (self.startup) {
            std::printf("answered\n");
            std::fflush(stdout);
            g_main_loop_quit(self.loop);
        } else if (name == "noop") {
            self.answer(id, "null");
        } else if (name == "status") {
            // The same data the framework side answers, so both sides serialise equal payloads.
            self.answer(id, Json{{"healthy", true}, {"port", 7411}, {"running", true}}.dump());
        } else if (name == "blob") {
            self.answer(id, Json(std::string(args.value("size", std::size_t{0}), 'x')).dump());
        } else if (name == "fire") {
            // Each tick is a separate script call into the page, followed by the call's own
            // answer.
            for (int i = 0; i < args.value("count", 0); ++i) self.event("tick", Json(i).dump());
            self.answer(id, "null");
        } else if (name == "measure") {
            self.figures.heap.push_back(heap_in_use());
            self.answer(id, "null");
        } else if (name == "report") {
            self.figures.results = args.value("results", Json());
            self.reported = true;
            // "report" gets no answer: quitting the loop ends the run at once.
            g_main_loop_quit(self.loop);
        }
    }
};

// Wires a handler named "bare" into a content manager, puts a web view using it in an 800x600
// window, loads the page, and runs the loop until on_message quits it.
bool run_bare(Bare& bare, const std::string& script) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The signal detail "bare" must match the registered handler name, which the shim posts to
    // through window.webkit.messageHandlers.bare.
    g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(Bare::on_message), &bare);
    webkit_user_content_manager_register_script_message_handler(manager, "bare");
    bare.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
    gtk_widget_show_all(window);

    const std::string html =
        std::string("<!doctype html><script type=\"module\">") + kBareShim + script + "</script>";
    // The base URI gives the inline page an origin.
    webkit_web_view_load_html(bare.view, html.c_str(), "bench://bare/");
    g_main_loop_run(bare.loop);

    // The window takes the view with it when destroyed; the manager and the loop references are
    // released after it.
    gtk_widget_destroy(window);
    g_object_unref(manager);
    g_main_loop_unref(bare.loop);
    return true;
}

// Returns nullopt when the page never sent "report".
std::optional<Figures> bare_figures() {
    Bare bare;
    run_bare(bare, kScenarios);
    if (!bare.reported) return std::nullopt;
    return bare.figures;
}

// ---- start-up: exec to the first native answer -----------------------------------------------

int startup_child(std::string_view kind) {
    // Child side of the start-up measurement: it answers one native call, then ends. The value
    // returned is the process's exit status.
    if (kind == "framework") {
        return run_framework(kFirstCall,
                             [](const framework::AppHandle& app, framework::Invoke& invoke) {
                                 std::printf("answered\n");
                                 std::fflush(stdout);
                                 invoke.resolver.resolve(nullptr);
                                 app.exit(0);
                                 return true;
                             })
                   ? 0
                   : 1;
    }
    // The bare child initialises GTK itself, because no framework app has run in this process.
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    Bare bare;
    bare.startup = true;
    run_bare(bare, kFirstCall);
    return 0;
}

// Milliseconds from the exec of a child to its line saying it answered the page's first call.
std::optional<double> startup_once(const char* kind) {
    // The child's stdout goes to the write end, and the parent waits on the read end.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // The child closes its copy of the read end.
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    // Re-executes this same binary in start-up mode.
    char self[] = "/proc/self/exe";
    char flag[] = "--startup";
    std::string kind_arg = kind;
    char* argv[] = {self, flag, kind_arg.data(), nullptr};
    // The clock starts just before the spawn, so the figure covers exec, process start-up, window
    // creation, page load and the first call.
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end, so read sees end of file if the child exits without
    // writing.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::nullopt;
    }
    char buffer[64];
    // The first read returns as soon as any output arrives, such as "answered\n", and the end time
    // is taken right after it.
    const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
    const auto end = std::chrono::steady_clock::now();
    close(pipe_fds[0]);
    int status = 0;
    // Reaps the child so no zombie is left. Its status is not looked at.
    waitpid(pid, &status, 0);
    // Zero bytes (the child ended silently) or a read error gives nullopt.
    if (got <= 0) return std::nullopt;
    return std::chrono::duration<double, std::milli>(end - start).count();
}

// The least disturbed of the runs: on a shared machine every other figure mostly measures the
// neighbours.
double least(const std::vector<double>& values) {
    // An empty list gives 0.
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// Prints the ratio f / b. For example, 0.30 ms against 0.25 ms prints 1.20x; when b is 0 it prints
// 0.00x.
void row(const char* what, const char* unit, double f, double b, const char* target) {
    std::printf("  %-34s %12.4f %12.4f  %-3s %7.2fx  (target %s)\n", what, f, b, unit,
                b > 0 ? f / b : 0.0, target);
}

}  // namespace

int main(int argc, char** argv) {
    // Start-up children re-enter here and only run their single call.
    if (argc == 3 && std::strcmp(argv[1], "--startup") == 0) return startup_child(argv[2]);

    std::vector<Json> framework_rounds, bare_rounds;
    std::vector<double> framework_heap, bare_heap;
    // Each round runs the framework scenario and then the bare one in the same process, so both
    // see similar load.
    for (int round = 0; round < kRounds; ++round) {
        const auto f = framework_figures();
        if (!f) return 1;
        // The framework's backend has initialised GTK by now.
        const auto b = bare_figures();
        if (!b) return 1;
        framework_rounds.push_back(f->results);
        bare_rounds.push_back(b->results);
        // Heap growth is kept per round and per side.
        framework_heap.push_back(f->heap_per_call());
        bare_heap.push_back(b->heap_per_call());
        std::printf("round %d: framework %s\n         bare      %s\n", round + 1,
                    f->results.dump().c_str(), b->results.dump().c_str());
    }
    std::vector<double> framework_startup, bare_startup;
    // Each iteration launches one framework child and one bare child, one after the other.
    for (int i = 0; i < kStartups; ++i) {
        const auto f = startup_once("framework");
        const auto b = startup_once("bare");
        if (!f || !b) return 1;
        framework_startup.push_back(*f);
        bare_startup.push_back(*b);
    }

    // For each key, the least value over the rounds; a missing key reads as 0.0.
    const auto figure = [](const std::vector<Json>& rounds, const char* key) {
        std::vector<double> values;
        for (const auto& r : rounds) values.push_back(r.value(key, 0.0));
        return least(values);
    };
    std::printf(
        "\nbest of %d rounds (start-up: of %d starts)     framework         bare          "
        "ratio\n",
        kRounds, kStartups);
    // Each row gives a key in the page's results, its label, and a target that is printed as text
    // but never checked.
    const struct {
        const char* key;
        const char* what;
        const char* target;
    } rows[] = {
        {"trivial", "trivial invoke, sequential", "<= 1.0"},
        {"args1", "1 MB arguments", "<= 1.2"},
        {"args8", "8 MB arguments", "<= 1.2"},
        {"answer1", "1 MB answer", "<= 1.2"},
        {"answer8", "8 MB answer", "<= 1.2"},
        {"concurrent", "1,000 concurrent invokes (total)", "<= 1.2"},
        {"events", "10,000 events (total)", "<= 1.0"},
    };
    for (const auto& r : rows) {
        row(r.what, "ms", figure(framework_rounds, r.key), figure(bare_rounds, r.key), r.target);
    }
    row("start-up, exec to first answer", "ms", least(framework_startup), least(bare_startup),
        "<= 1.05");
    // Heap growth reports the largest value over the rounds, not the least.
    std::printf("  %-34s %12.1f %12.1f  B/call          (target 0; worst round)\n",
                "heap growth per call",
                *std::max_element(framework_heap.begin(), framework_heap.end()),
                *std::max_element(bare_heap.begin(), bare_heap.end()));
    return 0;
}
