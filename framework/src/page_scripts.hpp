#pragma once

#include <span>
#include <string>
#include <string_view>

// The framework's page scripts, compiled in from framework/js.
namespace framework::js {
extern const std::string_view bridge;
// The page-side API scripts (framework/js/api), in file-name order.
extern const std::span<const std::string_view> api_scripts;

// Where the bridge takes the API scripts in: inside its own scope, after `invoke` and `define`
// exist and before the framework's global is frozen.
inline constexpr std::string_view kApiScriptsMarker = "/*__ORVANTA_API_SCRIPTS__*/";

// The bridge with every API script spliced in at the marker, each called with the bridge's
// `invoke` and `define`; the bridge alone when it has no marker.
std::string splice_api_scripts(std::string_view bridge, std::span<const std::string_view> scripts);

// The bridge of this build with its API scripts.
std::string_view page_script();
}  // namespace framework::js
