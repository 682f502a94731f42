/*
 * These tests drive the os and shell plugins through PageApp. The os answers are checked against
 * uname and against the locale variables, which each case sets or unsets in the process
 * environment and leaves that way. Shell execute refuses every program. Shell open hands the
 * target to the opener only when the target matches the configured pattern and the shell setting
 * enables opening, and it passes the opener's own error back to the page. The last test runs the
 * bundled opener against a recording xdg-open script placed alone on PATH.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "page_app.hpp"
#include "support/scratch.hpp"

namespace {

using framework::Json;
using orvanta_test::PageApp;

TEST(OsPlugin, DescribesTheSystem) {
    PageApp page;
    ASSERT_TRUE(page.built());
    utsname info{};
    ASSERT_EQ(::uname(&info), 0);
    // The fixed answers expect an x86_64 Linux host, and the version must equal the kernel release
    // that uname reports.
    const std::pair<const char*, Json> cases[] = {
        {"plugin:os|arch", "x86_64"},    {"plugin:os|family", "unix"},
        {"plugin:os|os_type", "linux"},  {"plugin:os|platform", "linux"},
        {"plugin:os|exe_extension", ""}, {"plugin:os|version", info.release},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        auto answer = page.call(name);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // Comparing dumps also checks the JSON type, so the empty extension must be "" and not
        // null.
        EXPECT_EQ(answer->dump(), expected.dump());
    }
}

TEST(OsPlugin, LocaleFollowsTheEnvironment) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        Json expected;
    };
    // The first variable that is set and non-empty wins, in the order LC_ALL, LC_MESSAGES, LANG.
    // Empty values are skipped, as in the pt_BR case. Encoding and @modifier are dropped and the
    // underscore becomes a hyphen, so "de_DE@euro" gives "de-DE". C, POSIX and "english" answer
    // null, and a POSIX LC_ALL gives null even though LANG is set.
    const Case cases[] = {
        {nullptr, nullptr, "en_US.UTF-8", "en-US"},
        {nullptr, "vi_VN.UTF-8", "en_US.UTF-8", "vi-VN"},
        {"de_DE@euro", "vi_VN", "en_US", "de-DE"},
        {"", "", "pt_BR", "pt-BR"},
        {nullptr, nullptr, "es_419.UTF-8", "es-419"},
        {nullptr, nullptr, "fr", "fr"},
        {nullptr, nullptr, "C.UTF-8", nullptr},
        {"POSIX", nullptr, "en_US.UTF-8", nullptr},
        {nullptr, nullptr, "english", nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    PageApp page;
    ASSERT_TRUE(page.built());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.dump());
        const std::pair<const char*, const char*> vars[] = {
            {"LC_ALL", c.lc_all}, {"LC_MESSAGES", c.lc_messages}, {"LANG", c.lang}};
        // A null value unsets the variable, so nothing carries over from the previous case.
        for (const auto& [name, value] : vars) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        auto answer = page.call("plugin:os|locale");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->dump(), c.expected.dump());
    }
}

TEST(ShellPlugin, ExecuteAdmitsNoProgram) {
    PageApp page;
    ASSERT_TRUE(page.built());
    // Every program is refused, including an absolute path.
    for (const char* program : {"ls", "/bin/sh", "node"}) {
        SCOPED_TRACE(program);
        auto answer =
            page.call("plugin:shell|execute", Json{{"program", program}, {"args", {"-la", "/"}}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(),
                  std::string("program not allowed on the configured shell scope: ") + program);
    }
}

// The opened list is shared, so the opener copied into PageApp writes to the same vector the test
// reads.
struct FakeOpener {
    std::shared_ptr<std::vector<std::string>> opened = std::make_shared<std::vector<std::string>>();
    framework::plugins::Opener opener() const {
        return [opened = opened](const std::string& target) -> std::expected<void, std::string> {
            opened->push_back(target);
            return {};
        };
    }
};

TEST(ShellPlugin, OpenPassesAddressesThatMatchThePattern) {
    FakeOpener fake;
    PageApp page(fake.opener());
    ASSERT_TRUE(page.built());
    // https, http with a port and path, mailto with an address, and tel with digits are all
    // accepted and passed through unchanged.
    const std::vector<std::string> targets = {"https://example.com", "http://localhost:1420/x",
                                              "mailto:someone@example.com", "tel:0123456789"};
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        auto answer = page.call("plugin:shell|open", Json{{"path", target}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->is_null());
    }
    EXPECT_EQ(*fake.opened, targets);
}

TEST(ShellPlugin, OpenRefusesEverythingElse) {
    FakeOpener fake;
    PageApp page(fake.opener());
    ASSERT_TRUE(page.built());
    // These are refused: other schemes, bare paths, an uppercase scheme, a leading space or dash,
    // an embedded newline, and a scheme with nothing after it.
    for (const char* target :
         {"/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", "https://",
          "ftp://example.com", "HTTPS://example.com", " https://example.com",
          "-https://example.com", "https://example.com\n--help", "mailto:", "tel:+"}) {
        SCOPED_TRACE(target);
        auto answer = page.call("plugin:shell|open", Json{{"path", target}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(
            answer.error(),
            std::string("target not allowed by the configured shell open pattern: ") + target);
    }
    // Naming a program to open the target with is refused, even for a target that would be
    // accepted.
    auto chosen =
        page.call("plugin:shell|open", Json{{"path", "https://example.com"}, {"with", "firefox"}});
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), "opening with a chosen program is not allowed");
    // None of the refused calls reached the opener.
    EXPECT_TRUE(fake.opened->empty());
}

TEST(ShellPlugin, OpenerFailureReachesThePage) {
    // The opener's error text reaches the page word for word.
    PageApp page([](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected("no default application");
    });
    ASSERT_TRUE(page.built());
    auto answer = page.call("plugin:shell|open", Json{{"path", "https://example.com"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "no default application");
}

TEST(ShellPlugin, OpenNeedsTheOpenSetting) {
    // open set to false, a missing open key and a null setting all disable opening.
    for (const Json& setting : {Json{{"open", false}}, Json::object(), Json(nullptr)}) {
        SCOPED_TRACE(setting.dump());
        auto context =
            tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
        context.config.plugins["shell"] = setting;
        FakeOpener fake;
        PageApp page(fake.opener(), std::move(context));
        ASSERT_TRUE(page.built());
        auto answer = page.call("plugin:shell|open", Json{{"path", "https://example.com"}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "opening targets is disabled by the shell configuration");
        EXPECT_TRUE(fake.opened->empty());
    }
}

TEST(ShellPlugin, AnOpenSettingThatIsNotABooleanStopsTheBuild) {
    auto context =
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider());
    // A string where a boolean belongs makes the build fail, so built() is false.
    context.config.plugins["shell"] = Json{{"open", ".*"}};
    PageApp page(nullptr, std::move(context));
    EXPECT_FALSE(page.built());
}

// The bundled shell plugin hands the target, as one argument, to whatever xdg-open is on the
// PATH; here a script that only writes down what it was given. PATH holds nothing else, so no
// real opener can be reached, and the script uses shell built-ins only.
TEST(ShellPlugin, BundledOpenerRunsXdgOpenWithTheTarget) {
    // The directory name carries the process id, so concurrent test processes do not collide.
    const auto dir =
        std::filesystem::temp_directory_path() / ("orvanta-xdg-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto out = dir / "opened";
    const auto done = dir / "done";
    // The script writes the argument count and the first argument as "$#|$1", then creates the
    // done file. Seeing "1|" followed by the target proves it arrived as one argument, unchanged.
    orvanta_test::write_script(dir / "xdg-open", "printf '%s|%s' \"$#\" \"$1\" > \"" +
                                                     out.string() + "\"\n: > \"" +
                                                     done.string() + "\"\n",
                               0700);
    // PATH is replaced for the rest of the process and is not restored.
    setenv("PATH", dir.c_str(), 1);

    framework::Builder builder;
    builder.plugin(framework::plugins::shell());
    orvanta_test::HeadlessApp app(
        std::move(builder),
        tolvi_desktop_lib::build_app_context(tolvi_desktop_lib::make_embedded_asset_provider()));
    ASSERT_TRUE(app.app.has_value());
    // Spaces, $(...) and quotes in the target would be split or expanded if it passed through a
    // shell.
    const std::string target = "https://example.com/a b?c=$(id)&d='e'";
    auto answer = app.backend->invoke_sync("plugin:shell|open", Json{{"path", target}});
    ASSERT_TRUE(answer.has_value());
    // The outer optional means an answer arrived, and the inner result means the open succeeded.
    ASSERT_TRUE(answer->has_value()) << answer->error();

    // The page is answered once xdg-open has started, not when it ends.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The done file is polled every 10 ms for up to 60 seconds.
    while (!std::filesystem::exists(done) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(done)) << "xdg-open never ran";
    std::ifstream in(out);
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(seen, "1|" + target);
    // The directory is removed only when the assertions above pass.
    std::filesystem::remove_all(dir);
}

}  // namespace
