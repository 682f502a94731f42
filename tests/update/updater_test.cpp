#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "update_fixture.hpp"

namespace {

using framework::Json;
using update_test::manifest;
using update_test::UpdateFixture;

constexpr std::string_view kRelease = "\x7f" "ELF new program";

class Updater : public UpdateFixture {
protected:
    // The application's updater; its plugin is configured with `config`.
    std::expected<framework::updater::Updater, std::string> updater_with(
        std::optional<Json> config, framework::updater::UpdaterOptions options = {}) {
        framework::Builder builder;
        builder.plugin(framework::plugins::updater(std::move(options)));
        app = std::make_unique<orvanta_test::HeadlessApp>(std::move(builder),
                                                          update_test::context_with(config));
        return framework::updater::updater_for(app->handle());
    }

    void serve_release(std::string path = "/release") {
        server.server().Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(std::string(kRelease), "application/octet-stream");
        });
    }

    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        requests.push_back(req.path + " " + req.get_header_value("Accept") + " " +
                           req.get_header_value("User-Agent"));
    }

    std::unique_ptr<orvanta_test::HeadlessApp> app;
    std::mutex mutex;
    std::vector<std::string> requests;
};

TEST_F(Updater, IsObtainedOnlyWithAUsableConfiguration) {
    const std::string pubkey = key.pubkey_setting();
    const std::string endpoint = server.url(update_test::kManifestPath);
    const std::pair<std::optional<Json>, const char*> cases[] = {
        {std::nullopt, "the updater plugin has no configuration"},
        {Json(nullptr), "the updater plugin has no configuration"},
        {Json{{"pubkey", pubkey}}, "the updater configuration has no endpoints"},
        {Json{{"endpoints", Json::array()}, {"pubkey", pubkey}},
         "the updater configuration has no endpoints"},
        {Json{{"endpoints", {"http://127.0.0.1/updates/latest.json"}}, {"pubkey", pubkey}},
         "the update endpoint is not HTTPS: http://127.0.0.1/updates/latest.json"},
        {Json{{"endpoints", {7}}, {"pubkey", pubkey}}, "an update endpoint is not a string: 7"},
        {Json{{"endpoints", {endpoint}}}, "the updater configuration has no public key"},
        {Json{{"endpoints", {endpoint}}, {"pubkey", "c2VjcmV0"}},
         "the updater's public key is unusable: the public key is not a minisign public-key file"},
    };
    for (const auto& [config, error] : cases) {
        auto updater = updater_with(config);
        ASSERT_FALSE(updater.has_value()) << error;
        EXPECT_EQ(updater.error(), error);
    }
    EXPECT_TRUE(updater_with(updater_config()).has_value());

    // An application built without the plugin has no updater to give.
    orvanta_test::HeadlessApp bare({}, update_test::context_with(updater_config()));
    auto none = framework::updater::updater_for(bare.handle());
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "the updater plugin is not registered");
}

TEST_F(Updater, ChecksDownloadsAndVerifiesANewerRelease) {
    const auto signature = key.sign(kRelease).encoded();
    server.server().Get(update_test::kManifestPath, [&](const httplib::Request& req,
                                                         httplib::Response& res) {
        record(req);
        res.set_content(
            manifest("3.1.0", server.url("/release"), signature, {{"channel", "beta"}}).dump(),
            "application/json");
    });
    serve_release();
    server.start();
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value()) << updater.error();

    auto release = updater->check();
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "3.1.0");
    EXPECT_EQ((*release)->notes, "Faster start");
    EXPECT_EQ((*release)->pub_date, "2025-03-01T09:00:00Z");
    EXPECT_EQ((*release)->target, "linux-x86_64");
    EXPECT_EQ((*release)->download_url, server.url("/release"));
    EXPECT_EQ((*release)->raw_json.at("channel"), "beta");

    std::uint64_t reported = 0;
    std::optional<std::uint64_t> announced;
    int finished = 0;
    auto bytes = updater->download(
        **release,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            EXPECT_EQ(finished, 0);
            reported += length;
            announced = total;
        },
        [&] { ++finished; });
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), kRelease);
    EXPECT_EQ(reported, kRelease.size());
    EXPECT_EQ(announced, kRelease.size());
    EXPECT_EQ(finished, 1);

    const std::string agent = "orvanta-updater/1.0";
    EXPECT_EQ(requests, (std::vector<std::string>{
                            std::string(update_test::kManifestPath) + " application/json " + agent,
                            "/release application/octet-stream " + agent}));
}

TEST_F(Updater, OffersNothingThatIsNotNewer) {
    std::string served;
    server.server().Get(update_test::kManifestPath,
                        [&](const httplib::Request&, httplib::Response& res) {
                            std::lock_guard lock(mutex);
                            res.set_content(served, "application/json");
                        });
    server.start();
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value());
    for (const char* version : {"3.0.8", "3.0.8+rebuilt", "3.0.7", "3.0.8-rc.1"}) {
        {
            std::lock_guard lock(mutex);
            served = manifest(version, server.url("/release"), "unused").dump();
        }
        auto release = updater->check();
        ASSERT_TRUE(release.has_value()) << version << ": " << release.error();
        EXPECT_FALSE(release->has_value()) << version;
    }
}

