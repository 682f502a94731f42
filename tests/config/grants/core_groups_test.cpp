/*
 * Checks the answers of the app, window and path command groups as the main window's page receives
 * them. Most rows go through expect_answers, which compares the answer's dump with the dump of an
 * OrderedJson. That checks the key order of an answer object as well as its content. Rows within a
 * test share one PageApp and run in order, which the maximise test relies on; the bad-argument
 * test matches error text by substring only.
 */
#include <gtest/gtest.h>

#include "page_app.hpp"
#include "support/app_version.hpp"

namespace {

using framework::Json;
using framework::OrderedJson;
using orvanta_test::PageApp;

// expected is an OrderedJson so its dump keeps keys in the written order, for example width before
// height.
struct Case {
    std::string command;
    Json args;
    OrderedJson expected;
};

// ASSERT stops the loop at the first call that fails, returning only from this helper. A wrong
// answer is reported through EXPECT, and the loop goes on.
void expect_answers(PageApp& page, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = page.call(c.command, c.args);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->dump(), c.expected.dump());
    }
}

TEST(AppGroup, AnswersTheApplicationsIdentity) {
    PageApp page;
    ASSERT_TRUE(page.built());
    expect_answers(page, {
                             {"plugin:app|version", Json::object(), orvanta_test::kAppVersion},
                             {"plugin:app|name", Json::object(), "Orvanta"},
                             {"plugin:app|identifier", Json::object(), "com.orvanta.desktop"},
                             {"plugin:app|bundle_type", Json::object(), nullptr},
                             {"plugin:app|supports_multiple_windows", Json::object(), true},
                             {"plugin:app|register_listener", Json{{"event", "back"}}, nullptr},
                             {"plugin:app|remove_listener", Json{{"event", "back"}}, nullptr},
                         });
    // The framework version is not pinned; it only has to be a string that SemVer::parse accepts.
    auto framework_version = page.call("plugin:app|framework_version");
    ASSERT_TRUE(framework_version.has_value()) << framework_version.error();
    ASSERT_TRUE(framework_version->is_string());
    EXPECT_TRUE(framework::SemVer::parse(framework_version->get<std::string>()).has_value());
}

TEST(WindowGroup, QueriesAnswerFromTheWindowSystem) {
    PageApp page;
    ASSERT_TRUE(page.built());
    // Compared as text, so an answer must list width before height to match.
    const OrderedJson size = {{"width", 1280}, {"height", 800}};
    expect_answers(page,
                   {
                       {"plugin:window|title", Json::object(), "Orvanta"},
                       {"plugin:window|title", Json{{"label", "main"}}, "Orvanta"},
                       {"plugin:window|is_resizable", Json::object(), true},
                       {"plugin:window|is_visible", Json::object(), true},
                       {"plugin:window|is_maximized", Json::object(), false},
                       {"plugin:window|inner_size", Json::object(), size},
                       {"plugin:window|outer_size", Json::object(), size},
                       {"plugin:window|scale_factor", Json::object(), 1.0},
                       {"plugin:window|theme", Json::object(), "light"},
                       {"plugin:window|get_all_windows", Json::object(), {"main"}},
                   });
}

TEST(WindowGroup, TheMaximiseToggleGoesBothWays) {
    PageApp page;
    ASSERT_TRUE(page.built());
    expect_answers(page, {
                             {"plugin:window|internal_toggle_maximize", Json::object(), nullptr},
                             {"plugin:window|is_maximized", Json::object(), true},
                             {"plugin:window|internal_toggle_maximize", Json::object(), nullptr},
                             {"plugin:window|is_maximized", Json::object(), false},
                         });
    // The first four rows depend on order: the second toggle must undo the first. A label of
    // "second" names no window, so it gives "not found", not a refusal, since the caller is still
    // the main page.
    auto other = page.call("plugin:window|internal_toggle_maximize", Json{{"label", "second"}});
    ASSERT_FALSE(other.has_value());
    EXPECT_EQ(other.error(), "window second not found");
}

