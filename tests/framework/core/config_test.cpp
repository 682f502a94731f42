#include <gtest/gtest.h>

#include "framework/config.hpp"

namespace {

TEST(SemVer, ParsesAndPrints) {
    auto v = framework::SemVer::parse("3.0.8");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->major, 3u);
    EXPECT_EQ(v->minor, 0u);
    EXPECT_EQ(v->patch, 8u);
    EXPECT_TRUE(v->pre.empty());
    EXPECT_TRUE(v->build.empty());
    EXPECT_EQ(v->to_string(), "3.0.8");
    EXPECT_EQ(framework::SemVer::parse("1.2.3-beta.1+abc")->to_string(), "1.2.3-beta.1+abc");
    for (const char* bad : {"", "3.0", "3.0.8.1", "03.0.8", "a.b.c", "3.0.-1", "3.0.8-"}) {
        EXPECT_FALSE(framework::SemVer::parse(bad).has_value()) << bad;
    }
}

TEST(Url, ParsesTheDevelopmentAddress) {
    auto url = framework::Url::parse("http://localhost:1420/");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme, "http");
    EXPECT_EQ(url->host, "localhost");
    EXPECT_EQ(url->port, 1420);
    EXPECT_EQ(url->path, "/");
    EXPECT_FALSE(framework::Url::parse("localhost:1420").has_value());
    EXPECT_FALSE(framework::Url::parse("http://:99/").has_value());
}

}  // namespace

namespace {

TEST(UntrustedJson, RefusesDeepNestingAndBadText) {
    EXPECT_EQ(framework::parse_untrusted_json(R"({"a":[1,{"b":"]]]]"}]})"),
              framework::Json::parse(R"({"a":[1,{"b":"]]]]"}]})"));
    EXPECT_TRUE(framework::parse_untrusted_json(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(framework::parse_untrusted_json(std::string(129, '[') + std::string(129, ']')));
    // Brackets inside strings do not count.
    EXPECT_TRUE(framework::parse_untrusted_json("\"" + std::string(1000, '[') + "\""));
    EXPECT_FALSE(framework::parse_untrusted_json(std::string(100000, '[')));
    EXPECT_FALSE(framework::parse_untrusted_json("{\"a\":1} trailing"));
    EXPECT_FALSE(framework::parse_untrusted_json(""));
}

}  // namespace