TEST_F(Updater, RefusesEverythingButHttps) {
    update_test::HttpServer plain;
    const auto signature = key.sign(kRelease).encoded();
    const std::string plain_manifest =
        manifest("3.1.0", server.url("/release"), signature).dump();
    plain.server().Get(update_test::kManifestPath,
                       [&](const httplib::Request&, httplib::Response& res) {
                           res.set_content(plain_manifest, "application/json");
                       });
    plain.server().Get("/release", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(kRelease), "application/octet-stream");
    });
    plain.start();
    server.server().Get("/to-plain-manifest", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url(update_test::kManifestPath));
    });
    server.server().Get("/http-download", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(manifest("3.1.0", plain.url("/release"), signature).dump(),
                        "application/json");
    });
    server.server().Get("/to-plain-release", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(plain.url("/release"));
    });
    server.start();

    const auto with_endpoint = [&](const std::string& path) {
        return updater_with(
            Json{{"endpoints", {server.url(path)}}, {"pubkey", key.pubkey_setting()}});
    };
    // A manifest reached through a redirect to plain HTTP is not read.
    auto redirected = with_endpoint("/to-plain-manifest");
    ASSERT_TRUE(redirected.has_value());
    EXPECT_FALSE(redirected->check().has_value());

    // A release whose download URL is plain HTTP is not offered.
    auto plain_release = with_endpoint("/http-download");
    ASSERT_TRUE(plain_release.has_value());
    auto checked = plain_release->check();
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(),
              "the release's download URL is not HTTPS: " + plain.url("/release"));

    // A download redirected to plain HTTP delivers nothing.
    framework::updater::Release release;
    release.version = "3.1.0";
    release.download_url = server.url("/to-plain-release");
    release.signature = signature;
    std::size_t chunks = 0;
    auto bytes = redirected->download(
        release, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [] {});
    EXPECT_FALSE(bytes.has_value());
    EXPECT_EQ(chunks, 0u);
}

TEST_F(Updater, RefusesAServerItCannotVerify) {
    serve_manifest(manifest("3.1.0", server.url("/release"), key.sign(kRelease).encoded()));
    server.start();
    ::unsetenv("SSL_CERT_FILE");
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value());
    auto release = updater->check();
    ASSERT_FALSE(release.has_value());
    EXPECT_NE(release.error().find("certificate"), std::string::npos) << release.error();
}

TEST_F(Updater, LaterEndpointStandsInForOneThatIsDown) {
    serve_manifest(manifest("3.1.0", server.url("/release"), key.sign(kRelease).encoded()));
    server.start();
    const std::string down =
        "https://127.0.0.1:" + std::to_string(update_test::closed_port()) + "/updates/latest.json";
    auto updater = updater_with(Json{{"endpoints", {down, server.url(update_test::kManifestPath)}},
                                     {"pubkey", key.pubkey_setting()}});
    ASSERT_TRUE(updater.has_value());
    auto release = updater->check();
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, "3.1.0");
}

TEST_F(Updater, InstallReplacesTheProgramInOneRename) {
    const auto program = dir.path() / "bin" / "tolvi_desktop";
    std::filesystem::create_directories(program.parent_path());
    { std::ofstream(program) << "old program"; }
    struct stat before {};
    ASSERT_EQ(::stat(program.c_str(), &before), 0);

    auto updater = updater_with(updater_config(), {.install_path = program});
    ASSERT_TRUE(updater.has_value());
    const std::vector<std::uint8_t> bytes(kRelease.begin(), kRelease.end());
    auto installed = updater->install(bytes);
    ASSERT_TRUE(installed.has_value()) << installed.error();

    EXPECT_EQ(update_test::read_file(program), kRelease);
    struct stat after {};
    ASSERT_EQ(::stat(program.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0755u);
    // A new file took the old one's place: a running program keeps its own until it restarts.
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()),
                            std::filesystem::directory_iterator()),
              1);

    auto nowhere = updater_with(updater_config(), {.install_path = dir.path() / "missing" / "p"});
    ASSERT_TRUE(nowhere.has_value());
    auto failed = nowhere->install(bytes);
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("cannot install the update: ")) << failed.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(SemVerOrder, FollowsReleasePrecedence) {
    const char* ascending[] = {"1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta",
                               "1.0.0-beta",       "1.0.0-beta.2",  "1.0.0-beta.11",
                               "1.0.0-rc.1",       "1.0.0",         "1.0.1",
                               "1.2.0",            "1.10.0",        "2.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        const auto lower = framework::SemVer::parse(ascending[i]);
        const auto higher = framework::SemVer::parse(ascending[i + 1]);
        ASSERT_TRUE(lower && higher) << ascending[i];
        EXPECT_LT(*lower, *higher) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(*higher, *lower) << ascending[i + 1] << " > " << ascending[i];
    }
    const auto built = *framework::SemVer::parse("3.0.8+build.5");
    const auto plain = *framework::SemVer::parse("3.0.8");
    EXPECT_TRUE(std::is_eq(built <=> plain));
    EXPECT_NE(built, plain);
}

}  // namespace
