/*
 * Reads and writes through a held file descriptor under a mutex, so concurrent calls on one
 * resource do not interleave. Calls cut short by a signal are retried, and errno is turned into a
 * readable error.
 */
#include "plugins/fs/file_resource.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace framework::plugins {

// Returns fewer than `length` bytes only when end of file comes first; the vector is trimmed to
// what was read, and a length of 0 reads nothing.
std::expected<std::vector<std::uint8_t>, std::string> FileResource::read(std::size_t length) {
    std::lock_guard lock(mutex_);
    std::vector<std::uint8_t> bytes(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd_.get(), bytes.data() + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return std::unexpected(std::string("Cannot read file: ") +
                                   platform::system_text(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// Loops until every byte is written, so a short write resumes where it stopped; on an error, the
// count already written is not reported.
std::expected<std::size_t, std::string> FileResource::write(
    const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0)
            return std::unexpected(std::string("Cannot write file: ") +
                                   platform::system_text(errno));
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace framework::plugins
