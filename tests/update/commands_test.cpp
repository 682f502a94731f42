/*
 * Tests the check_for_update and install_update commands on a headless application, run against a
 * local server that serves an update manifest and a release download. SetUp registers the server's
 * handlers once. Those handlers read the fixture's manifest_body, manifest_status and shape under
 * one mutex, because the server thread reads them while the test thread changes them through
 * offer() or a direct assignment. Each test sets that state and starts the server, then builds one
 * or more applications with make_app(). It checks the command answer, the lines in
 * update-runtime.log, the emitted events and the file at program. A successful install ends the
 * event loop by restarting, so those tests run the loop on a thread and never get an answer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <regex>
#include <sstream>

#include "dispatcher.hpp"
#include "support/scratch.hpp"
#include "testing/log_capture.hpp"
#include "update_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using framework::Json;
using framework::headless::HeadlessBackend;
using orvanta_test::kAppVersion;
using update_test::manifest;

// A release the application takes for an update.
const std::string kNewer = orvanta_test::newer_version();

// The bytes /release serves. The successful cases sign exactly these bytes, so any change here
// also changes the sizes and percentages that the progress checks derive from it.
constexpr std::string_view kRelease = "\x7f" "ELF the next program, long enough to come in pieces";
// The content of program before any install; tests that refuse an install expect to find it
// unchanged.
constexpr const char* kOldProgram = "old program";

// One parsed log line, holding the bracketed event name and the rest of the line; the defaulted ==
// and the << operator let EXPECT_EQ compare and print whole vectors of entries.
struct LogEntry {
    std::string event;
    std::string details;
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
    friend std::ostream& operator<<(std::ostream& out, const LogEntry& e) {
        return out << "[" << e.event << "] " << e.details;
    }
};

// How the download is answered.
struct DownloadShape {
    std::optional<std::string> content_length;  // the header as sent; none: not sent
    // When false, the body goes out whole with set_content and content_length is not used.
    bool chunked = false;
};

class UpdateCommands : public update_test::UpdateFixture {
protected:
    // Points the application's configuration directory, and with it update-runtime.log, into the
    // scratch directory. It also writes the old program with mode 0755, which the install test
    // later expects to find unchanged on the new file.
    void SetUp() override {
        UpdateFixture::SetUp();
        std::filesystem::create_directories(config_dir);
        ::setenv("TOLVI_CONFIG_DIR", config_dir.c_str(), 1);
        std::filesystem::create_directories(program.parent_path());
        orvanta_test::write_file(program, kOldProgram, 0755);
        // Routes are registered here but served only after a test calls server.start(), so a test
        // can still add its own routes, as the failed-check test does.
        server.server().Get(update_test::kManifestPath,
                            [this](const httplib::Request&, httplib::Response& res) {
                                std::lock_guard lock(mutex);
                                res.status = manifest_status;
                                res.set_content(manifest_body, "application/json");
                            });
        server.server().Get("/release", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex);
            answer_download(res);
        });
    }

    // Unchunked, httplib sends the whole body with its own length. Chunked, the body goes out in
    // two writes, the first holding size/2 bytes, and the Content-Length header is set only when
    // the shape names one, with whatever text it holds. This lets the announced length disagree
    // with the bytes actually sent.
    void answer_download(httplib::Response& res) {
        const std::string body(kRelease);
        if (!shape.chunked) return res.set_content(body, "application/octet-stream");
        if (shape.content_length) res.set_header("Content-Length", *shape.content_length);
        res.set_chunked_content_provider("application/octet-stream",
                                         [body](size_t, httplib::DataSink& sink) {
                                             const auto half = body.size() / 2;
                                             sink.write(body.data(), half);
                                             sink.write(body.data() + half, body.size() - half);
                                             sink.done();
                                             return true;
                                         });
    }

    // The manifest always points its download at this server's /release, and the status is reset
    // to 200.
    void offer(const std::string& version, const std::string& signature,
               Json extra = Json::object()) {
        std::lock_guard lock(mutex);
        manifest_body = manifest(version, server.url("/release"), signature, extra).dump();
        manifest_status = 200;
    }

    // A fresh application whose updater plugin has `config` and installs to `program`.
    HeadlessBackend& make_app(std::optional<Json> config = std::nullopt) {
        framework::Builder builder;
        builder.plugin(framework::plugins::updater({.install_path = program}));
        builder.invoke_handler(tolvi_desktop_lib::invoke_dispatcher);
        app = std::make_unique<orvanta_test::HeadlessApp>(
            std::move(builder), update_test::context_with(config ? *config : updater_config()));
        return *app->backend;
    }

    // Returns "no answer" when invoke_sync yields nothing, which is why rejection tests also
    // assert that the error differs from that text.
    framework::InvokeResult call(const std::string& command) {
        auto answer = app->backend->invoke_sync(command);
        if (!answer) return std::unexpected("no answer");
        return *answer;
    }

    // Runs the event loop until the install ends it by restarting the application.
    bool runs_until_restart() {
        std::promise<void> ended;
        auto loop_ended = ended.get_future();
        // The loop runs on its own thread because run() returns only when the application quits. A
        // successful install quits it by restarting.
        std::thread loop([&] {
            app->backend->run();
            ended.set_value();
        });
        const bool quit = loop_ended.wait_for(60s) == std::future_status::ready;
        // After 60 seconds the loop is stopped with quit(1), so join() cannot hang, and false
        // reports that no restart came.
        if (!quit) app->backend->quit(1);
        loop.join();
        return quit;
    }

    // Each line must have the form of a millisecond timestamp, then [update], then [event], then
    // the details; any other line fails the test.
    std::vector<LogEntry> log_entries() const {
        std::vector<LogEntry> entries;
        std::istringstream lines(update_test::read_file(config_dir / "update-runtime.log"));
        const std::regex form(
            R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[update\] \[(\w+)\] (.*))");
        for (std::string line; std::getline(lines, line);) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(line, m, form)) << line;
            entries.push_back({m[1], m[2]});
        }
        return entries;
    }

    // Collects, in emission order, the payloads of every recorded event with this exact name.
    std::vector<Json> payloads(std::string_view event) const {
        std::vector<Json> out;
        for (const auto& e : app->backend->events()) {
            if (e.event == event) out.push_back(e.payload);
        }
        return out;
    }

    std::string endpoint() const { return server.url(update_test::kManifestPath); }

    const std::filesystem::path config_dir = dir.path() / "config";
    // The updater installs to this path, so an install replaces only a file inside the scratch
    // directory.
    const std::filesystem::path program = dir.path() / "install" / "tolvi_desktop";
    std::mutex mutex;
    std::string manifest_body = "{}";
    int manifest_status = 200;
    DownloadShape shape;
    std::unique_ptr<orvanta_test::HeadlessApp> app;
};

// The manifest offers the running version itself, so no update is available and every release
// field comes back null.
TEST_F(UpdateCommands, CheckWithoutANewerReleaseAnswersTheCurrentVersionOnly) {
    offer(kAppVersion, "unused");
    server.start();
    make_app();
    platform::logging::ScopedCapture capture;

    auto answer = call("check_for_update");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->dump(),
              R"({"available":false,"currentVersion":")" + kAppVersion +
                  R"(","latestVersion":null,)"
              R"("releaseNotes":null,"minimumSupportedVersion":null,"channel":null})");
    const auto entries = log_entries();
    EXPECT_EQ(entries,
              (std::vector<LogEntry>{
                  {"check_start",
                   "current=" + kAppVersion + " endpoint=" + endpoint() +
                       " platform=linux arch=x86_64"},
                  {"check", "no update (current " + kAppVersion + ")"}}));

    // Each line is echoed to the host's log target as it stands in the file.
    const auto lines = update_test::read_file(config_dir / "update-runtime.log");
    // Each echo is "[update-telemetry] " followed by one file line without its newline. The check
    // rebuilds the file from the two echoes and compares it around the first newline.
    const auto echoes = capture.sink().matching("[update-telemetry] ");
    ASSERT_EQ(echoes.size(), 2u);
    EXPECT_EQ(echoes[0].target, "tolvi_desktop_lib");
    EXPECT_EQ(echoes[0].level, spdlog::level::info);
    EXPECT_EQ(echoes[0].message + "\n" + echoes[1].message + "\n",
              "[update-telemetry] " + lines.substr(0, lines.find('\n') + 1) +
                  "[update-telemetry] " + lines.substr(lines.find('\n') + 1));
}

TEST_F(UpdateCommands, CheckDescribesANewerRelease) {
    server.start();
    // Extra manifest fields, and what the answer should report for them. A channel given as a
    // number and a minimum given as an array are both reported as null rather than rejected. Where
    // notes is not overridden, the answer carries "Faster start".
    const struct {
        Json extra;
        Json notes, minimum, channel;
    } cases[] = {
        {{{"minimumSupportedVersion", "3.0.0"}, {"channel", "stable"}}, "Faster start", "3.0.0",
         "stable"},
        {{{"channel", 5}}, "Faster start", nullptr, nullptr},
        {{{"notes", nullptr}, {"minimumSupportedVersion", {"3.0.0"}}}, nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        offer(kNewer, "unused", c.extra);
        make_app();
        auto answer = call("check_for_update");
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // OrderedJson keeps insertion order, so comparing the dumps also checks the order of the
        // answer's keys.
        const framework::OrderedJson expected{{"available", true},
                                              {"currentVersion", kAppVersion},
                                              {"latestVersion", kNewer},
                                              {"releaseNotes", c.notes},
                                              {"minimumSupportedVersion", c.minimum},
                                              {"channel", c.channel}};
        EXPECT_EQ(answer->dump(), expected.dump()) << c.extra.dump();
        EXPECT_EQ(log_entries().back(),
                  (LogEntry{"check", "update available: " + kAppVersion + " -> " + kNewer}));
    }
}

TEST_F(UpdateCommands, FailedChecksRejectWithTheUpdatersTextAndLogIt) {
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
    });
    server.server().Get("/garbage", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>maintenance</html>", "text/html");
    });
    server.start();
    const std::string pubkey = key.pubkey_setting();
    // Uses https on a port from free_loopback_port, where no server is started, so the request
    // fails before any manifest is read.
    const std::string down =
        "https://127.0.0.1:" + std::to_string(orvanta_test::free_loopback_port()) +
        "/updates/latest.json";
    const struct {
        const char* name;
        Json config;
        const char* prefix;
    } cases[] = {
        {"server down", {{"endpoints", {down}}, {"pubkey", pubkey}}, "manifest request error: "},
        {"404", {{"endpoints", {server.url("/missing")}}, {"pubkey", pubkey}},
         "manifest request error: "},
        {"not JSON", {{"endpoints", {server.url("/garbage")}}, {"pubkey", pubkey}},
         "manifest request error: "},
        {"bad pubkey", {{"endpoints", {endpoint()}}, {"pubkey", "bm90IGEga2V5"}},
         "updater init error: "},
    };
    // The log is removed before each case, so exactly two entries are expected: the start entry
    // and a check_failed entry. That entry carries the case's prefix followed by the same text the
    // page received.
    for (const auto& c : cases) {
        std::filesystem::remove(config_dir / "update-runtime.log");
        make_app(c.config);
        auto answer = call("check_for_update");
        ASSERT_FALSE(answer.has_value()) << c.name;
        EXPECT_NE(answer.error(), "no answer");
        const auto entries = log_entries();
        ASSERT_EQ(entries.size(), 2u) << c.name;
        EXPECT_EQ(entries[1], (LogEntry{"check_failed", c.prefix + answer.error()})) << c.name;
    }
}

// With nothing newer on offer, install answers false after two log entries, and no event is
// emitted.
TEST_F(UpdateCommands, InstallWithoutANewerReleaseAnswersFalse) {
    offer(kAppVersion, "unused");
    server.start();
    make_app();
    auto answer = call("install_update");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(log_entries(),
              (std::vector<LogEntry>{
                  {"install_start", "endpoint=" + endpoint() + " platform=linux arch=x86_64"},
                  {"check", "install requested but no update available"}}));
    EXPECT_TRUE(app->backend->events().empty());
}

TEST_F(UpdateCommands, InstallRefusesABadSignatureAndWritesNothing) {
    // The signature covers different bytes, so the download completes but verification fails.
    offer(kNewer, key.sign("some other program").encoded());
    server.start();
    make_app();
    auto answer = call("install_update");
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error(), "no answer");

    const auto entries = log_entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[entries.size() - 2],
              (LogEntry{"download_complete", "bytes=" + std::to_string(kRelease.size()) +
                                                 " expected=" + std::to_string(kRelease.size())}));
    EXPECT_EQ(entries.back(),
              (LogEntry{"install_failed", "verification/install error: " + answer.error()}));
    // Only "downloaded" is emitted. The old program stays, and the install directory still holds a
    // single entry, so nothing is left beside it.
    EXPECT_EQ(payloads("update://status"), std::vector<Json>{"downloaded"});
    EXPECT_EQ(update_test::read_file(program), kOldProgram);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(UpdateCommands, InstallsAVerifiedReleaseAndRestarts) {
    offer(kNewer, key.sign(kRelease).encoded());
    server.start();
    make_app();
    // invoke, not invoke_sync, because the restart ends the loop before the command answers; the
    // next check asserts that the answer never arrived.
    auto answer = app->backend->invoke("install_update");
    ASSERT_TRUE(runs_until_restart());
    EXPECT_NE(answer.wait_for(0s), std::future_status::ready);

    EXPECT_EQ(update_test::read_file(program), kRelease);
    struct stat installed {};
    ASSERT_EQ(::stat(program.c_str(), &installed), 0);
    EXPECT_EQ(installed.st_mode & 07777, 0755u);

    const auto progress = payloads("update://progress");
    ASSERT_FALSE(progress.empty());
    std::uint64_t previous = 0;
    // received must rise strictly with every event, and percent is received*100/total in integer
    // division; the last event must show all bytes at 100.
    for (const auto& p : progress) {
        EXPECT_EQ(p.at("total"), kRelease.size()) << p.dump();
        EXPECT_GT(p.at("received").get<std::uint64_t>(), previous) << p.dump();
        previous = p.at("received").get<std::uint64_t>();
        EXPECT_EQ(p.at("percent"), previous * 100 / kRelease.size()) << p.dump();
    }
    EXPECT_EQ(progress.back().dump(), Json({{"percent", 100},
                                            {"received", kRelease.size()},
                                            {"total", kRelease.size()}})
                                          .dump());
    EXPECT_EQ(payloads("update://status"), (std::vector<Json>{"downloaded", "restarting"}));
    const std::string size = std::to_string(kRelease.size());
    EXPECT_EQ(log_entries(),
              (std::vector<LogEntry>{
                  {"install_start", "endpoint=" + endpoint() + " platform=linux arch=x86_64"},
                  {"install", "downloading " + kNewer},
                  {"download_complete", "bytes=" + size + " expected=" + size},
                  {"verified_install", "signature verified and installed " + kNewer},
                  {"restart_requested", "restarting into " + kNewer}}));
}

TEST_F(UpdateCommands, ProgressFollowsTheAnnouncedLength) {
    const std::uint64_t size = kRelease.size();
    const struct {
        const char* name;
        DownloadShape shape;
        Json percent, total;  // of the last progress event
        std::uint64_t expected;
    } cases[] = {
        {"no length", {std::nullopt, true}, nullptr, nullptr, 0},
        {"length 0", {"0", true}, 0, 0, 0},
        {"fewer than sent", {"4", true}, size * 100 / 4, 4, 4},
    };
    offer(kNewer, key.sign(kRelease).encoded());
    server.start();
    for (const auto& c : cases) {
        {
            // Locked, because the server thread reads shape while it answers the download.
            std::lock_guard lock(mutex);
            shape = c.shape;
        }
        std::filesystem::remove(config_dir / "update-runtime.log");
        make_app();
        auto answer = app->backend->invoke("install_update");
        ASSERT_TRUE(runs_until_restart()) << c.name;
        const auto progress = payloads("update://progress");
        ASSERT_FALSE(progress.empty()) << c.name;
        for (const auto& p : progress) {
            EXPECT_EQ(p.at("total"), c.total) << c.name;
            EXPECT_EQ(p.at("percent").is_null(), c.percent.is_null()) << c.name;
        }
        EXPECT_EQ(progress.back().dump(),
                  Json({{"percent", c.percent}, {"received", size}, {"total", c.total}}).dump())
            << c.name;
        const auto entries = log_entries();
        EXPECT_NE(std::find(entries.begin(), entries.end(),
                            LogEntry{"download_complete", "bytes=" + std::to_string(size) +
                                                              " expected=" +
                                                              std::to_string(c.expected)}),
                  entries.end())
            << c.name;
    }
}

TEST_F(UpdateCommands, WithoutAConfigurationDirectoryNothingIsWritten) {
    offer(kAppVersion, "unused");
    server.start();
    // The variables are removed after the application is built, and the working directory moves to
    // an empty folder. Both commands still answer, and four echoes (two per command) reach the log
    // target.
    make_app();
    ::unsetenv("TOLVI_CONFIG_DIR");
    ::unsetenv("HOME");
    const auto cwd = dir.path() / "cwd";
    std::filesystem::create_directories(cwd);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    platform::logging::ScopedCapture capture;

    auto checked = call("check_for_update");
    ASSERT_TRUE(checked.has_value()) << checked.error();
    EXPECT_EQ(checked->at("available"), false);
    EXPECT_EQ(checked->at("currentVersion"), kAppVersion);
    auto installed = call("install_update");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, false);

    EXPECT_EQ(capture.sink().matching("[update-telemetry] ").size(), 4u);
    // No update-runtime.log may appear anywhere under the scratch directory, including the new
    // working directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename(), "update-runtime.log") << entry.path();
    }
}

}  // namespace
