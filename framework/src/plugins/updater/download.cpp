// Downloading a release into a file beside the program and checking its signature before
// anyone may use it.

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "plugins/updater/settings.hpp"

namespace framework::updater {
namespace {

// Whether this user may replace the program: the file itself and the folder the new one is
// renamed in. A program that a package installed belongs to the package manager.
std::expected<void, std::string> check_replaceable(const std::filesystem::path& program) {
    if (::access(program.c_str(), W_OK) == 0 &&
        ::access(program.parent_path().c_str(), W_OK | X_OK) == 0)
        return {};
    const int error = errno;
    if (error == ENOENT) return std::unexpected(install_failure(program.string(), error));
    return std::unexpected(
        "cannot install the update: " + program.string() +
        " is not writable by this user; a program installed by a package is updated through "
        "the system's package manager");
}

// A signature over the whole file needs the whole file: it is mapped, not read into memory.
std::expected<void, std::string> verify_whole_file(const minisign::PublicKey& key,
                                                   const minisign::Signature& signature, int fd,
                                                   std::uint64_t size) {
    if (size == 0) return minisign::verify_data(key, signature, {});
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (mapped == MAP_FAILED) return std::unexpected(install_failure("map the download", errno));
    auto result = minisign::verify_data(key, signature,
                                        std::span(static_cast<const std::uint8_t*>(mapped), size));
    ::munmap(mapped, size);
    return result;
}

}  // namespace

std::expected<DownloadedRelease, std::string> Updater::download(
    const Release& release, const ChunkCallback& on_chunk, const FinishCallback& on_finish) const {
    const Settings& s = *settings_;
    auto program = program_path(s.install_path);
    if (!program) return std::unexpected(program.error());
    if (auto replaceable = check_replaceable(*program); !replaceable)
        return std::unexpected(replaceable.error());
    // A signature that cannot be checked is refused before anything is downloaded.
    auto signature = minisign::decode_signature(s.key, release.signature);
    if (!signature)
        return std::unexpected("the release's signature is not valid: " + signature.error());

    // Beside the program, so that the rename stays on one file system and replaces the
    // program in one step: a crash leaves the old program or the new one. Owner-only while it
    // is unverified; the install gives it the program's mode.
    const std::string prefix = "." + program->filename().string() + ".update-";
    auto writer = platform::file::Writer::open(
        *program, {.mode = 0600, .place = platform::file::Place::Replace, .temp_prefix = prefix});
    if (!writer) {
        return std::unexpected(
            install_failure("create " + (program->parent_path() / (prefix + "XXXXXX")).string(),
                            writer.error().code));
    }
    DownloadedRelease file(std::move(*writer), 0);

    minisign::Prehash hash;
    std::string write_error;
    bool too_large = false;
    auto response = s.client.send(platform::http::Request{
        .method = "GET",
        .url = release.download_url,
        .headers = {{"Accept", "application/octet-stream"},
                    {"User-Agent", std::string(kUserAgent)}},
        .body = std::nullopt,
        .timeout = std::nullopt,
        .on_body =
            [&](const platform::http::BodyChunk& chunk) {
                // An error page is no part of the release and no progress of it.
                if (chunk.status < 200 || chunk.status >= 300) return;
                if (chunk.content_length.value_or(0) > s.max_release_size ||
                    file.size_ + chunk.data.size() > s.max_release_size) {
                    too_large = true;
                    throw std::length_error("release too large");
                }
                if (auto written = file.file_.write(chunk.data); !written) {
                    write_error = install_failure("write", written.error().code);
                    throw std::runtime_error("write failed");
                }
                file.size_ += chunk.data.size();
                if (signature->prehashed)
                    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(chunk.data.data()),
                                          chunk.data.size()));
                if (on_chunk) on_chunk(chunk.data.size(), chunk.content_length);
            },
    });
    if (too_large)
        return std::unexpected(fmt::format(
            "the download failed: the release is larger than {} bytes", s.max_release_size));
    if (!write_error.empty()) return std::unexpected(write_error);
    if (!response) return std::unexpected("the download failed: " + response.error().message);
    if (response->status < 200 || response->status >= 300)
        return std::unexpected(fmt::format("the download failed: the server answered {} for {}",
                                           response->status_text(), release.download_url));
    if (on_finish) on_finish();
    auto verified = signature->prehashed
                        ? minisign::verify_hash(s.key, *signature, hash.finish())
                        : verify_whole_file(s.key, *signature, file.file_.fd(), file.size_);
    if (!verified)
        return std::unexpected("the release's signature is not valid: " + verified.error());
    return file;
}

}  // namespace framework::updater
