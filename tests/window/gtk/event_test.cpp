// Events between the host and its pages, and the page's event commands.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

Options module_options(const char* script) {
    Options options;
    options.files = module_page(script, false);
    return options;
}

// The first listener is removed before the ticker starts, so callsAfterUnlisten must stay 0; the
// second listener reports once two ticks have arrived.
TEST(Events, EmittedFromAWorkerThreadTheyReachTheListeners) {
    Options options = module_options(R"js(
const bridge = window.__ORVANTA__;
let callsAfterUnlisten = 0;
const stop = await bridge.event.listen("tick", () => { callsAfterUnlisten += 1; });
await stop();
const seen = [];
await bridge.event.listen("tick", (message) => {
  seen.push({ event: message.event, payload: message.payload });
  if (seen.length === 2) {
    bridge.invoke("report", { name: "ticks", value: { seen, callsAfterUnlisten } });
  }
});
await bridge.invoke("start_ticker");
)js");
    // workers is declared before app, so app is destroyed first and each jthread then joins when
    // the vector goes.
    std::vector<std::jthread> workers;
    options.commands = [&workers](const framework::AppHandle& app, framework::Invoke& invoke) {
        if (invoke.command != "start_ticker") return false;
        workers.emplace_back([app] {
            // Emitted from a thread other than the one that handled the command; the payload's
            // text looks like closing and opening script tags and must arrive as the same plain
            // string.
            app.emit("tick", {{"n", 1}, {"text", "</script><script>window.pwned=1</script>"}});
            app.emit("tick", {{"n", 2}});
        });
        invoke.resolver.resolve(nullptr);
        return true;
    };
    WindowApp app(std::move(options));
    const auto ticks = app.report("ticks");
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->at("callsAfterUnlisten"), 0);
    EXPECT_EQ(ticks->at("seen"), Json::parse(R"([{"event": "tick", "payload": {"n": 1, "text":
                  "</script><script>window.pwned=1</script>"}},
                  {"event": "tick", "payload": {"n": 2}}])"));
}

TEST(Events, AnEventEmittedBeforeThePageExistsIsNotLost) {
    Options options;
    options.files = {{"/index.html", "<!doctype html><title>early</title>"}};
    // The event is emitted during setup, before any page has loaded, and must still reach a
    // listener added later.
    options.setup = [](framework::AppHandle& app) -> std::expected<void, std::string> {
        app.emit("early", {{"from", "setup"}});
        return {};
    };
    // Listens as soon as the document exists, before the page's own scripts.
    options.page_scripts = {
        "window.__ORVANTA__.event.listen('early', (message) => window.__ORVANTA__.invoke("
        "'report', {name: 'early', value: message.payload}));"};
    WindowApp app(std::move(options));
    const auto early = app.report("early");
    ASSERT_TRUE(early) << "the event was lost";
    EXPECT_EQ(*early, Json({{"from", "setup"}}));
}

// emit must reach this page itself, emitTo "elsewhere" must not, and emitTo "main" must; a
// delivery from "elsewhere" would become the second ping and fail the comparison.
TEST(Events, PagesEmitToEveryPageOrToTheWindowTheyName) {
    WindowApp app(module_options(R"js(
const bridge = window.__ORVANTA__;
const got = [];
await bridge.event.listen("ping", (message) => {
  got.push(message.payload);
  if (got.length === 2) bridge.invoke("report", { name: "pings", value: got });
});
await bridge.event.emit("ping", { via: "emit" });
await bridge.event.emitTo("elsewhere", "ping", { via: "another window" });
await bridge.event.emitTo("main", "ping", { via: "emit_to" });
)js"));
    const auto pings = app.report("pings");
    ASSERT_TRUE(pings);
    EXPECT_EQ(*pings, Json::parse(R"([{"via": "emit"}, {"via": "emit_to"}])"));
}

TEST(Events, EventCommandsCheckTheirArguments) {
    const std::string bad_name =
        "Event names may only hold alphanumeric characters, `-`, `/`, `:` and `_`";
    const auto refused = [](const std::string& text) {
        return Json{{"ok", false}, {"type", "string"}, {"value", text}};
    };
    const auto answered = [](Json value, const char* type) {
        return Json{{"ok", true}, {"type", type}, {"value", std::move(value)}};
    };
    // Each row pairs a call with the outcome the page's runner reports; a null answer has type
    // "object" because that is JavaScript's typeof null.
    const std::pair<Json, Json> table[] = {
        {{{"command", "plugin:event|listen"}, {"args", Json::object()}},
         refused("invalid args `event` for command `plugin:event|listen`: command "
                 "plugin:event|listen missing required key event")},
        {{{"command", "plugin:event|listen"}, {"args", {{"event", 5}}}},
         refused("invalid args `event` for command `plugin:event|listen`: invalid type: "
                 "integer `5`, expected a string")},
        {{{"command", "plugin:event|listen"}, {"args", {{"event", "has space"}}}},
         refused("invalid args `event` for command `plugin:event|listen`: " + bad_name)},
        {{{"command", "plugin:event|listen"}, {"args", {{"event", ""}}}},
         refused("invalid args `event` for command `plugin:event|listen`: " + bad_name)},
        {{{"command", "plugin:event|listen"}, {"args", {{"event", "tolvi://runtime/health"}}}},
         answered(1, "number")},
        {{{"command", "plugin:event|unlisten"}, {"args", {{"event", "x"}}}},
         refused("invalid args `eventId` for command `plugin:event|unlisten`: command "
                 "plugin:event|unlisten missing required key eventId")},
        {{{"command", "plugin:event|unlisten"}, {"args", {{"event", "x"}, {"eventId", 1}}}},
         answered(nullptr, "object")},
        {{{"command", "plugin:event|emit"}, {"args", {{"event", "a/b"}}}},
         answered(nullptr, "object")},
        {{{"command", "plugin:event|emit"}, {"args", {{"event", "a b"}}}},
         refused("invalid args `event` for command `plugin:event|emit`: " + bad_name)},
        {{{"command", "plugin:event|emit_to"}, {"args", {{"event", "x"}}}},
         refused("invalid args `target` for command `plugin:event|emit_to`: command "
                 "plugin:event|emit_to missing required key target")},
    };
    // The runner page receives only the calls, in table order, so outcome i is compared with row
    // i.
    Json cases = Json::array();
    for (const auto& [call, outcome] : table) cases.push_back(call);
    Options options;
    options.files = case_runner_page();
    options.commands = serve_cases(cases);
    WindowApp app(std::move(options));
    const auto report = app.report("outcomes");
    ASSERT_TRUE(report);
    // Checks the count first so the indexed loop below cannot run past the reported outcomes.
    ASSERT_EQ(report->at("outcomes").size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        SCOPED_TRACE(table[i].first.dump());
        EXPECT_EQ(report->at("outcomes")[i], table[i].second);
    }
}

}  // namespace
}  // namespace orvanta_window_test