TEST(WindowGroup, MonitorsAnswerByWhereThePointIs) {
    PageApp page;
    ASSERT_TRUE(page.built());
    // 0.5 and 1079.9 lie inside the 1920 × 1080 screen. In the loop, x = 1920 is just past its
    // right edge and x = -1 left of it, so the screen covers x from 0 up to but not including
    // 1920.
    auto inside = page.call("plugin:window|monitor_from_point", Json{{"x", 0.5}, {"y", 1079.9}});
    ASSERT_TRUE(inside.has_value()) << inside.error();
    EXPECT_EQ(inside->at("size").dump(), R"({"width":1920,"height":1080})");
    for (const auto& point : {Json{{"x", 1920}, {"y", 0}}, Json{{"x", -1}, {"y", 5}}}) {
        SCOPED_TRACE(point.dump());
        auto outside = page.call("plugin:window|monitor_from_point", point);
        ASSERT_TRUE(outside.has_value()) << outside.error();
        // A point on no screen answers null, not an error.
        EXPECT_TRUE(outside->is_null());
    }
}

TEST(PathGroup, TextOperations) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto path = [](const char* p) { return Json{{"path", p}}; };
    auto paths = [](std::vector<std::string> p) { return Json{{"paths", p}}; };
    // Worked cases: in "a/../../b", "a/.." cancels and the second ".." stays, giving "../b", while
    // "/../x" cannot climb above the root. In the join, "../you" drops "me", an empty part adds
    // nothing and a later "/b" is appended as "b" instead of restarting the path. A trailing slash
    // is ignored by dirname and basename, and ".profile" has no extension.
    expect_answers(page, {
                             {"plugin:path|normalize", path("/a//b/./c/../d"), "/a/b/d"},
                             {"plugin:path|normalize", path("a/../../b"), "../b"},
                             {"plugin:path|normalize", path("/../x"), "/x"},
                             {"plugin:path|normalize", path("dir/"), "dir/"},
                             {"plugin:path|normalize", path(""), "."},
                             {"plugin:path|join", paths({"/home", "me/", "../you", "notes.md"}),
                              "/home/you/notes.md"},
                             {"plugin:path|join", paths({"a", "", "/b"}), "a/b"},
                             {"plugin:path|join", paths({}), "."},
                             {"plugin:path|dirname", path("/home/me/notes.md"), "/home/me"},
                             {"plugin:path|dirname", path("/home/me/"), "/home"},
                             {"plugin:path|dirname", path("/home"), "/"},
                             {"plugin:path|dirname", path("notes.md"), "."},
                             {"plugin:path|basename", path("/home/me/notes.md"), "notes.md"},
                             {"plugin:path|basename",
                              Json{{"path", "/home/me/notes.md"}, {"ext", ".md"}}, "notes"},
                             {"plugin:path|basename", path("/home/me/"), "me"},
                             {"plugin:path|basename", path("/"), ""},
                             {"plugin:path|extname", path("/tmp/archive.tar.gz"), "gz"},
                             {"plugin:path|extname", path("/home/me/.profile"), ""},
                             {"plugin:path|extname", path("README"), ""},
                             {"plugin:path|is_absolute", path("/etc"), true},
                             {"plugin:path|is_absolute", path("etc"), false},
                         });
}

TEST(PathGroup, BadArgumentsAreRefused) {
    PageApp page;
    ASSERT_TRUE(page.built());
    // Called with no arguments at all, so the required path key is missing.
    auto missing = page.call("plugin:path|normalize");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("missing required key path"), std::string::npos)
        << missing.error();
    // paths is given as a single string where a list is required.
    auto wrong = page.call("plugin:path|join", Json{{"paths", "a/b"}});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().find("expected a sequence"), std::string::npos) << wrong.error();
}

}  // namespace
