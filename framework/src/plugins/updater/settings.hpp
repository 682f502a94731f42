#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/updater.hpp"
#include "platform/http_client.hpp"
#include "plugins/updater/minisign.hpp"

namespace framework::updater {

// "orvanta-updater/1.0": the server can tell the updater's requests from a browser's.
inline constexpr std::string_view kUserAgent = "orvanta-updater/1.0";

// The program sets no time-outs of its own, so these are the updater's defaults. A manifest is
// small: an endpoint that has not answered it within this time is not going to.
inline constexpr std::chrono::seconds kCheckTimeout{30};
inline constexpr std::chrono::seconds kConnectTimeout{30};
// A release may take long on a slow line, so its download has no overall limit; one that
// stalls is given up instead of leaving the install pending for ever.
inline constexpr platform::http::ClientOptions::LowSpeedLimit kStalledDownload{
    .bytes_per_second = 1, .period = std::chrono::seconds(60)};

struct Updater::Settings {
    std::vector<std::string> endpoints;
    minisign::PublicKey key;
    SemVer current_version;
    std::optional<std::filesystem::path> install_path;
    std::uint64_t max_release_size = kMaxReleaseSize;
    platform::http::Client client;
};

// "<os>-<arch>" of the build target.
std::string target_key();

// The program file a release replaces: the configured one, else the running executable.
std::expected<std::filesystem::path, std::string> program_path(
    const std::optional<std::filesystem::path>& configured);
// "cannot install the update: <step>: <system error>"
std::string install_failure(std::string_view step, int error);

}  // namespace framework::updater
