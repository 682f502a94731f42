// Installing a release: on Linux the release is the new program file itself.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/unique_fd.hpp"
#include "plugins/updater/settings.hpp"
#include "program.hpp"

namespace framework::updater {
namespace {

std::string failure(std::string_view step, int error) {
    return "cannot install the update: " + std::string(step) + ": " + std::strerror(error);
}

// A file beside the program that is removed again unless it was renamed into place.
class TempFile {
public:
    explicit TempFile(std::string path) : path_(std::move(path)) {}
    ~TempFile() {
        if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }
    void commit() { committed_ = true; }

private:
    std::string path_;
    bool committed_ = false;
};

std::expected<std::filesystem::path, std::string> program_path(
    const std::optional<std::filesystem::path>& configured) {
    if (configured) return *configured;
    // The file the restart will start: the program as it was found at start-up.
    const auto& program = program::invocation();
    if (program.path.empty()) return std::unexpected("cannot install the update: " + program.error);
    return program.path;
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(failure("write", errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> Updater::install(std::span<const std::uint8_t> bytes) const {
    auto target = program_path(settings_->install_path);
    if (!target) return std::unexpected(target.error());
    // The new file is written in the program's own directory so that the rename stays on one
    // file system and replaces the program in one step: a crash leaves the old one or the new.
    std::string name =
        (target->parent_path() / ("." + target->filename().string() + ".update-XXXXXX")).string();
    platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) return std::unexpected(failure("create " + name, errno));
    TempFile temp(name);
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (::fsync(fd.get()) != 0) return std::unexpected(failure("fsync", errno));
    if (::fchmod(fd.get(), 0755) != 0) return std::unexpected(failure("chmod", errno));
    if (::close(fd.release()) != 0) return std::unexpected(failure("close", errno));
    if (::rename(temp.path().c_str(), target->c_str()) != 0)
        return std::unexpected(failure("replace " + target->string(), errno));
    temp.commit();
    // The rename itself reaches the disk with the directory; the program is already replaced,
    // so a failure here changes nothing that could still be undone.
    platform::UniqueFd dir(
        ::open(target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace framework::updater
