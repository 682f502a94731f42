#include <gtest/gtest.h>

#include <thread>

#include "framework/acl.hpp"
#include "support/headless_app.hpp"

using framework::Invoke;
using framework::Json;

namespace {

// Answers a handful of commands the way host bodies do.
framework::Builder test_builder() {
    framework::Builder builder;
    builder.invoke_handler([](const framework::AppHandle&, Invoke& invoke) {
        if (invoke.command == "echo_text") {
            auto text = framework::arg<std::string>(invoke, "text");
            if (!text) return invoke.resolver.reject(text.error()), true;
            invoke.resolver.resolve(*text);
            return true;
        }
        if (invoke.command == "count_to") {
            auto limit = framework::optional_arg<std::uint32_t>(invoke, "limit");
            if (!limit) return invoke.resolver.reject(limit.error()), true;
            invoke.resolver.resolve(limit->value_or(50));
            return true;
        }
        if (invoke.command == "answer_later") {
            std::thread([resolver = invoke.resolver] { resolver.resolve("from another thread"); })
                .detach();
            return true;
        }
        if (invoke.command == "never_answer") return true;  // the resolver is dropped here
        return false;
    });
    return builder;
}

struct Case {
    const char* name;
    Json args;
    std::expected<Json, std::string> expected;
};

TEST(Bridge, AnswersAndRejectsWithTheFrameworkTexts) {
    orvanta_test::HeadlessApp app(test_builder());
    const Case cases[] = {
        {"echo_text", {{"text", "hi"}}, Json("hi")},
        {"echo_text", Json::object(),
         std::unexpected("invalid args `text` for command `echo_text`: command echo_text missing "
                         "required key text")},
        {"echo_text", {{"text", 5}},
         std::unexpected("invalid args `text` for command `echo_text`: invalid type: integer "
                         "`5`, expected a string")},
        {"echo_text", {{"text", nullptr}},
         std::unexpected("invalid args `text` for command `echo_text`: invalid type: null, "
                         "expected a string")},
        {"count_to", Json::object(), Json(50)},
        {"count_to", {{"limit", nullptr}}, Json(50)},
        {"count_to", {{"limit", 0}}, Json(0)},
        {"count_to", {{"limit", 4294967295u}}, Json(4294967295u)},
        {"count_to", {{"limit", -1}},
         std::unexpected("invalid args `limit` for command `count_to`: invalid value: integer "
                         "`-1`, expected u32")},
        {"count_to", {{"limit", 5.0}},
         std::unexpected("invalid args `limit` for command `count_to`: invalid type: floating "
                         "point `5.0`, expected u32")},
        {"count_to", {{"limit", 4294967296u}},
         std::unexpected("invalid args `limit` for command `count_to`: invalid value: integer "
                         "`4294967296`, expected u32")},
        {"no_such_command", Json::object(), std::unexpected("Command no_such_command not found")},
        {"plugin:event|nothing", Json::object(),
         std::unexpected("Command plugin:event|nothing not allowed by ACL")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
        auto answer = app.backend->invoke_sync(c.name, c.args);
        ASSERT_TRUE(answer.has_value()) << "no answer";
        ASSERT_EQ(answer->has_value(), c.expected.has_value())
            << (answer->has_value() ? answer->value().dump() : answer->error());
        if (c.expected) {
            EXPECT_EQ(Json(**answer), *c.expected);
        } else {
            EXPECT_EQ(answer->error(), c.expected.error());
        }
    }
}

TEST(Bridge, AnswerFromAnotherThreadReachesThePage) {
    orvanta_test::HeadlessApp app(test_builder());
    app.run_loop();
    auto answer = app.backend->invoke_sync("answer_later");
    ASSERT_TRUE(answer && answer->has_value());
    EXPECT_EQ(**answer, "from another thread");
}

TEST(Bridge, DroppedResolverRejectsInsteadOfLeavingThePageWaiting) {
    orvanta_test::HeadlessApp app(test_builder());
    auto answer = app.backend->invoke_sync("never_answer", Json::object(), std::chrono::seconds(5));
    ASSERT_TRUE(answer.has_value()) << "the page would wait for ever";
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error(), "command never_answer ended without an answer");
}

TEST(Bridge, ResolverAnswersOnlyOnce) {
    int answers = 0;
    framework::Resolver resolver("x", [&](framework::InvokeResult) { ++answers; });
    EXPECT_TRUE(resolver.resolve(1));
    EXPECT_FALSE(resolver.reject("late"));
    auto copy = resolver;
    EXPECT_FALSE(copy.resolve(2));
    EXPECT_EQ(answers, 1);
}

TEST(Bridge, OwnCommandsAreRefusedToPagesOfOtherOrigins) {
    orvanta_test::HeadlessApp app(test_builder());
    for (const char* origin : {"https://example.com/", "orvanta://localhost.evil/", "data:"}) {
        SCOPED_TRACE(origin);
        auto answer = app.backend->invoke_sync("echo_text", {{"text", "x"}},
                                               std::chrono::seconds(5), "main", origin);
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->has_value());
        EXPECT_EQ(answer->error(), "Command echo_text not allowed by ACL");
    }
}

TEST(Authority, GrantNeedsWindowLabelAndLocalOrigin) {
    framework::Authority authority({{"plugin:event|listen", {"main"}, {}, true}});
    EXPECT_EQ(authority.resolve("plugin:event|listen", "main", "main", true).size(), 1u);
    EXPECT_TRUE(authority.resolve("plugin:event|listen", "second", "second", true).empty());
    EXPECT_TRUE(authority.resolve("plugin:event|listen", "main", "main", false).empty());
    EXPECT_TRUE(authority.resolve("plugin:event|emit", "main", "main", true).empty());
}

TEST(Authority, GlobPatterns) {
    EXPECT_TRUE(framework::glob_match("main", "main"));
    EXPECT_FALSE(framework::glob_match("main", "main2"));
    EXPECT_TRUE(framework::glob_match("ma*", "main"));
    EXPECT_TRUE(framework::glob_match("*", ""));
    EXPECT_TRUE(framework::glob_match("m?in", "main"));
    EXPECT_FALSE(framework::glob_match("m?in", "min"));
}

}  // namespace
