#pragma once

#include <string_view>

namespace framework {

// The scheme the application's own files are served under, and the one origin made of it. Web
// engines send this origin (scheme and host, no port) with the pages' cross-origin requests, so
// a local server that grants the application's pages access names it too.
inline constexpr std::string_view kAssetScheme = "orvanta";
inline constexpr std::string_view kLocalOrigin = "orvanta://localhost";

}  // namespace framework
