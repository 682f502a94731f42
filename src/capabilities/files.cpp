#include "capabilities/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "capabilities/real_path.hpp"
#include "platform/process.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

std::unexpected<std::string> failure(std::string_view prefix, int error) {
    return std::unexpected(std::string(prefix) + platform::os_error(error));
}

std::string join(const std::string& folder, std::string_view name) {
    return folder + (folder.ends_with('/') ? "" : "/") + std::string(name);
}

// Whole seconds since the epoch; a time before it reads "0".
std::string seconds_since_epoch(const timespec& time) {
    if (time.tv_sec < 0) return "0";
    return std::to_string(time.tv_sec);
}

std::expected<std::string, int> read_all(int fd, std::size_t expected_size) {
    std::string content;
    content.reserve(expected_size);
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::unexpected(errno);
        }
    }
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    if (!platform::file::write_all(fd, bytes)) return std::unexpected(errno);
    return {};
}

}  // namespace

std::expected<std::vector<DirEntry>, std::string> list_directory(std::string_view path) {
    auto guarded = guard_path(path);
    if (!guarded) return std::unexpected(guarded.error());

    const DirStream dir(::opendir(guarded->target.c_str()));
    if (!dir) return failure("Cannot read directory: ", errno);

    std::vector<DirEntry> entries;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return failure("Cannot read entry: ", errno);
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Asked relative to the open directory, so it is about this very entry.
        struct stat info {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return failure("Cannot read metadata: ", errno);
        }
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
    auto guarded = guard_path(path);
    if (!guarded) return std::unexpected(guarded.error());

    struct stat info {};
    if (::stat(guarded->target.c_str(), &info) != 0) return failure("Cannot access file: ", errno);

    const platform::UniqueFd fd(::open(guarded->target.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return failure("Cannot read file: ", errno);
    auto content = read_all(fd.get(), S_ISREG(info.st_mode) ? info.st_size : 0);
    if (!content) return failure("Cannot read file: ", content.error());
    if (!platform::valid_utf8(*content)) {
        return std::unexpected(std::string("Cannot read file: stream did not contain valid UTF-8"));
    }
    return FileContent{
        .path = std::move(guarded->normalized),
        .content = std::move(*content),
        .size = static_cast<std::uint64_t>(info.st_size),
        .modified = seconds_since_epoch(info.st_mtim),
    };
}

std::expected<void, std::string> write_file(std::string_view path, std::string_view content) {
    auto guarded = guard_path(path);
    if (!guarded) return std::unexpected(guarded.error());

    // A link that appears at the end of the checked path afterwards is not followed out of the
    // allowed roots.
    const platform::UniqueFd fd(::open(
        guarded->target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd) return failure("Cannot write file: ", errno);
    if (auto written = write_all(fd.get(), content); !written) {
        return failure("Cannot write file: ", written.error());
    }
    return {};
}

}  // namespace tolvi_desktop_lib::capabilities::commands
