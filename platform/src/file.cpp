/*
 * Writes files either straight into the target or through a temporary beside it that a rename puts
 * in place. Writer::open picks the route and opens the descriptor, write sends bytes through
 * write_all, and commit syncs, closes and, for a replacement, renames and then syncs the folder. A
 * failed step in commit, a move-assignment or the destructor calls discard, which closes the
 * descriptor and unlinks a replacement's temporary. path_ also marks what discard may still
 * remove: it is cleared once the file is final or handed to another Writer.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/error_text.hpp"

namespace platform::file {
namespace {

using Step = Error::Step;

// Wraps the step and errno in the error side of any expected, so each failure path is a single
// return.
std::unexpected<Error> failed(Step step, int code) { return std::unexpected(Error{step, code}); }

// The system reads names as C strings, so a NUL would silently shorten the name; names are checked
// before any open.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// fsync on a file that cannot be synchronised (a terminal, a pipe) fails with these; written in
// place, such a file has nothing to flush.
bool cannot_sync(int error) { return error == EINVAL || error == EROFS; }

// A bare file name has no parent path, so its folder is the current one.
void sync_folder(const std::filesystem::path& file) {
    const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that cannot be opened is skipped, and fsync's own result is not looked at.
    if (dir) ::fsync(dir.get());
}

}  // namespace

std::string Error::reason() const {
    if (step == Step::Name) return "file name contains a NUL byte";
    return system_text(code);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A short write returns fewer bytes than asked; the loop drops what went out and writes
        // the rest, so 10 bytes accepted as 6 and then 4 take two calls.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is read right after the failed write, before another call can change it.
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<void, Error> append(const std::filesystem::path& path, std::string_view text) {
    if (holds_nul(path.native())) return failed(Step::Name, EINVAL);
    // O_APPEND puts each write at the current end of the file, even with other writers; the mode
    // only matters when the file is created.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return failed(Step::Create, errno);
    if (auto written = write_all(fd.get(), text); !written)
        return failed(Step::Write, written.error());
    return {};
}

std::expected<Writer, Error> Writer::open(const std::filesystem::path& target,
                                          const Options& options) {
    // The prefix is checked too, because it becomes part of the temporary's name.
    if (holds_nul(target.native()) || holds_nul(options.temp_prefix))
        return failed(Step::Name, EINVAL);
    if (options.place == Place::InPlace) {
        // O_TRUNC empties an existing target as it is opened, so its old content is gone even if
        // nothing is written afterwards.
        const int flags =
            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (options.follow_links ? 0 : O_NOFOLLOW);
        UniqueFd fd(::open(target.c_str(), flags, options.mode));
        if (!fd) return failed(Step::Create, errno);
        // In place, target and path are the same file, so discard leaves it alone.
        return Writer(target, target, std::move(fd), Place::InPlace);
    }
    // Beside the target, so the rename stays on one file system.
    const std::string prefix =
        options.temp_prefix.empty() ? target.filename().string() + "." : options.temp_prefix;
    // For example, target "/srv/app.conf" with no prefix gives "/srv/app.conf.XXXXXX". mkostemp
    // rewrites the six X's inside temp's own buffer, which is why it gets data() and not a copy.
    std::string temp = (target.parent_path() / (prefix + "XXXXXX")).string();
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) return failed(Step::Create, errno);
    // The Writer exists before set_mode runs, so a failing fchmod returns through its destructor,
    // which unlinks the temporary.
    Writer writer(target, temp, std::move(fd), Place::Replace);
    // mkostemp creates the file owner-only; fchmod gives the exact mode whatever the umask.
    if (auto mode = writer.set_mode(options.mode); !mode) return std::unexpected(mode.error());
    return writer;
}

// path_ is exchanged, not only moved, so the source is left with an empty path and its destructor
// unlinks nothing.
Writer::Writer(Writer&& other) noexcept
    : target_(std::move(other.target_)),
      path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      place_(other.place_) {}

Writer& Writer::operator=(Writer&& other) noexcept {
    if (this != &other) {
        // A temporary this writer still holds is removed before it takes over the other's.
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, {});
        fd_ = std::move(other.fd_);
        place_ = other.place_;
    }
    return *this;
}

Writer::~Writer() { discard(); }

// Running it again does nothing: after the first call the descriptor is closed and the path is
// empty.
void Writer::discard() noexcept {
    fd_.reset();
    // A file written in place is the target itself: it stays.
    if (place_ == Place::Replace && !path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

std::expected<void, Error> Writer::write(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written)
        return failed(Step::Write, written.error());
    return {};
}

std::expected<void, Error> Writer::set_mode(mode_t mode) {
    if (::fchmod(fd_.get(), mode) != 0) return failed(Step::Mode, errno);
    return {};
}

std::expected<void, Error> Writer::commit() {
    // Every failure from here on discards, so a replacement's temporary is unlinked and the Writer
    // turns false.
    const auto give_up = [this](Step step, int code) {
        discard();
        return failed(step, code);
    };
    // For example, a pipe written in place gets EINVAL from fsync and goes on to close. A
    // replacement's temporary is a regular file that must reach the disk, so it gets no such
    // exception.
    if (::fsync(fd_.get()) != 0 && !(place_ == Place::InPlace && cannot_sync(errno)))
        return give_up(Step::Sync, errno);
    // release hands the descriptor to close, so fd_ is already empty if close fails and discard
    // does not close it a second time.
    if (::close(fd_.release()) != 0) return give_up(Step::Close, errno);
    if (place_ == Place::InPlace) {
        path_.clear();
        return {};
    }
    // On failure the temporary still exists under its own name, and give_up unlinks it.
    if (::rename(path_.c_str(), target_.c_str()) != 0) return give_up(Step::Rename, errno);
    // After the rename the old temporary name no longer holds this file, so discard must not
    // unlink it.
    path_.clear();
    // The rename reaches the disk with the folder; the target is already replaced, so a failure
    // here changes nothing that could still be undone.
    sync_folder(target_);
    return {};
}

std::expected<void, Error> write_file(const std::filesystem::path& target, std::string_view bytes,
                                      const Options& options) {
    // The Writer lives only inside this call, so any early return destroys it and removes a
    // replacement's temporary.
    auto writer = Writer::open(target, options);
    if (!writer) return std::unexpected(writer.error());
    if (auto written = writer->write(bytes); !written) return written;
    return writer->commit();
}

}  // namespace platform::file
