// Every answer of the application's origin says what it is, and HTML carries its policy too.
#include <gtest/gtest.h>

#include "window/gtk/window_app.hpp"

namespace orvanta_window_test {
namespace {

// The page fetches every path from the application's origin and reports each answer's Content-Type
// and Content-Security-Policy headers; a missing header comes back as JSON null.
TEST(AssetAnswers, CarryTheirContentTypeBesideThePolicy) {
    // The same bytes are served as /logo.png and as /picture, so the extensionless path can only
    // get image/png from its content.
    const std::string png = "\x89PNG\r\n\x1a\n rest of a picture";
    Options options;
    options.csp = "default-src 'self'; img-src 'self' data:";
    options.files = {
        {"/index.html",
         "<!doctype html><html><head><script type=\"module\" src=\"/fetch.js\"></script>"
         "</head><body></body></html>"},
        {"/fetch.js", R"js(
const paths = ["/", "/index.html", "/fetch.js", "/style.css", "/logo.png", "/font.woff2",
               "/data.json", "/worker.mjs", "/picture", "/settings/profile", "/assets/gone-1234abcd.js"];
const answers = {};
for (const path of paths) {
  const response = await fetch(path);
  answers[path] = {
    type: response.headers.get("Content-Type"),
    policy: response.headers.get("Content-Security-Policy"),
  };
}
await window.__ORVANTA__.invoke("report", { name: "answers", value: answers });
)js"},
        {"/style.css", "body { margin: 0 }"},
        {"/logo.png", png},
        {"/font.woff2", "wOF2 not really a font"},
        {"/data.json", "{}"},
        {"/worker.mjs", "export {};"},
        // No extension: the bytes tell.
        {"/picture", png},
    };
    WindowApp app(std::move(options));
    const auto answers = app.report("answers");
    ASSERT_TRUE(answers) << "the page did not report";
    const std::string policy = "default-src 'self'; img-src 'self' data:";
    // Only HTML answers carry the policy string, which must equal options.csp exactly; every other
    // type expects null.
    const std::pair<const char*, Json> expected[] = {
        {"/", {{"type", "text/html"}, {"policy", policy}}},
        {"/index.html", {{"type", "text/html"}, {"policy", policy}}},
        {"/fetch.js", {{"type", "text/javascript"}, {"policy", nullptr}}},
        {"/style.css", {{"type", "text/css"}, {"policy", nullptr}}},
        {"/logo.png", {{"type", "image/png"}, {"policy", nullptr}}},
        {"/font.woff2", {{"type", "font/woff2"}, {"policy", nullptr}}},
        {"/data.json", {{"type", "application/json"}, {"policy", nullptr}}},
        {"/worker.mjs", {{"type", "text/javascript"}, {"policy", nullptr}}},
        {"/picture", {{"type", "image/png"}, {"policy", nullptr}}},
        // Unknown paths answer the entry page, as HTML with its policy.
        {"/settings/profile", {{"type", "text/html"}, {"policy", policy}}},
        {"/assets/gone-1234abcd.js", {{"type", "text/html"}, {"policy", policy}}},
    };
    // SCOPED_TRACE names the path in any failure, and value() yields null for a path the page did
    // not report, so a missing path fails the comparison instead of throwing.
    for (const auto& [path, answer] : expected) {
        SCOPED_TRACE(path);
        EXPECT_EQ(answers->value(path, Json()), answer);
    }
}

}  // namespace
}  // namespace orvanta_window_test
