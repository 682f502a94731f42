// The page: where it comes from, the policy it runs under, and how native answers reach it.
#include <gtest/gtest.h>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// The page has an inline script and a module from the provider. Under the default policy
// "default-src 'self'" only the module may run. A module runs after the parser, so it reads
// inlineRan only after the inline script would already have set it.
TEST(Page, LoadsFromTheAssetProviderUnderItsContentPolicy) {
    Options options;
    options.files = {
        {"/index.html",
         "<!doctype html><html><head>"
         "<script>window.inlineRan = true;</script>"
         "<script type=\"module\" src=\"/main.js\"></script>"
         "</head><body></body></html>"},
        {"/main.js",
         "window.__ORVANTA__.invoke('report', {name: 'loaded', value: {href: location.href, "
         "inline: window.inlineRan === true}});"},
    };
    // Building the app opens the window, and report then pumps the loop until the module's
    // "report" call arrives or the 60 s default passes.
    WindowApp app(std::move(options));
    const auto loaded = app.report("loaded");
    ASSERT_TRUE(loaded) << "the module script of the provider did not run";
    EXPECT_EQ(loaded->at("href"), "orvanta://localhost/index.html");
    EXPECT_EQ(loaded->at("inline"), false) << "the policy let an inline script run";
}

// The provider holds no "/index.html", while the window's URL is "index.html", so the test expects
// the resolver's error text to be the document shown.
TEST(Page, AMissingEntryPageAnswersWithTheResolverText) {
    Options options;
    options.files = {{"/other.txt", "not the entry page"}};
    // The page script runs in whatever document the window shows, the error answer included.
    options.page_scripts = {
        "document.addEventListener('DOMContentLoaded', () => window.__ORVANTA__.invoke("
        "'report', {name: 'text', value: document.body.innerText.trim()}));"};
    WindowApp app(std::move(options));
    const auto text = app.report("text");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "asset not found: index.html");
}

// Answers that would run if they were pasted into a script instead of parsed as data.
const char* const kHostile[] = {
    "</script><script>window.pwned=1</script>",
    "'); window.pwned=1; ('",
    "\"; window.pwned=1; \"",
    "`${window.pwned=1}`",
    "\u2028window.pwned=1\u2029\\",
};

// Each hostile string is sent twice, once resolved and once rejected. The page must get it back
// unchanged with typeof "string", and window.pwned must stay undefined, which the page reports as
// null.
TEST(Page, NativeAnswersArriveAsDataAndNeverRunAsCode) {
    Json cases = Json::array();
    Json expected = Json::array();
    // Keeps the calls and their expected outcomes at the same indexes. The type is "object" only
    // for object values, which covers every value added here.
    const auto add = [&](const char* command, Json args, bool ok, Json value) {
        cases.push_back({{"command", command}, {"args", std::move(args)}});
        expected.push_back(
            {{"ok", ok}, {"value", value}, {"type", value.is_object() ? "object" : "string"}});
    };
    for (std::size_t i = 0; i < std::size(kHostile); ++i) {
        add("answer", {{"index", i}}, true, kHostile[i]);
        add("refuse", {{"index", i}}, false, kHostile[i]);
    }
    // Index 99 is past the end of kHostile, so the handler gives the object answer. This checks
    // that nested arrays, null, booleans and non-ASCII text arrive intact.
    add("answer", {{"index", 99}}, true, {{"list", {1, "two", nullptr, true}}, {"text", "é ✓"}});
    add("no_such_command", Json::object(), false, "Command no_such_command not found");
    add("plugin:event|nothing", Json::object(), false,
        "Command plugin:event|nothing not allowed by ACL");

    Options options;
    options.files = case_runner_page();
    // serve_cases answers "cases" first. The handler returns false for every command other than
    // "answer" and "refuse", and the expected "not found" and ACL outcomes depend on those
    // commands being left unhandled.
    options.commands = [serve = serve_cases(cases)](const framework::AppHandle& app,
                                                    framework::Invoke& invoke) {
        if (serve(app, invoke)) return true;
        if (invoke.command != "answer" && invoke.command != "refuse") return false;
        const auto index = framework::arg<std::uint32_t>(invoke, "index");
        // The comma operator rejects the call and still returns true, so a missing or badly typed
        // index is handled as a rejection.
        if (!index) return invoke.resolver.reject(index.error()), true;
        if (*index >= std::size(kHostile)) {
            invoke.resolver.resolve({{"list", {1, "two", nullptr, true}}, {"text", "é ✓"}});
        } else if (invoke.command == "answer") {
            invoke.resolver.resolve(kHostile[*index]);
        } else {
            invoke.resolver.reject(kHostile[*index]);
        }
        return true;
    };
    WindowApp app(std::move(options));
    const auto report = app.report("outcomes");
    ASSERT_TRUE(report);
    EXPECT_EQ(report->at("pwned"), nullptr);
    // The sizes are checked first, so the indexed loop below cannot read past the reported
    // outcomes.
    ASSERT_EQ(report->at("outcomes").size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(cases[i].dump());
        EXPECT_EQ(report->at("outcomes")[i], expected[i]);
    }
}

}  // namespace
}  // namespace orvanta_window_test
