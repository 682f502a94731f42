// Downloading a release into a file beside the program and checking its signature before
// anyone may use it.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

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

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(install_failure("write", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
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

void DownloadedRelease::discard() noexcept {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
    fd_.reset();
}

DownloadedRelease::DownloadedRelease(DownloadedRelease&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), size_(other.size_) {}

DownloadedRelease& DownloadedRelease::operator=(DownloadedRelease&& other) noexcept {
    if (this != &other) {
        discard();
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
        size_ = other.size_;
    }
    return *this;
}

DownloadedRelease::~DownloadedRelease() { discard(); }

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
    // program in one step: a crash leaves the old program or the new one.
    std::string name =
        (program->parent_path() / ("." + program->filename().string() + ".update-XXXXXX")).string();
    platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(install_failure("create " + name, errno));
    DownloadedRelease file(name, std::move(fd), 0);

    minisign::Prehash hash;
    std::string write_error;
    bool too_large = false;
    auto response = s.client.send(platform::HttpRequest{
        .method = "GET",
        .url = release.download_url,
        .headers = {{"Accept", "application/octet-stream"},
                    {"User-Agent", std::string(kUserAgent)}},
        .body = std::nullopt,
        .timeout = std::nullopt,
        .on_body =
            [&](const platform::HttpBodyChunk& chunk) {
                // An error page is no part of the release and no progress of it.
                if (chunk.status < 200 || chunk.status >= 300) return;
                if (chunk.content_length.value_or(0) > s.max_release_size ||
                    file.size_ + chunk.data.size() > s.max_release_size) {
                    too_large = true;
                    throw std::length_error("release too large");
                }
                if (auto written = write_all(file.fd_.get(), chunk.data); !written) {
                    write_error = written.error();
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
                        : verify_whole_file(s.key, *signature, file.fd_.get(), file.size_);
    if (!verified)
        return std::unexpected("the release's signature is not valid: " + verified.error());
    return file;
}

}  // namespace framework::updater
