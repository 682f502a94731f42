#pragma once

// The application's version as the build declares it, and versions on either side of it for the
// tests of what counts as an update.

#include <stdexcept>
#include <string>

#include "framework/config.hpp"
#include "orvanta_version.hpp"

namespace orvanta_test {

inline const std::string kAppVersion{tolvi_desktop_lib::kAppVersion};

// A release the application counts as newer: the next patch.
inline std::string newer_version() {
    auto version = *framework::SemVer::parse(kAppVersion);
    ++version.patch;
    return version.to_string();
}

// A release the application counts as older: its lowest non-zero part one lower.
inline std::string older_version() {
    auto version = *framework::SemVer::parse(kAppVersion);
    if (version.patch > 0)
        --version.patch;
    else if (version.minor > 0)
        --version.minor;
    else if (version.major > 0)
        --version.major;
    else
        throw std::logic_error("no version comes before 0.0.0");
    return version.to_string();
}

}  // namespace orvanta_test
