#pragma once

#include <string>
#include <string_view>

namespace framework::asset_path {

// The path a request of the application's origin names, ready for the lookup: query and
// fragment cut off, one trailing "/" dropped, percent-decoded (bad UTF-8 becomes U+FFFD), then
// "index.html" when empty, else without its one leading "/".
std::string normalize(std::string_view request_path);

// Percent-decodes `text`; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement for each
// maximal ill-formed subpart.
std::string utf8_lossy(std::string_view bytes);

}  // namespace framework::asset_path
