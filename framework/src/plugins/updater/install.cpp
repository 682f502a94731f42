// Installing a release: on Linux the release is the new program file itself.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error_text.hpp"
#include "plugins/updater/settings.hpp"
#include "program.hpp"

namespace framework::updater {
namespace {

// The install's name for the step of the commit that failed.
std::string commit_step(platform::file::Error::Step step, const std::filesystem::path& target) {
    using Step = platform::file::Error::Step;
    switch (step) {
        case Step::Sync:
            return "fsync";
        case Step::Close:
            return "close";
        case Step::Rename:
            return "replace " + target.string();
        default:  // a commit fails in one of the steps above
            return "write";
    }
}

}  // namespace

std::string install_failure(std::string_view step, int error) {
    return "cannot install the update: " + std::string(step) + ": " + platform::system_text(error);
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
    if (!release.file_) return std::unexpected("cannot install the update: the download is gone");
    // The new program is run the way the old one was, by the same users.
    struct stat old_program {};
    if (::stat(target->c_str(), &old_program) != 0)
        return std::unexpected(install_failure(target->string(), errno));
    if (auto mode = release.file_.set_mode(old_program.st_mode & 0777); !mode)
        return std::unexpected(install_failure("chmod", mode.error().code));
    if (auto committed = release.file_.commit(); !committed)
        return std::unexpected(
            install_failure(commit_step(committed.error().step, *target), committed.error().code));
    return {};
}

}  // namespace framework::updater
