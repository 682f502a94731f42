/*
 * Lists directories, reads text files and writes files for pages. Each operation first goes
 * through open_guarded, which either refuses the path or returns an open descriptor together with
 * the normalized path. Later steps work on that descriptor (fdopendir, fstat, fstatat against the
 * directory's descriptor) rather than looking the path up again. Failures come back as text whose
 * prefix names the failed step, built by failure_text and open_failed.
 */
#include "capabilities/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "capabilities/guarded_open.hpp"
#include "platform/error_text.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

namespace {

// Lets unique_ptr close the directory stream, and with it the descriptor that fdopendir took over.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

std::unexpected<std::string> failure_text(std::string_view prefix, int error) {
    return std::unexpected(std::string(prefix) + platform::os_error(error));
}

// A slash is added only when the folder lacks one: "/tmp" and "a" give "/tmp/a", while "/" and "a"
// give "/a".
std::string join(const std::string& folder, std::string_view name) {
    return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
}

// Whole seconds since the epoch; a time before it reads "0".
std::string seconds_since_epoch(const timespec& time) {
    if (time.tv_sec < 0) return "0";
    return std::to_string(time.tv_sec);
}

// Shifting kMaxReadBytes right by 20 gives the bound in whole MiB, rounded down.
std::string too_large() {
    return "Cannot read file: file is larger than " + std::to_string(kMaxReadBytes >> 20) + " MiB";
}

// Reads to the end, but never more than the bound: a file can grow, or report no size at all.
std::expected<std::string, std::string> read_all(int fd, std::size_t expected_size) {
    // expected_size only sizes the first reservation, capped at the bound; the loop relies only on
    // what read returns. EINTR is retried, and a running total past kMaxReadBytes fails however
    // large fstat said the file was.
    std::string content;
    content.reserve(std::min(expected_size, kMaxReadBytes));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            if (content.size() + static_cast<std::size_t>(n) > kMaxReadBytes) {
                return std::unexpected(too_large());
            }
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::unexpected("Cannot read file: " + platform::os_error(errno));
        }
    }
}

// The text of a failed open, by the step that failed.
std::unexpected<std::string> open_failed(const OpenFailure& failure, std::string_view lookup,
                                         std::string_view open) {
    // Refused carries the guard's own text, while Lookup and Open get their own prefix followed by
    // the OS error. Open leaves the switch and reaches the shared return below.
    switch (failure.stage) {
        case OpenFailure::Stage::Refused:
            return std::unexpected(failure.refusal);
        case OpenFailure::Stage::Lookup:
            return failure_text(lookup, failure.error);
        case OpenFailure::Stage::Open:
            break;
    }
    return failure_text(open, failure.error);
}

}  // namespace

std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path) {
    auto guarded = open_guarded(path, OpenFor::Listing);
    if (!guarded) {
        return open_failed(guarded.error(), "Cannot read directory: ", "Cannot read directory: ");
    }
    // The descriptor is released only after the stream exists, so a failed fdopendir leaves it
    // with its owner.
    const DirStream dir(::fdopendir(guarded->fd.get()));
    if (!dir) return failure_text("Cannot read directory: ", errno);
    (void)guarded->fd.release();  // the stream owns it now

    std::vector<DirEntry> entries;
    while (true) {
        // errno is cleared before each readdir because a null result means both end of directory
        // and failure; only a set errno tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure_text("Cannot read entry: ", errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Asked relative to the open directory, so it is about this very entry.
        struct stat info {};
        // Not following links means a link is reported as itself: a link to a folder gives is_dir
        // false and the link's own size.
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return failure_text("Cannot read metadata: ", errno);
        }
        // The listed name, and the path joined from it, use the lossily decoded text.
        const std::string text_name = platform::utf8_lossy(name);
        entries.push_back(DirEntry{
            .name = text_name,
            .path = join(guarded->normalized, text_name),
            .is_dir = S_ISDIR(info.st_mode),
            .size = static_cast<std::uint64_t>(info.st_size),
        });
    }
    return entries;
}

std::expected<FileContent, std::string> read_file(std::string_view path) {
    auto guarded = open_guarded(path, OpenFor::Reading);
    if (!guarded) return open_failed(guarded.error(), "Cannot access file: ", "Cannot read file: ");

    // The metadata of the very file that is read, links followed.
    struct stat info {};
    if (::fstat(guarded->fd.get(), &info) != 0) return failure_text("Cannot access file: ", errno);
    if (S_ISDIR(info.st_mode)) return failure_text("Cannot read file: ", EISDIR);
    // A FIFO, socket or device could keep the read waiting for ever.
    if (!S_ISREG(info.st_mode)) {
        return std::unexpected(std::string("Cannot read file: not a regular file"));
    }
    // Checked before reading, so a file over the bound is refused without being read. read_all
    // checks the bound again while reading.
    if (static_cast<std::uint64_t>(info.st_size) > kMaxReadBytes) {
        return std::unexpected(too_large());
    }
    auto content = read_all(guarded->fd.get(), static_cast<std::size_t>(info.st_size));
    if (!content) return std::unexpected(std::move(content.error()));
    // File content must be valid UTF-8, whereas listed names are decoded lossily.
    if (!platform::valid_utf8(*content)) {
        return std::unexpected(std::string("Cannot read file: stream did not contain valid UTF-8"));
    }
    // modified is whole seconds since the epoch, and a time before the epoch reads "0".
    return FileContent{
        .path = std::move(guarded->normalized),
        .content = std::move(*content),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified = seconds_since_epoch(info.st_mtim),
    };
}

// OpenFor::Writing leaves to open_guarded how the file is opened. This function only writes all of
// content to the descriptor, and a failed write reports the error code from write_all.
std::expected<void, std::string> write_file(std::string_view path, std::string_view content) {
    auto guarded = open_guarded(path, OpenFor::Writing);
    if (!guarded) return open_failed(guarded.error(), "Cannot write file: ", "Cannot write file: ");
    if (auto written = platform::file::write_all(guarded->fd.get(), content); !written) {
        return failure_text("Cannot write file: ", written.error());
    }
    return {};
}

}  // namespace tolvi_desktop_lib::capabilities::commands
