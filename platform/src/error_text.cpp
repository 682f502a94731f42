/*
 * Turns an errno value into the system's message, either alone or followed by its number in
 * parentheses.
 */
#include "platform/error_text.hpp"

#include <system_error>

namespace platform {

std::string system_text(int error) { return std::system_category().message(error); }

std::string os_error(int error) {
    return system_text(error) + " (os error " + std::to_string(error) + ")";
}

}  // namespace platform
