#include "auth.hpp"

#include <cstddef>
#include <string>

namespace tolvi_sidecar {

namespace {

bool constant_time_equal(std::string_view a, std::string_view b) {
    // Every byte of the expected text is looked at whatever the input is; the length difference
    // is folded in rather than returned early.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    return diff == 0;
}

}  // namespace

bool bearer_matches(std::string_view header, std::string_view token) {
    const std::string expected = "Bearer " + std::string(token);
    return constant_time_equal(header, expected);
}

}  // namespace tolvi_sidecar
