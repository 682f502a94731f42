/*
 * Exercises the updater plugin against the fixture's loopback HTTPS server. It covers obtaining an
 * Updater from a configured app, check reading and validating the manifest, download streaming and
 * verifying a release, and install putting it in place. Each test registers httplib handlers
 * before server.start(), builds a fresh headless app through updater_with, and then calls check,
 * download and install in that order as needed. Handlers run on server threads, so the requests,
 * served and asked values they share with the test body are guarded by the fixture's mutex. Error
 * texts are compared exactly or by fragment, so their wording is part of what is tested.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "update_fixture.hpp"

namespace {

using framework::Json;
using update_test::manifest;
using update_test::UpdateFixture;

// A release the application takes for an update.
const std::string kNewer = orvanta_test::newer_version();

// The literal is split because "\x7fELF" would read the E as part of the hex escape; the bytes are
// only served and compared, never run.
constexpr std::string_view kRelease = "\x7f" "ELF new program";

class Updater : public UpdateFixture {
protected:
    // The application's updater; its plugin is configured with `config`.
    std::expected<framework::updater::Updater, std::string> updater_with(
        std::optional<Json> config, framework::updater::UpdaterOptions options = {}) {
        // Builds a new headless app on every call, replacing the previous one, so each case starts
        // from its own configuration and options.
        framework::Builder builder;
        builder.plugin(framework::plugins::updater(std::move(options)));
        app = std::make_unique<orvanta_test::HeadlessApp>(std::move(builder),
                                                          update_test::context_with(config));
        // The configuration is checked here; its error strings are what
        // IsObtainedOnlyWithAUsableConfiguration expects.
        return framework::updater::updater_for(app->handle());
    }

    void serve_release(std::string path = "/release") {
        // The same body is served at whatever path is given, and each hit is recorded.
        server.server().Get(path, [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(std::string(kRelease), "application/octet-stream");
        });
    }

    // Called from server threads, hence the lock. Accept and User-Agent are kept to show which
    // headers each request carried.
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
    // Each row is otherwise usable, so its message pins down which check fired; the last row's
    // pubkey is a base64 text that is not a public-key file.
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
    // The same helper with the full configuration succeeds, showing that the failures came from
    // the rows' gaps.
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
        // The extra "channel" key is not a Release field; raw_json must still carry it.
        res.set_content(
            manifest(kNewer, server.url("/release"), signature, {{"channel", "beta"}}).dump(),
            "application/json");
    });
    serve_release();
    server.start();
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value()) << updater.error();

    auto release = updater->check();
    ASSERT_TRUE(release.has_value()) << release.error();
    // check returns an expected of an optional: the outer level holds failures, and the inner one
    // is empty when nothing newer is offered.
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, kNewer);
    EXPECT_EQ((*release)->notes, "Faster start");
    EXPECT_EQ((*release)->pub_date, "2025-03-01T09:00:00Z");
    EXPECT_EQ((*release)->target, "linux-x86_64");
    EXPECT_EQ((*release)->download_url, server.url("/release"));
    EXPECT_EQ((*release)->raw_json.at("channel"), "beta");

    std::uint64_t reported = 0;
    std::optional<std::uint64_t> announced;
    int finished = 0;
    // Progress gets each chunk's length and the announced total; finish must run exactly once, and
    // the EXPECT inside progress shows no chunk is reported after it.
    auto bytes = updater->download(
        **release,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
            EXPECT_EQ(finished, 0);
            reported += length;
            announced = total;
        },
        [&] { ++finished; });
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(update_test::read_file(bytes->path()), kRelease);
    EXPECT_EQ(bytes->size(), kRelease.size());
    EXPECT_EQ(reported, kRelease.size());
    // The announced total equals the body size, so it comes from the response's declared length.
    EXPECT_EQ(announced, kRelease.size());
    EXPECT_EQ(finished, 1);

    // Both requests carry the same User-Agent; Accept differs between the manifest and the
    // release.
    const std::string agent = "orvanta-updater/1.0";
    EXPECT_EQ(requests, (std::vector<std::string>{
                            std::string(update_test::kManifestPath) + " application/json " + agent,
                            "/release application/octet-stream " + agent}));
}

TEST_F(Updater, OffersNothingThatIsNotNewer) {
    std::string served;
    server.server().Get(update_test::kManifestPath,
                        [&](const httplib::Request&, httplib::Response& res) {
                            // Locked because the loop below rewrites served between checks while
                            // server threads read it.
                            std::lock_guard lock(mutex);
                            res.set_content(served, "application/json");
                        });
    server.start();
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value());
    const std::string& current = orvanta_test::kAppVersion;
    // The same version, the same version with build metadata, an older one, and a pre-release of
    // the current one all rank at or below the current version, so check gives an empty optional,
    // not an error.
    for (const std::string& version :
         {current, current + "+rebuilt", orvanta_test::older_version(), current + "-rc.1"}) {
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
        manifest(kNewer, server.url("/release"), signature).dump();
    // The plain server holds a working manifest and release. The HTTPS server only points at them,
    // by redirect or by URL, so each route that ends in plain HTTP is tried.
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
        res.set_content(manifest(kNewer, plain.url("/release"), signature).dump(),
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
    // Only the failure is checked here, not its message.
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
    release.version = kNewer;
    release.download_url = server.url("/to-plain-release");
    release.signature = signature;
    std::size_t chunks = 0;
    // The download URL itself is HTTPS; only the redirect it answers with leads to plain HTTP.
    auto bytes = redirected->download(
        release, [&](std::size_t, std::optional<std::uint64_t>) { ++chunks; }, [] {});
    EXPECT_FALSE(bytes.has_value());
    // No progress call means no byte of the plain response was passed on.
    EXPECT_EQ(chunks, 0u);
}

TEST_F(Updater, RefusesAServerItCannotVerify) {
    serve_manifest(manifest(kNewer, server.url("/release"), key.sign(kRelease).encoded()));
    // Unset after SetUp set it and the server started, so the self-signed loopback certificate is
    // untrusted and check must fail on it.
    server.start();
    ::unsetenv("SSL_CERT_FILE");
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value());
    auto release = updater->check();
    ASSERT_FALSE(release.has_value());
    EXPECT_NE(release.error().find("certificate"), std::string::npos) << release.error();
}

TEST_F(Updater, LaterEndpointStandsInForOneThatIsDown) {
    serve_manifest(manifest(kNewer, server.url("/release"), key.sign(kRelease).encoded()));
    server.start();
    // The first endpoint uses a port from free_loopback_port, where nothing in this test listens,
    // so check must go on to the second endpoint.
    const std::string down =
        "https://127.0.0.1:" + std::to_string(orvanta_test::free_loopback_port()) +
        "/updates/latest.json";
    auto updater = updater_with(Json{{"endpoints", {down, server.url(update_test::kManifestPath)}},
                                     {"pubkey", key.pubkey_setting()}});
    ASSERT_TRUE(updater.has_value());
    auto release = updater->check();
    ASSERT_TRUE(release.has_value()) << release.error();
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ((*release)->version, kNewer);
}

TEST_F(Updater, InstallReplacesTheProgramInOneRenameKeepingItsMode) {
    const auto program = dir.path() / "bin" / "tolvi_desktop";
    std::filesystem::create_directories(program.parent_path());
    serve_release();
    server.start();
    framework::updater::Release release;
    release.version = kNewer;
    release.download_url = server.url("/release");
    // Both kinds of minisign signature: over the file's hash, and over the whole file.
    const struct {
        update_test::Algorithm algorithm;
        mode_t mode;
    } cases[] = {{update_test::Algorithm::Prehashed, 0750},
                 {update_test::Algorithm::Pure, 0755},
                 {update_test::Algorithm::Prehashed, 0700}};
    for (const auto& c : cases) {
        { std::ofstream(program) << "old program"; }
        ASSERT_EQ(::chmod(program.c_str(), c.mode), 0);
        struct stat before {};
        ASSERT_EQ(::stat(program.c_str(), &before), 0);
        release.signature = key.sign(kRelease, c.algorithm).encoded();

        // install_path sets where the program is taken to live, so the test never touches its own
        // binary.
        auto updater = updater_with(updater_config(), {.install_path = program});
        ASSERT_TRUE(updater.has_value());
        auto downloaded = updater->download(release, {}, {});
        ASSERT_TRUE(downloaded.has_value()) << downloaded.error();
        auto installed = updater->install(std::move(*downloaded));
        ASSERT_TRUE(installed.has_value()) << installed.error();

        EXPECT_EQ(update_test::read_file(program), kRelease);
        struct stat after {};
        ASSERT_EQ(::stat(program.c_str(), &after), 0);
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
        // of st_mode.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        // A new file took the old one's place: a running program keeps its own until it
        // restarts.
        EXPECT_NE(after.st_ino, before.st_ino);
        // Exactly one entry remains, so no temporary download file is left beside the program.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(program.parent_path()),
                                std::filesystem::directory_iterator()),
                  1);
    }

    // An unusable install path is reported by download itself, with the install prefix, and
    // download does not create the missing directory.
    auto nowhere = updater_with(updater_config(), {.install_path = dir.path() / "missing" / "p"});
    ASSERT_TRUE(nowhere.has_value());
    auto failed = nowhere->download(release, {}, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("cannot install the update: ")) << failed.error();
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST_F(Updater, StreamsTheReleaseIntoAFileBesideTheProgramAndKeepsNoneUnverified) {
    const auto program = dir.path() / "bin" / "tolvi_desktop";
    std::filesystem::create_directories(program.parent_path());
    { std::ofstream(program) << "old program"; }
    // 256 KiB is under the 512 KiB bound, so the whole body arrives and only the signature check
    // refuses it.
    const std::string big(256 * 1024, 'r');
    server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    // A release that never ends.
    server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream",
                                         [](size_t, httplib::DataSink& sink) {
                                             const std::string piece(16 * 1024, 'x');
                                             return sink.write(piece.data(), piece.size());
                                         });
    });
    server.start();
    const auto files_beside = [&] {
        std::vector<std::pair<std::string, std::uintmax_t>> files;
        for (const auto& e : std::filesystem::directory_iterator(program.parent_path())) {
            if (e.path() != program) files.emplace_back(e.path().filename(), e.file_size());
        }
        return files;
    };

    auto updater = updater_with(updater_config(),
                                {.install_path = program, .max_release_size = 512 * 1024});
    ASSERT_TRUE(updater.has_value());
    framework::updater::Release release;
    release.version = kNewer;
    release.download_url = server.url("/big");
    // Signed over other bytes, so verification fails only after the full download.
    release.signature = key.sign("another release").encoded();
    // While the body arrives it is on disk beside the program, as much of it as has come.
    std::uint64_t received = 0;
    std::vector<std::pair<std::string, std::uintmax_t>> seen;
    auto refused = updater->download(
        release,
        [&](std::size_t length, std::optional<std::uint64_t>) {
            received += length;
            // Snapshot taken from the progress callback, to see the partial file on disk while the
            // download runs.
            seen = files_beside();
        },
        {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              "the release's signature is not valid: the signature does not match the "
              "downloaded file");
    ASSERT_EQ(seen.size(), 1u);
    // A dot file named after the program, in its directory, so it can be renamed over the program
    // without leaving that filesystem.
    EXPECT_TRUE(seen[0].first.starts_with(".tolvi_desktop.update-")) << seen[0].first;
    // By the last progress call the file held every byte reported so far.
    EXPECT_EQ(seen[0].second, received);
    EXPECT_EQ(received, big.size());
    // After the refusal the unverified file is gone.
    EXPECT_TRUE(files_beside().empty());

    // A release above the bound is given up while it arrives.
    release.download_url = server.url("/endless");
    // The endless handler sends 16 KiB pieces forever; max_release_size of 512 * 1024 = 524288
    // bytes ends the download, as the message states.
    auto endless = updater->download(release, {}, {});
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), "the download failed: the release is larger than 524288 bytes");
    EXPECT_TRUE(files_beside().empty());
    EXPECT_EQ(update_test::read_file(program), "old program");
}

TEST_F(Updater, RefusesAManifestItCannotTrust) {
    std::string served;
    server.server().Get(update_test::kManifestPath,
                        [&](const httplib::Request&, httplib::Response& res) {
                            std::lock_guard lock(mutex);
                            res.set_content(served, "application/json");
                        });
    server.server().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
            // Opens an array and then sends spaces forever, so the body never completes as JSON
            // and only the size limit can end the read.
            const std::string piece = "[" + std::string(16 * 1024, ' ');
            return sink.write(piece.data(), piece.size());
        });
    });
    server.start();
    const std::string endpoint = server.url(update_test::kManifestPath);
    const std::string good = manifest(kNewer, server.url("/release"), "unused").dump();
    // Keeps the tail of a valid manifest from the platforms key onward, so the first row can put
    // its own version pairs in front and still close the object.
    const std::string platforms = good.substr(good.find("\"platforms\""));
    // The first two rows show duplicate keys are refused at the top level and inside nested
    // objects. The version rows check SemVer rules: no empty identifier, no leading zero in a
    // numeric pre-release identifier, no "+" in build metadata.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":"3.1.0","version":"3.0.1",)" + platforms,
         "the update manifest from " + endpoint + " has the key \"version\" twice in one object"},
        {R"({"version":"3.1.0","platforms":{"linux-x86_64":{"url":"https://a/","url":"https://b/",)"
         R"("signature":"s"}}})",
         "the update manifest from " + endpoint + " has the key \"url\" twice in one object"},
        {manifest("3.0.9-rc..1", "https://a/", "s").dump(),
         "the update manifest's version \"3.0.9-rc..1\" is invalid: empty identifier in "
         "pre-release"},
        {manifest("3.0.9-rc.01", "https://a/", "s").dump(),
         "the update manifest's version \"3.0.9-rc.01\" is invalid: leading zero in "
         "pre-release identifier: 01"},
        {manifest("3.0.9+b+c", "https://a/", "s").dump(),
         "the update manifest's version \"3.0.9+b+c\" is invalid: invalid character in build "
         "metadata: b+c"},
    };
    auto updater = updater_with(updater_config());
    ASSERT_TRUE(updater.has_value());
    for (const auto& [body, error] : cases) {
        {
            std::lock_guard lock(mutex);
            served = body;
        }
        auto release = updater->check();
        ASSERT_FALSE(release.has_value()) << body;
        EXPECT_EQ(release.error(), error);
    }
    // Keys may repeat in different objects.
    {
        std::lock_guard lock(mutex);
        served = good;
    }
    auto fine = updater->check();
    ASSERT_TRUE(fine.has_value()) << fine.error();
    EXPECT_TRUE(fine->has_value());

    // A manifest that never ends is given up at the bound, not read into memory.
    auto endless = updater_with(
        Json{{"endpoints", {server.url("/endless")}}, {"pubkey", key.pubkey_setting()}});
    ASSERT_TRUE(endless.has_value());
    auto oversized = endless->check();
    ASSERT_FALSE(oversized.has_value());
    // The bound is 1048576 bytes, and the error names the endpoint that exceeded it.
    EXPECT_EQ(oversized.error(), "the update manifest from " + server.url("/endless") +
                                     " is larger than 1048576 bytes");
}

TEST_F(Updater, RefusesBeforeDownloadingWhenTheProgramIsNotTheUsers) {
    // A packaged program: owned by another user, in a folder this user cannot write.
    const auto bin = dir.path() / "usr-bin";
    const auto program = bin / "tolvi_desktop";
    std::filesystem::create_directories(bin);
    { std::ofstream(program) << "packaged program"; }
    // The scratch root stays traversable so the other user can reach the program; the program and
    // its folder lose every write bit.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(program.c_str(), 0555), 0);
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    int downloads = 0;
    server.server().Get("/release", [&](const httplib::Request&, httplib::Response& res) {
        ++downloads;
        res.set_content(std::string(kRelease), "application/octet-stream");
    });
    server.start();
    auto updater = updater_with(updater_config(), {.install_path = program});
    ASSERT_TRUE(updater.has_value());
    framework::updater::Release release;
    release.version = kNewer;
    release.download_url = server.url("/release");
    release.signature = key.sign(kRelease).encoded();

    // Files of root's are every user's to write for root, so the attempt is made as nobody.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Forking limits the change of user to the child; the result comes back as text through the
    // pipe.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Only a root child switches user, since root could write the file regardless of its mode;
        // a non-root run already lacks write access.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
        auto result = updater->download(release, {}, {});
        // _exit ends the child without running destructors, so the child never tears down the
        // parent's server, app or temporary directory.
        const std::string text = result ? "downloaded" : result.error();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string answer;
    char buffer[512];
    // Reads until the child's exit closes the last write end; the parent closed its own write end
    // first, or read would never see end of file.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, "cannot install the update: " + program.string() +
                          " is not writable by this user; a program installed by a package is "
                          "updated through the system's package manager");
    // The handler runs in the parent's server, so a zero count shows the child refused before
    // making any request for the release.
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(update_test::read_file(program), "packaged program");
    ::chmod(bin.c_str(), 0755);
}

TEST_F(Updater, CheckFollowsTheUsersProxySettings) {
    // A proxy that records what it is asked to reach and refuses it.
    update_test::HttpServer proxy;
    std::vector<std::string> asked;
    // A pre-routing handler sees every request, including CONNECT, and answers 403, so no tunnel
    // is ever opened.
    proxy.server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        asked.push_back(req.method + " " + req.target);
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
    proxy.start();
    // 0.0.0.0 is no loopback name, and a direct connection to it never leaves the machine.
    const std::string port = std::to_string(orvanta_test::free_loopback_port());
    const std::string endpoint = "https://0.0.0.0:" + port + "/updates/latest.json";
    ::setenv("https_proxy", proxy.url("").c_str(), 1);
    const struct {
        const char* no_proxy;
        std::vector<std::string> asked;
    } cases[] = {
        {nullptr, {"CONNECT 0.0.0.0:" + port}},
        {"0.0.0.0", {}},
        {"example.com,0.0.0.0", {}},
    };
    for (const auto& c : cases) {
        if (c.no_proxy) {
            ::setenv("NO_PROXY", c.no_proxy, 1);
        } else {
            ::unsetenv("NO_PROXY");
        }
        {
            std::lock_guard lock(mutex);
            asked.clear();
        }
        auto updater =
            updater_with(Json{{"endpoints", {endpoint}}, {"pubkey", key.pubkey_setting()}});
        ASSERT_TRUE(updater.has_value());
        auto release = updater->check();
        ASSERT_FALSE(release.has_value());
        std::lock_guard lock(mutex);
        EXPECT_EQ(asked, c.asked) << (c.no_proxy ? c.no_proxy : "no NO_PROXY");
        if (!c.asked.empty()) {
            // Through the proxy the error carries the proxy's 403; a direct attempt names the host
            // and port that refused.
            EXPECT_NE(release.error().find("403"), std::string::npos) << release.error();
        } else {
            EXPECT_NE(release.error().find("0.0.0.0 port " + port), std::string::npos)
                << release.error();
        }
    }
    ::unsetenv("https_proxy");
    ::unsetenv("NO_PROXY");
}

TEST(SemVerOrder, FollowsReleasePrecedence) {
    // Each neighbour pair must order strictly. The list covers numeric before alphanumeric
    // identifiers, numeric comparison of identifiers (beta.2 before beta.11), a release above its
    // pre-releases, and numeric components (1.2.0 before 1.10.0).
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
    // Build metadata does not affect precedence, so <=> reports equivalence, while == still tells
    // the two values apart.
    EXPECT_TRUE(std::is_eq(built <=> plain));
    EXPECT_NE(built, plain);
}

}  // namespace
