#include <gtest/gtest.h>

#include "page_app.hpp"

namespace {

using framework::Json;
using framework::OrderedJson;
using orvanta_test::PageApp;

struct Case {
    std::string command;
    Json args;
    OrderedJson expected;
};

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
                             {"plugin:app|version", Json::object(), "3.0.8"},
                             {"plugin:app|name", Json::object(), "Orvanta"},
                             {"plugin:app|identifier", Json::object(), "com.orvanta.desktop"},
                             {"plugin:app|bundle_type", Json::object(), nullptr},
                             {"plugin:app|supports_multiple_windows", Json::object(), true},
                             {"plugin:app|register_listener", Json{{"event", "back"}}, nullptr},
                             {"plugin:app|remove_listener", Json{{"event", "back"}}, nullptr},
                         });
    auto framework_version = page.call("plugin:app|framework_version");
    ASSERT_TRUE(framework_version.has_value()) << framework_version.error();
    ASSERT_TRUE(framework_version->is_string());
    EXPECT_TRUE(framework::SemVer::parse(framework_version->get<std::string>()).has_value());
}

TEST(WindowGroup, QueriesAnswerFromTheWindowsConfiguration) {
    PageApp page;
    ASSERT_TRUE(page.built());
    const OrderedJson size = {{"width", 1280}, {"height", 800}};
    expect_answers(page,
                   {
                       {"plugin:window|title", Json::object(), "Orvanta"},
                       {"plugin:window|title", Json{{"label", "main"}}, "Orvanta"},
                       {"plugin:window|is_resizable", Json::object(), true},
                       {"plugin:window|is_maximizable", Json::object(), true},
                       {"plugin:window|is_minimizable", Json::object(), true},
                       {"plugin:window|is_closable", Json::object(), true},
                       {"plugin:window|is_decorated", Json::object(), true},
                       {"plugin:window|is_visible", Json::object(), true},
                       {"plugin:window|is_enabled", Json::object(), true},
                       {"plugin:window|is_fullscreen", Json::object(), false},
                       {"plugin:window|is_maximized", Json::object(), false},
                       {"plugin:window|is_minimized", Json::object(), false},
                       {"plugin:window|is_always_on_top", Json::object(), false},
                       {"plugin:window|inner_size", Json::object(), size},
                       {"plugin:window|outer_size", Json::object(), size},
                       {"plugin:window|scale_factor", Json::object(), 1.0},
                       {"plugin:window|theme", Json::object(), nullptr},
                       {"plugin:window|get_all_windows", Json::object(), {"main"}},
                       {"plugin:window|available_monitors", Json::object(), OrderedJson::array()},
                   });
}

TEST(WindowGroup, WhatOnlyTheToolkitKnowsIsRefused) {
    PageApp page;
    ASSERT_TRUE(page.built());
    struct Refusal {
        std::string command;
        Json args;
        std::string error;
    };
    const Refusal cases[] = {
        {"plugin:window|inner_position", Json::object(),
         "the position of window main is not known"},
        {"plugin:window|cursor_position", Json::object(), "the cursor position is not known"},
        {"plugin:window|title", Json{{"label", "second"}}, "window second not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto answer = page.call(c.command, c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
}

TEST(PathGroup, TextOperations) {
    PageApp page;
    ASSERT_TRUE(page.built());
    auto path = [](const char* p) { return Json{{"path", p}}; };
    auto paths = [](std::vector<std::string> p) { return Json{{"paths", p}}; };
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
    auto missing = page.call("plugin:path|normalize");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("missing required key path"), std::string::npos)
        << missing.error();
    auto wrong = page.call("plugin:path|join", Json{{"paths", "a/b"}});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_NE(wrong.error().find("expected a sequence"), std::string::npos) << wrong.error();
}

}  // namespace
