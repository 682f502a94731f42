#include "capabilities/text.hpp"

#include <system_error>

namespace tolvi_desktop_lib::capabilities::commands {

std::string os_error(int error) {
    return std::system_category().message(error) + " (os error " + std::to_string(error) + ")";
}

bool is_valid_utf8(std::string_view bytes) {
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t tail = 0;
        // The second byte's range also rules out overlong forms, surrogates and values past
        // U+10FFFF; later bytes only need to be continuation bytes.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            tail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            tail = 2;
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            tail = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i <= tail) return false;  // cut off at the end
        if (at(i + 1) < lo || at(i + 1) > hi) return false;
        for (std::size_t k = 2; k <= tail; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) return false;
        }
        i += tail + 1;
    }
    return true;
}

}  // namespace tolvi_desktop_lib::capabilities::commands
