/*
 * Provides one access token per process, cached under a lock and backed by a file in the config
 * directory. The first call reads the stored file; when it is missing, unreadable, not UTF-8 or
 * shorter than 16 characters after trimming, a new 48-character alphanumeric token is made and
 * written owner-only. Directory and write failures are ignored, so the token is still returned and
 * used for this run.
 */
#include "tolvi_bridge/sidecar/token.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/locked.hpp"
#include "platform/random.hpp"
#include "platform/file.hpp"
#include "platform/unique_fd.hpp"
#include "tolvi_bridge/sidecar/config_dir.hpp"
#include "tolvi_bridge/sidecar/text.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

namespace {

constexpr std::size_t kTokenLength = 48;
constexpr std::size_t kMinStoredLength = 16;
constexpr const char* kTokenFile = "sidecar-token";

platform::Locked<std::optional<std::string>>& SIDECAR_TOKEN() {
    static platform::Locked<std::optional<std::string>> token;
    return token;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    // O_CLOEXEC keeps the descriptor out of any child process started while it is open.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return content;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

void write_token_file(const std::filesystem::path& path, const std::string& token) {
    // A new owner-only file replaces the old one: writing into an existing file would keep
    // whatever wider mode it had.
    (void)platform::file::write_file(path, token,
                                     {.mode = 0600, .place = platform::file::Place::Replace});
}

std::optional<std::string> stored_token(const std::filesystem::path& dir) {
    auto content = read_file(dir / kTokenFile);
    if (!content || !valid_utf8(*content)) return std::nullopt;
    const auto trimmed = trim_whitespace(*content);
    // A stored value that is too short is treated as missing and replaced; the trimmed text is
    // kept, not the raw file content.
    if (trimmed.size() < kMinStoredLength) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace

std::string sidecar_token() {
    // The lock covers the file work too, so two first callers cannot make two tokens.
    return SIDECAR_TOKEN().with([](std::optional<std::string>& held) -> std::string {
        if (held) return *held;
        const auto dir = tolvi_config_dir();
        // Without a config directory nothing is read or written and the token lives only in memory
        // for this process.
        if (dir) {
            if (auto stored = stored_token(*dir)) {
                held = std::move(*stored);
                return *held;
            }
        }
        std::string token = platform::random::alphanumeric(kTokenLength);
        if (dir) {
            std::error_code ignored;
            // Directory creation errors are dropped; a write that then fails simply leaves no
            // file.
            std::filesystem::create_directories(*dir, ignored);
            write_token_file(*dir / kTokenFile, token);
        }
        held = token;
        return token;
    });
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
