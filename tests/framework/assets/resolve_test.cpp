// Request resolution over a small table made here: the fallback chain, path decoding, media
// types, and the content policy with nonces and hashes.
#include <gtest/gtest.h>

#include <regex>

#include "config/embedded_assets.hpp"
#include "framework/assets.hpp"
#include "test_table.hpp"

namespace {

using asset_test::TestTable;
using asset_test::text_of;
using framework::resolve_asset;

// Halving the brotli stream leaves bytes the decoder cannot finish; the undecodable-entry cases
// use this.
std::vector<std::uint8_t> truncated(std::string_view content) {
    auto bytes = asset_test::brotli(content);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

// A complete stream followed by four extra bytes, which must also count as undecodable.
std::vector<std::uint8_t> with_trailing_junk(std::string_view content) {
    auto bytes = asset_test::brotli(content);
    bytes.insert(bytes.end(), {'j', 'u', 'n', 'k'});
    return bytes;
}

// Body of /page.html. With the 15-character "<!doctype html>" prefix its declared size is 4096 +
// 15 = 4111, just as /extra.html declares 20 for its 20 characters.
const std::string kLong(4096, 'x');

// Keys in byte order, as the build writes them.
const TestTable& site() {
    // Built once and kept for the whole run, since every provider made from it holds views into
    // its storage.
    static const TestTable table = [] {
        TestTable t;
        // TestTable sorts each row into place, so the order of these calls does not decide the
        // table order.
        t.file("/100%.txt", "percent")
            .file("/app.mjs", "export {};")
            .file("/blob", "\x01\x02\x03")
            .file("/docs/index.html", "<!doctype html>docs")
            .stored("/extra.html", with_trailing_junk("<!doctype html>extra"), 20)
            .file("/font.woff2", "wOF2")
            .file("/guide.html", "<!doctype html>guide")
            .file("/index.html", "<!doctype html>entry")
            .file("/logo", "\x89PNG\r\n\x1a\n....")
            .stored("/page.html", truncated("<!doctype html>" + kLong), 4096 + 15)
            .file("/plain-page", "  <!DOCTYPE HTML><p>no extension")
            .file("/style.css", "body{}")
            .file("/a\xEF\xBF\xBD.txt", "replaced")
            .file("/\xE2\x82\xAC.txt", "euro");
        return t;
    }();
    return table;
}

// One request with the key and media type it must resolve to.
struct Case {
    const char* request;
    const char* key;
    const char* mime;
};
// Names the test by its request.
void PrintTo(const Case& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class Resolution : public testing::TestWithParam<Case> {};

// Every hit and fallback answers 200, and the body must equal what the provider returns for the
// answered key.
TEST_P(Resolution, AnswersTheKeyAndMediaType) {
    const Case& c = GetParam();
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(site().table());
    const auto answer = resolve_asset(*assets, c.request, std::nullopt);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->mime, c.mime);
    EXPECT_EQ(answer->body, assets->get(c.key));
}

// /guide gains .html, /docs/ gains index.html, and the query and fragment are cut off before
// lookup.
INSTANTIATE_TEST_SUITE_P(FallbackChain, Resolution,
                         testing::Values(Case{"/guide", "/guide.html", "text/html"},
                                         Case{"/docs/", "/docs/index.html", "text/html"},
                                         Case{"/guide?tab=1#top", "/guide.html", "text/html"},
                                         Case{"/style.css#x", "/style.css", "text/css"},
                                         // Stored bytes that do not decode count as a miss.
                                         Case{"/page", "/index.html", "text/html"},
                                         Case{"/page.html", "/index.html", "text/html"},
                                         Case{"/extra", "/index.html", "text/html"}));

// Valid UTF-8 escapes decode to their bytes. %FF and %C0 are not valid UTF-8 and become the
// replacement character EF BF BD. A % not followed by two hex digits stays literal, and %67
// decodes to g before the .html fallback applies.
INSTANTIATE_TEST_SUITE_P(PathDecoding, Resolution,
                         testing::Values(Case{"/%E2%82%AC.txt", "/\xE2\x82\xAC.txt", "text/plain"},
                                         Case{"/a%FF.txt", "/a\xEF\xBF\xBD.txt", "text/plain"},
                                         Case{"/a%C0.txt", "/a\xEF\xBF\xBD.txt", "text/plain"},
                                         Case{"/100%.txt", "/100%.txt", "text/plain"},
                                         Case{"/%67uide", "/guide.html", "text/html"}));

// Keys without a known extension are typed from their content. The PNG signature gives image/png,
// and a doctype gives text/html even after leading spaces and in upper case. The three raw bytes
// of /blob give application/octet-stream.
INSTANTIATE_TEST_SUITE_P(MediaTypes, Resolution,
                         testing::Values(Case{"/app.mjs", "/app.mjs", "text/javascript"},
                                         Case{"/font.woff2", "/font.woff2", "font/woff2"},
                                         Case{"/logo", "/logo", "image/png"},
                                         Case{"/plain-page", "/plain-page", "text/html"},
                                         Case{"/blob", "/blob", "application/octet-stream"}));

// Undecodable and absent keys both read as nullopt, yet entries still counts every stored row, the
// undecodable ones included.
TEST(AssetProvider, StoredBytesThatDoNotDecodeAreNone) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(site().table());
    EXPECT_EQ(assets->get("/page.html"), std::nullopt);
    EXPECT_EQ(assets->get("/extra.html"), std::nullopt);
    EXPECT_EQ(assets->get("/absent"), std::nullopt);
    EXPECT_EQ(assets->entries().size(), site().table().files.size());
}

// With no /index.html to fall back to, the error names the path without its leading and trailing
// slashes. An empty request names index.html.
TEST(AssetResolution, WithoutTheEntryPageEveryMissFailsNamingThePath) {
    TestTable t;
    t.file("/logo.png", "\x89PNG\r\n\x1a\n");
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(t.table());
    EXPECT_EQ(resolve_asset(*assets, "/cowork/x/", std::nullopt).error(),
              "asset not found: cowork/x");
    EXPECT_EQ(resolve_asset(*assets, "", std::nullopt).error(), "asset not found: index.html");
    EXPECT_TRUE(resolve_asset(*assets, "/logo.png", std::nullopt).has_value());
}

// Sniffed HTML such as /plain-page gets no header even though its type is text/html. An .html key
// gets one, and only when a policy is given.
TEST(AssetResolution, OnlyHtmlAnswersCarryThePolicy) {
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(site().table());
    const std::optional<std::string> policy = "default-src 'self'";
    EXPECT_TRUE(resolve_asset(*assets, "/style.css", policy)->headers.empty());
    EXPECT_TRUE(resolve_asset(*assets, "/plain-page", policy)->headers.empty());
    EXPECT_TRUE(resolve_asset(*assets, "/guide", std::nullopt)->headers.empty());
    const auto page = resolve_asset(*assets, "/guide", policy);
    ASSERT_EQ(page->headers.size(), 1u);
    EXPECT_EQ(page->headers[0].first, "Content-Security-Policy");
}

// The label names the case; script_hashes and style_hashes go into the table-wide lists; header is
// the exact expected policy text.
struct PolicyCase {
    const char* label;
    const char* policy;
    std::vector<std::string> script_hashes;
    std::vector<std::string> style_hashes;
    const char* header;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << c.label; }

class PolicyHeader : public testing::TestWithParam<PolicyCase> {};

// The page is fixed; only the table's hashes and the policy vary. Request / resolves to that entry
// page.
TEST_P(PolicyHeader, AddsHashesToTheDirectives) {
    const PolicyCase& c = GetParam();
    TestTable t;
    t.file("/index.html", "<!doctype html><script type=module src=/a.js></script>");
    for (const auto& h : c.script_hashes) t.script_hash(h);
    for (const auto& h : c.style_hashes) t.style_hash(h);
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(t.table());
    const auto answer = resolve_asset(*assets, "/", std::string(c.policy));
    ASSERT_EQ(answer->headers.size(), 1u);
    EXPECT_EQ(answer->headers[0].second, c.header);
}

// Traced: hashes go at the end of their directive, after any existing sources. script-src also
// gains 'self' before them unless it already lists it, and a directive missing from the policy is
// appended last. Surrounding and repeated blanks collapse, and empty directives between semicolons
// vanish.
INSTANTIATE_TEST_SUITE_P(
    Cases, PolicyHeader,
    testing::Values(PolicyCase{"no hashes: as configured",
                               "default-src 'self'; img-src 'self' data:",
                               {},
                               {},
                               "default-src 'self'; img-src 'self' data:"},
                    PolicyCase{"blanks and empty directives dropped",
                               " default-src   'self' ;; img-src data: ",
                               {},
                               {},
                               "default-src 'self'; img-src data:"},
                    PolicyCase{"script hashes create the directive",
                               "default-src 'self'",
                               {"'sha256-a'", "'sha256-b'"},
                               {},
                               "default-src 'self'; script-src 'self' 'sha256-a' 'sha256-b'"},
                    PolicyCase{"self is not repeated",
                               "script-src 'self' https://cdn.test",
                               {"'sha256-a'"},
                               {},
                               "script-src 'self' https://cdn.test 'sha256-a'"},
                    PolicyCase{"self is added",
                               "script-src https://cdn.test",
                               {"'sha256-a'"},
                               {},
                               "script-src https://cdn.test 'self' 'sha256-a'"},
                    PolicyCase{"style hashes join style-src",
                               "style-src 'self' 'unsafe-inline'",
                               {},
                               {"'sha256-s'"},
                               "style-src 'self' 'unsafe-inline' 'sha256-s'"}));

// Each placeholder occurrence gets its own decimal nonce. The existing style-src gains the style
// nonce. script-src is created with 'self', then the script nonces in page order, then the
// table-wide hash before the page's own.
TEST(ContentPolicy, EachPlaceholderGetsItsOwnNonceInTheDirective) {
    TestTable t;
    t.file("/index.html",
           "<script nonce=\"__ORVANTA_SCRIPT_NONCE__\"></script>"
           "<script nonce=\"__ORVANTA_SCRIPT_NONCE__\"></script>"
           "<style nonce=\"__ORVANTA_STYLE_NONCE__\"></style>")
        .page_script_hash("/index.html", "'sha256-inline'")
        .script_hash("'sha256-file'");
    const auto assets = tolvi_desktop_lib::make_embedded_asset_provider(t.table());
    const auto answer =
        resolve_asset(*assets, "/", std::string("style-src 'self' 'unsafe-inline'"));
    ASSERT_TRUE(answer.has_value());

    const std::string body = text_of(answer->body);
    const std::regex page(
        "<script nonce=\"([0-9]+)\"></script><script nonce=\"([0-9]+)\"></script>"
        "<style nonce=\"([0-9]+)\"></style>");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(body, m, page)) << body;
    // Only the two script nonces are compared with each other; the style nonce is checked through
    // the header alone.
    EXPECT_NE(m[1], m[2]);
    EXPECT_EQ(answer->headers.at(0).second, "style-src 'self' 'unsafe-inline' 'nonce-" +
                                                m[3].str() + "'; script-src 'self' 'nonce-" +
                                                m[1].str() + "' 'nonce-" + m[2].str() +
                                                "' 'sha256-file' 'sha256-inline'");
}

}  // namespace
