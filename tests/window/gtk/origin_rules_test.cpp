// Which addresses count as the application's own, and where a web view may go.
#include <gtest/gtest.h>

#include "gtk/origin.hpp"

namespace framework::gtk {
namespace {

TEST(OriginRules, OnlyTheOwnSchemeHostAndNoPortAreLocal) {
    struct Case {
        const char* uri;
        bool local;
        bool navigable;
    };
    const Case cases[] = {
        {"orvanta://localhost", true, true},
        {"orvanta://localhost/", true, true},
        {"orvanta://localhost/index.html?x=1#top", true, true},
        {"orvanta://localhost.evil/index.html", false, false},
        {"orvanta://localhost@evil/index.html", false, false},
        {"orvanta://user@localhost/", false, false},
        {"orvanta://localhost:8080/", false, false},
        {"orvanta://other/", false, false},
        {"http://localhost/", false, false},
        {"https://example.com/", false, false},
        {"data:text/html,<p>x</p>", false, false},
        {"javascript:alert(1)", false, false},
        {"about:blank", false, true},
        {"about:srcdoc", false, true},
        {"", false, false},
        {"orvanta:/localhost/", false, false},
    };
    for (const auto& c : cases) {
        // Failures then name the address of the failing case.
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(is_local_uri(c.uri), c.local);
        EXPECT_EQ(navigation_allowed(c.uri), c.navigable);
    }
}

// page_uri puts a page path under the own origin; a leading slash is not doubled, and an empty
// path gives the origin's root.
TEST(OriginRules, ConfiguredPagesLiveUnderTheOwnOrigin) {
    EXPECT_EQ(page_uri("index.html"), "orvanta://localhost/index.html");
    EXPECT_EQ(page_uri("/index.html"), "orvanta://localhost/index.html");
    EXPECT_EQ(page_uri(""), "orvanta://localhost/");
}

}  // namespace
}  // namespace framework::gtk
