#pragma once

// Writing files: whole files in one go or piece by piece, in place or replaced in one rename,
// and lines appended to logs. Every descriptor is opened close-on-exec.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "platform/unique_fd.hpp"

namespace platform::file {

// Why a file was not written: the step that failed and the system's error number.
struct Error {
    enum class Step {
        Name,    // the name holds a NUL byte (code EINVAL), which the system would cut there
        Create,  // the file (or the temporary beside the target) could not be opened
        Write,
        Mode,
        Sync,
        Close,  // some file systems report a failed write only here
        Rename,
    };
    Step step;
    int code;  // errno

    // "file name contains a NUL byte", else the system's text: "No such file or directory".
    std::string reason() const;
};

// Writes every byte, retrying interrupted writes; the error is the errno of the failed write.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// Opens the file for appending (created with mode 0666 less the umask when missing), writes the
// text in one go and closes it.
std::expected<void, Error> append(const std::filesystem::path& path, std::string_view text);

enum class Place {
    // The target itself is emptied and written: created with the mode less the umask when
    // missing, an existing file keeps its own mode. A failed write leaves what was written.
    InPlace,
    // A new file beside the target, with exactly the mode whatever the umask, is written, flushed
    // to disk and renamed over whatever was there: the target holds the old content or the new,
    // never a mix, and a link in its place is replaced rather than written through. The new file
    // is removed again unless it is committed.
    Replace,
};

struct Options {
    mode_t mode = 0666;
    Place place = Place::InPlace;
    // In place: a target that is a symbolic link is refused (ELOOP) rather than written through.
    bool follow_links = true;
    // Replace: how the temporary's name in the target's folder begins, before six random
    // characters; empty: "<target name>.".
    std::string temp_prefix = {};
};

// A file being written. Nothing is final until commit(): a Writer destroyed before it removes
// the temporary of a replacement.
class Writer {
public:
    static std::expected<Writer, Error> open(const std::filesystem::path& target,
                                             const Options& options);

    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    // False once committed or moved from.
    explicit operator bool() const { return static_cast<bool>(fd_); }
    // The file the bytes go to until the commit: the target, or the temporary beside it.
    const std::filesystem::path& path() const { return path_; }
    // A replacement's temporary is open for reading too, so its bytes can be checked before the
    // commit.
    int fd() const { return fd_.get(); }

    std::expected<void, Error> write(std::string_view bytes);
    // Gives the file exactly `mode` (no umask applies).
    std::expected<void, Error> set_mode(mode_t mode);
    // Flushes the file to disk (a device or pipe written in place has nothing to flush) and closes
    // it; a replacement is then renamed over the target and the rename flushed with the folder.
    // On failure a replacement's temporary is removed and the target is as it was.
    std::expected<void, Error> commit();

private:
    Writer(std::filesystem::path target, std::filesystem::path path, UniqueFd fd, Place place)
        : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)), place_(place) {}
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path path_;
    UniqueFd fd_;
    Place place_ = Place::InPlace;
};

// The whole of `bytes` as the file at `target`: open, write and commit in one call.
std::expected<void, Error> write_file(const std::filesystem::path& target, std::string_view bytes,
                                      const Options& options);

}  // namespace platform::file
