#pragma once

// The path guard compares text, but the file system follows symbolic links, and what a name
// leads to can change between a check and a use. So a guarded path is opened by walking it one
// component at a time from descriptors already held: each step opens a single name below the
// directory before it without following a link, a link is read from its own descriptor and its
// target walked the same way, and no step may leave the allowed roots (or the folders above
// them on the way down). The descriptor the walk ends with is the object that was checked.

#include <expected>
#include <string>
#include <string_view>

#include "platform/unique_fd.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

enum class OpenFor {
    Reading,  // read-only and non-blocking, so a FIFO or device never stalls the open
    Listing,  // a directory
    Writing,  // write-only, created when missing (mode 0666 less the umask), truncated
};

struct GuardedFile {
    platform::UniqueFd fd;
    std::string normalized;  // the caller's path normalised; reported back to the caller
};

struct OpenFailure {
    enum class Stage {
        Refused,  // outside the roots: `refusal` is the path guard's text
        Lookup,   // a component on the way could not be found or followed: `error` tells
        Open,     // the last component was found but could not be opened: `error` tells
    };
    Stage stage = Stage::Refused;
    int error = 0;
    std::string refusal;
};

// The path guard with HOME read now, then the walk. Any failure of the walk refuses: nothing is
// opened by name afterwards.
std::expected<GuardedFile, OpenFailure> open_guarded(std::string_view path, OpenFor purpose);

}  // namespace tolvi_desktop_lib::capabilities::commands
