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

std::string install_failure(std::string_view step, int error) {
    return "cannot install the update: " + std::string(step) + ": " + std::strerror(error);
}

std::expected<std::filesystem::path, std::string> program_path(
    const std::optional<std::filesystem::path>& configured) {
    if (configured) return *configured;
    // The file the restart will start: the program as it was found at start-up.
    const auto& program = program::invocation();
    if (program.path.empty()) return std::unexpected("cannot install the update: " + program.error);
    return program.path;
}

std::expected<void, std::string> Updater::install(DownloadedRelease release) const {
    auto target = program_path(settings_->install_path);
    if (!target) return std::unexpected(target.error());
    if (release.path_.empty() || !release.fd_)
        return std::unexpected("cannot install the update: the download is gone");
    // The new program is run the way the old one was, by the same users.
    struct stat old_program {};
    if (::stat(target->c_str(), &old_program) != 0)
        return std::unexpected(install_failure(target->string(), errno));
    const int fd = release.fd_.get();
    if (::fchmod(fd, old_program.st_mode & 0777) != 0)
        return std::unexpected(install_failure("chmod", errno));
    if (::fsync(fd) != 0) return std::unexpected(install_failure("fsync", errno));
    if (::rename(release.path_.c_str(), target->c_str()) != 0)
        return std::unexpected(install_failure("replace " + target->string(), errno));
    release.path_.clear();
    // The rename itself reaches the disk with the directory; the program is already replaced,
    // so a failure here changes nothing that could still be undone.
    platform::UniqueFd dir(
        ::open(target->parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
}

}  // namespace framework::updater
