// The bridge as a hostile or careless page meets it: every call settles, frames without the key
// are dropped unread, the key stays out of the page's reach, and answers leave no memory behind.
#include <gtest/gtest.h>
#include <malloc.h>

#include "support/app_version.hpp"
#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// Answers "echo" with its "text" argument and "version" with the host's version.
framework::CommandHandler echo_commands() {
    // Non-object arguments to echo resolve to null; returning false for any other command leaves
    // it to whatever handles commands after this one.
    return [](const framework::AppHandle&, framework::Invoke& invoke) {
        if (invoke.command == "echo") {
            invoke.resolver.resolve(invoke.args.is_object() ? invoke.args.value("text", Json())
                                                            : Json());
            return true;
        }
        if (invoke.command == "version") {
            invoke.resolver.resolve(orvanta_test::kAppVersion);
            return true;
        }
        return false;
    };
}

Options page(std::string script) {
    Options options;
    options.files = module_page(std::move(script), false);
    options.commands = echo_commands();
    return options;
}

// Each case is awaited in turn and its result or rejection recorded under its label, so one
// failing case cannot keep the rest from settling.
TEST(Bridge, CallsWhoseArgumentsCannotBeReadSettleWithTheReason) {
    WindowApp app(page(R"js(
const bridge = window.__ORVANTA__;
let deep = 1;
for (let i = 0; i < 200; i++) deep = [deep];
const cases = [
  ["surrogate", "echo", { text: "\udc00" }],
  ["deep", "echo", deep],
  ["large", "echo", { text: "x".repeat(50 * 1024 * 1024) }],
  ["no name", 42, {}],
  ["unwritable", "echo", { big: 1n }],
  ["readable", "echo", { text: "é \ud83d\ude00 \u2028" }],
];
const outcomes = {};
for (const [label, name, args] of cases) {
  try {
    outcomes[label] = { ok: true, value: await bridge.invoke(name, args) };
  } catch (value) {
    outcomes[label] = { ok: false, value };
  }
}
await bridge.invoke("report", { name: "outcomes", value: outcomes });
)js"));
    const auto outcomes = app.report("outcomes");
    ASSERT_TRUE(outcomes);
    // Builds the rejection the host gives for each unreadable echo argument: the command name and
    // the reason in a fixed sentence.
    const auto refused = [](const char* reason) {
        return Json{{"ok", false},
                    {"value", std::string("invalid args for command `echo`: ") + reason}};
    };
    EXPECT_EQ(outcomes->at("surrogate"), refused("a string holds a lone UTF-16 surrogate"));
    // The page nests 200 arrays around a number, past the 128-level limit.
    EXPECT_EQ(outcomes->at("deep"), refused("nested deeper than 128 levels"));
    // 50 MiB of "x" exceeds the 33554432-byte limit, which is 32 MiB.
    EXPECT_EQ(outcomes->at("large"), refused("too large: more than 33554432 bytes"));
    EXPECT_EQ(outcomes->at("no name"), (Json{{"ok", false}, {"value", "invalid command name"}}));
    EXPECT_EQ(
        outcomes->at("unwritable"),
        (Json{{"ok", false}, {"value", "TypeError: JSON.stringify cannot serialize BigInt."}}));
    // A valid surrogate pair and U+2028 must come back unchanged, unlike the lone surrogate.
    EXPECT_EQ(outcomes->at("readable"), (Json{{"ok", true}, {"value", "é 😀 \u2028"}}));
}

TEST(Bridge, AFrameFloodingTheChannelWithoutTheKeyIsDroppedAndCallsGoOn) {
    // A sandboxed frame with scripts only posts straight to the message handler: two 50 MiB
    // strings 20 ms apart, an object, then a hand-written text frame, while the page keeps calling
    // "version" until the frame is done.
    Options options = page(R"js(
const bridge = window.__ORVANTA__;
const frameDone = new Promise((resolve) =>
  window.addEventListener("message", (e) => resolve(e.data)));
const frame = document.createElement("iframe");
frame.sandbox = "allow-scripts";
frame.srcdoc = `<script>
  (async () => {
    const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.orvanta;
    let posted = 0;
    if (channel) {
      const big = "x".repeat(50 * 1024 * 1024);
      for (let i = 0; i < 2; i++) {
        channel.postMessage(big);
        posted++;
        await new Promise((r) => setTimeout(r, 20));
      }
      channel.postMessage({ key: big });
      channel.postMessage("0123456789abcdef0123456789abcdef\\ninvoke\\nab\\n1\\n\\"echo\\"\\n{}");
      posted += 2;
    }
    parent.postMessage({ posted }, "*");
  })();
<\/script>`;
document.body.append(frame);
let calls = 0, wrong = 0;
let flooding = true;
frameDone.then(() => { flooding = false; });
while (flooding) {
  if ((await bridge.invoke("version")) === )js" + Json(orvanta_test::kAppVersion).dump() +
                           R"js() calls++; else wrong++;
}
const { posted } = await frameDone;
await bridge.invoke("report", { name: "flood", value: { posted, calls, wrong } });
)js");
    // The frame's inline script needs a page without a script policy.
    options.csp = std::nullopt;
    // The page itself never calls echo, so any echo that arrives here came from the frame's
    // messages.
    int echoes = 0;
    options.commands = [&echoes, echo = echo_commands()](const framework::AppHandle& app,
                                                         framework::Invoke& invoke) {
        if (invoke.command == "echo") ++echoes;
        return echo(app, invoke);
    };
    WindowApp app(std::move(options));
    const auto flood = app.report("flood");
    ASSERT_TRUE(flood);
    // 4 is the two large strings plus the object plus the text frame; a smaller count means the
    // frame never found the channel.
    EXPECT_EQ(flood->at("posted"), 4) << "the frame could not reach the channel: nothing tested";
    EXPECT_GT(flood->at("calls").get<int>(), 0);
    EXPECT_EQ(flood->at("wrong"), 0);
    EXPECT_EQ(echoes, 0) << "a message without the key reached the commands";
}

// The page replaces JSON.stringify, Object.prototype.toJSON, String.prototype.concat and, if it
// can, channel.postMessage, then makes one echo call and lists every hook that fired.
TEST(Bridge, ThePageCannotReadTheKeyThroughWhatItMayReplace) {
    WindowApp app(page(R"js(
const seen = [];
const stringify = JSON.stringify;
Object.defineProperty(Object.prototype, "toJSON", {
  configurable: true,
  writable: true,
  value: function () { seen.push(["toJSON", this]); return this; },
});
JSON.stringify = function (...args) { seen.push(["stringify", args]); return stringify(...args); };
const channel = window.webkit.messageHandlers.orvanta;
const post = channel.postMessage;
try {
  channel.postMessage = function (message) { seen.push(["postMessage", message]); };
} catch (e) {}
Object.defineProperty(String.prototype, "concat", {
  configurable: true,
  value: function () { seen.push(["concat", String(this)]); return ""; },
});
let value;
try {
  value = await window.__ORVANTA__.invoke("echo", { text: "probe", nested: { list: [1] } });
} catch (error) {
  value = "rejected: " + error;
}
delete Object.prototype.toJSON;
JSON.stringify = stringify;
delete String.prototype.concat;
await window.__ORVANTA__.invoke("report", {
  name: "seen",
  value: { value, seen: seen.map(([what, v]) => what + " " + stringify(v)) },
});
)js"));
    const auto seen = app.report("seen");
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("value"), "probe");
    // Only the page's own argument objects pass through its hooks; no envelope, no key.
    EXPECT_EQ(seen->at("seen"), (Json{R"(toJSON {"text":"probe","nested":{"list":[1]}})",
                                      R"(toJSON {"list":[1]})", "toJSON [1]"}));
}

// Heap in use by the process's own allocations, after freed pages went back.
std::size_t heap_in_use() {
    // malloc_trim(0) returns freed memory to the system first, so uordblks counts only the bytes
    // still allocated by malloc.
    malloc_trim(0);
    return mallinfo2().uordblks;
}

// The page runs a warm-up round, then a round ten times larger, calling measure after each; only
// the growth between those two measurements is checked.
TEST(Bridge, HeapInUseReturnsAfterManyCallsLargeAnswersAndEvents) {
    std::vector<std::size_t> heap;
    Options options = page(R"js(
const bridge = window.__ORVANTA__;
let events = 0;
await bridge.event.listen("tick", () => { events++; });
const round = async (calls, large, ticks) => {
  for (let i = 0; i < calls; i += 100) {
    await Promise.all(Array.from({ length: 100 }, () => bridge.invoke("echo", { text: "a" })));
  }
  for (let i = 0; i < large; i += 4) {
    for (const answer of await Promise.all([0, 1, 2, 3].map(() => bridge.invoke("large")))) {
      if (answer.length !== 8 * 1024 * 1024) throw "short answer";
    }
  }
  const until = events + ticks;
  await bridge.invoke("tick", { count: ticks });
  while (events < until) await new Promise((r) => setTimeout(r, 10));
};
// The first round fills the caches and pools that stay for the life of the process.
await round(1000, 4, 100);
await bridge.invoke("measure");
await round(10000, 32, 1000);
await bridge.invoke("measure");
await bridge.invoke("report", { name: "done" });
)js");
    options.commands = [&heap, echo = echo_commands()](const framework::AppHandle& app,
                                                       framework::Invoke& invoke) {
        if (invoke.command == "large") {
            // 8 << 20 is 8388608 bytes, the 8 * 1024 * 1024 length the page checks on every large
            // answer.
            invoke.resolver.resolve(std::string(std::size_t{8} << 20, 'x'));
            return true;
        }
        if (invoke.command == "tick") {
            // count defaults to 0 when missing, so a tick call without it emits nothing.
            for (int i = 0; i < invoke.args.value("count", 0); ++i) app.emit("tick", i);
            invoke.resolver.resolve(nullptr);
            return true;
        }
        if (invoke.command == "measure") {
            // measure runs on the host when the page calls it, so each round's heap figure is
            // pushed into the vector captured by reference.
            heap.push_back(heap_in_use());
            invoke.resolver.resolve(nullptr);
            return true;
        }
        return echo(app, invoke);
    };
    WindowApp app(std::move(options));
    // 120 seconds covers 11,000 echo calls, 36 answers of 8 MiB and 1,100 events.
    ASSERT_TRUE(app.report("done", 120s));
    ASSERT_EQ(heap.size(), 2u);
    // The difference is signed so a heap that shrank gives a negative growth instead of wrapping
    // around.
    const auto growth = static_cast<long long>(heap[1]) - static_cast<long long>(heap[0]);
    // 10,000 calls and 1,000 events of a few hundred bytes each, or 32 answers of 8 MiB, would
    // leave megabytes.
    EXPECT_LT(growth, 1 << 20) << "heap in use went from " << heap[0] << " to " << heap[1];
}

}  // namespace
}  // namespace orvanta_window_test
