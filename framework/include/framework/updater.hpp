#pragma once

// The updater plugin: asks the configured update server for a newer release, downloads it,
// checks its minisign signature against the configured key and installs it. Pages get none of
// its commands; the host drives it through updater_for().
//
// Configuration (the plugin's entry "updater"): {"endpoints": ["https://…"], "pubkey": "<base64
// of a minisign public-key file>"}. The standard OpenSSL variable SSL_CERT_FILE, when set,
// names the CA bundle the updater trusts instead of the system's.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/config.hpp"
#include "framework/json.hpp"
#include "framework/plugin.hpp"
#include "platform/file.hpp"

namespace framework {
class AppHandle;
}

namespace framework::updater {

// The largest release the updater downloads, and the largest manifest it reads.
inline constexpr std::uint64_t kMaxReleaseSize = std::uint64_t{1} << 30;  // 1 GiB
inline constexpr std::uint64_t kMaxManifestSize = std::uint64_t{1} << 20;  // 1 MiB

struct UpdaterOptions {
    // The program file a release replaces; none: the running executable.
    std::optional<std::filesystem::path> install_path;
    std::uint64_t max_release_size = kMaxReleaseSize;
};

// A release newer than the running program, as the update server describes it.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string target;  // the manifest's platform key, "<os>-<arch>"
    std::string download_url;
    std::string signature;  // base64 of the release's .minisig text
    Json raw_json;          // the whole manifest, members the updater does not read included
};

// Called for each piece of the download with its length and the length the server announced.
using ChunkCallback =
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// Called once the whole body has arrived, before its signature is checked.
using FinishCallback = std::function<void()>;

// A downloaded release whose signature holds, in a temporary file beside the program it is to
// replace; the file is removed again unless it is installed.
class DownloadedRelease {
public:
    const std::filesystem::path& path() const { return file_.path(); }
    std::uint64_t size() const { return size_; }

private:
    friend class Updater;
    DownloadedRelease(platform::file::Writer file, std::uint64_t size)
        : file_(std::move(file)), size_(size) {}

    platform::file::Writer file_;  // empty once installed or moved from
    std::uint64_t size_ = 0;
};

class Updater {
public:
    // Asks each endpoint in turn; none when the server offers nothing newer for this platform.
    std::expected<std::optional<Release>, std::string> check() const;
    // Streams the release into a temporary file beside the program, hashing it as it arrives,
    // and hands the file over only when its signature holds. Refuses before any request when
    // this user cannot replace the program (a program installed by a package).
    std::expected<DownloadedRelease, std::string> download(const Release& release,
                                                           const ChunkCallback& on_chunk,
                                                           const FinishCallback& on_finish) const;
    // Replaces the program file with the release in one rename; the new file keeps the old
    // one's permission bits.
    std::expected<void, std::string> install(DownloadedRelease release) const;

    const SemVer& current_version() const;

    struct Settings;
    explicit Updater(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}

private:
    std::shared_ptr<const Settings> settings_;
};

// An updater for the application's updater plugin and its configuration; fails when the plugin
// is not registered or its configuration is missing or unusable.
std::expected<Updater, std::string> updater_for(const AppHandle& app);

// The build target, as the manifest's platform keys name it: "linux", "macos", "windows" and
// "x86_64", "aarch64", …
std::string_view target_os();
std::string_view target_arch();

}  // namespace framework::updater

namespace framework::plugins {

// The updater plugin with other options than the running program's defaults.
std::unique_ptr<Plugin> updater(framework::updater::UpdaterOptions options);

}  // namespace framework::plugins
