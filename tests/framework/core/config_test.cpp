#include <gtest/gtest.h>

#include <string>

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
    for (const char* bad : {"", "3.0", "3.0.8.1", "03.0.8", "a.b.c", "3.0.-1", "3.0.8-",
                            "3.0.9-rc..1", "3.0.9-rc.01", "3.0.9+b+c", "3.0.9-rc.", "3.0.9-.rc",
                            "3.0.9+", "3.0.9+b..c", "3.0.9-rc_1", "3.0.9-rc 1", "3.0.9+b/c",
                            "+3.0.9", "3.+0.9"}) {
        EXPECT_FALSE(framework::SemVer::parse(bad).has_value()) << bad;
    }
    // Leading zeros are only refused in numeric pre-release identifiers.
    for (const char* good : {"3.0.9-rc.0", "3.0.9-0a.1", "3.0.9-rc-1", "3.0.9-x--y",
                             "3.0.9+001", "3.0.9+b.0c.-", "3.0.9-rc.1+build.5"}) {
        auto parsed = framework::SemVer::parse(good);
        ASSERT_TRUE(parsed.has_value()) << good << ": " << parsed.error();
        EXPECT_EQ(parsed->to_string(), good);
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
    EXPECT_FALSE(framework::Url::parse(std::string_view("https://a\0b/", 12)).has_value());
}

TEST(Url, ReadsHostsAsALibraryParserDoes) {
    const struct {
        const char* text;
        const char* scheme;
        const char* host;
        std::optional<std::uint16_t> port;
        const char* path;
    } cases[] = {
        {"https://[::1]/updates/latest.json", "https", "[::1]", std::nullopt,
         "/updates/latest.json"},
        {"https://[::1]:8443/x", "https", "[::1]", 8443, "/x"},
        {"HTTPS://Updates.Example.COM/x", "https", "updates.example.com", std::nullopt, "/x"},
        {"https://good.example?@evil.example/", "https", "good.example", std::nullopt, "/"},
        {"https://good.example#@evil.example/", "https", "good.example", std::nullopt, "/"},
        {"https://user:secret@good.example:444/p", "https", "good.example", 444, "/p"},
        {"https://evil.example@good.example/p", "https", "good.example", std::nullopt, "/p"},
    };
    for (const auto& c : cases) {
        auto url = framework::Url::parse(c.text);
        ASSERT_TRUE(url.has_value()) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->path, c.path) << c.text;
    }
    EXPECT_EQ(framework::Url::parse("https://a.example/p?q=1#f")->to_string(),
              "https://a.example/p?q=1#f");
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

TEST(UntrustedJson, NamesTheReasonTextIsRefused) {
    using namespace std::string_literals;
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"{\"a\":1} trailing", "not valid JSON"},
        {"", "not valid JSON"},
        // Read by length: a NUL byte ends nothing and is not JSON.
        {"[1]\0"s, "not valid JSON"},
        {"[1]\0garbage"s, "not valid JSON"},
        {"\"a\0b\""s, "not valid JSON"},
        {R"(["\udc00"])", "a string holds a lone UTF-16 surrogate"},
        {R"(["\ud800x"])", "a string holds a lone UTF-16 surrogate"},
        {std::string(129, '[') + std::string(129, ']'), "nested deeper than 128 levels"},
        {std::string(100000, '['), "nested deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto value = framework::read_untrusted_json(c.text);
        ASSERT_FALSE(value);
        EXPECT_EQ(value.error(), c.reason);
    }
    // A surrogate pair is one character; the limit counts arrays and objects alike.
    EXPECT_EQ(framework::read_untrusted_json(R"("\ud83d\ude00")"), framework::Json("\U0001F600"));
    std::string mixed = "1";
    for (int i = 0; i < 64; ++i) mixed = "[{\"a\":" + mixed + "}]";
    EXPECT_TRUE(framework::read_untrusted_json(mixed));
    EXPECT_EQ(framework::read_untrusted_json("[" + mixed + "]").error(),
              "nested deeper than 128 levels");
    EXPECT_EQ(framework::read_untrusted_json("[[1]]", 2), framework::Json::parse("[[1]]"));
    EXPECT_EQ(framework::read_untrusted_json("[[1]]", 1).error(), "nested deeper than 1 levels");
}

}  // namespace
