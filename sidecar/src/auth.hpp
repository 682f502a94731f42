#pragma once

#include <string_view>

namespace tolvi_sidecar {

// True when `header` is exactly "Bearer " + `token`. The time taken does not depend on where the
// two texts first differ, so the token cannot be guessed byte by byte.
bool bearer_matches(std::string_view header, std::string_view token);

}  // namespace tolvi_sidecar
